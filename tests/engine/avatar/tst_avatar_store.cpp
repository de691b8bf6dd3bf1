/*
 * Runs AvatarManager on a database file in a temporary folder and checks what it stores, caches,
 * falls back to and signals. Most tests write through one Store and read through another, whose
 * empty caches force the answer to come from the file; raw() looks at the rows over a separate
 * connection. Pictures are told apart by their side length alone. The folder has to be set before
 * the first manager exists, the test of the single instance has to come before any other store
 * creates the file, and the quit test comes last because it stops that instance's workers.
 */
#include <QtTest>

#include <QBuffer>
#include <QImage>
#include <QPixmap>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "EngineTestMain.h"
#include "AvatarManager.h"
#include "ClusterID.h"
#include "LocalHttpServer.h"
#include "LogRecorder.h"
#include "RawCipher.h"
#include "TaskPool.h"
#include "ZolBaseUtils.h"

using ZolEngine::ClusterID;

namespace {

// raw() opens the managers' file with this key, so it has to be the one the file is written with.
const QByteArray kKey = "Vq8NzR3kLmT0pXe7WcYh2BjD5uGa9FsKoI1rE6tQb4M=";

// Sides of the pictures: the client's defaults (test resources) and the stored ones.
constexpr int kDefaultUser = 6;
// getDefaultAvatar() gives this picture, whereas the getters for a user with nothing stored give
// the one of side 6.
constexpr int kDefaultUserPng = 7;
constexpr int kDefaultAssistant = 9;
constexpr int kDefaultPublic = 10;
constexpr int kDefaultCluster = 11;
// No two sides in this list are equal, so a width is enough to tell which picture came back. 21 is
// taken as well, as kSmall + 1, and the head image test uses 16; a new side needs a value of its
// own.
constexpr int kSmall = 20;
constexpr int kGroup = 30;
constexpr int kMedium = 40;
constexpr int kLarge = 60;

QPixmap solid(int side, Qt::GlobalColor colour = Qt::darkCyan)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    return QPixmap::fromImage(image);
}

QByteArray pngOf(const QPixmap& pixmap)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pixmap.save(&buffer, "png");
    return bytes;
}

// A null pixmap counts as 0, which is no side in use, so a missing picture fails the comparison
// with a readable number.
int sideOf(const QPixmap& pixmap)
{
    return pixmap.isNull() ? 0 : pixmap.width();
}

// The first value is 1001. The counter has no lock, so it is called on the test thread only,
// before any worker starts.
quint64 nextUid()
{
    static quint64 uid = 1000;
    return ++uid;
}

// A manager of its own (fresh caches, its own connections) on the same file,
// with the store's protected operations opened up.
class Store : public AvatarManager
{
public:
    Store() = default;
    ~Store() override = default;

    using AvatarManager::addPixNeedDownload;
    using AvatarManager::clearClusterAvatar;
    using AvatarManager::clearClusterHeadAvatar;
    using AvatarManager::clearClusterHeadUrl;
    using AvatarManager::clearClusterUrl;
    using AvatarManager::clearUserAvatar;
    using AvatarManager::clearUserUrl;
    using AvatarManager::isPixNeedDownload;
    using AvatarManager::judgeAndSaveDownloadingState;
    using AvatarManager::queryUserUrlJson;
    using AvatarManager::updateClusterAvatar;
    using AvatarManager::updateClusterHeadAvatar;
    using AvatarManager::updateClusterHeadTextColor;
    using AvatarManager::updateUserAvatar;
    using AvatarManager::updateUserAvatarL;
    using AvatarManager::updateUserAvatarM;

    // Protected access is granted only when the member is named through Store, yet the resulting
    // member pointer applies to any AvatarManager. That is how the single instance, which is not a
    // Store, can be looked into. The pool stays owned by the manager.
    static TP::TaskPool* poolOf(AvatarManager& manager) { return (manager.*(&Store::m_pool)).get(); }
};

// Receives the store's signals on the test thread.
class Relay : public QObject
{
    Q_OBJECT

public:
    // Each entry is the list of one signal, so the size of the outer vector is the number of
    // signals received.
    std::vector<std::vector<quint64>> users;
    std::vector<std::vector<ClusterID>> clusters;
    std::vector<qulonglong> rerequested;

    // The list is recorded before arrived() goes out, so whoever waits for arrived() finds the
    // entry already there.
    void onUsers(std::vector<quint64> list)
    {
        users.push_back(list);
        emit arrived();
    }
    void onClusters(std::vector<ClusterID> list)
    {
        clusters.push_back(list);
        emit arrived();
    }
    void onRerequest(qulonglong uid)
    {
        rerequested.push_back(uid);
        emit arrived();
    }

signals:
    void arrived();
};

} // namespace

// Rows stay in the one file from test to test. Each test therefore takes fresh ids and limits its
// queries to them; a count over a whole table would include what others have left.
class AvatarStoreTest : public QObject
{
    Q_OBJECT

private:
    QString dbPath() const { return m_dir.path() + QStringLiteral("/history/MiscS.db"); }

    // First column of sql's rows on a bare keyed connection.
    QStringList raw(const QString& sql)
    {
        // A new connection for each query, closed on return. It sees what has been committed to
        // the file and nothing that a manager holds only in memory.
        RawDb db(dbPath(), &kKey);
        return db.column(sql.toUtf8().constData());
    }
    // A query without rows gives a marker, so an absent row is not confused with a row whose value
    // is empty.
    QString rawOne(const QString& sql)
    {
        const QStringList values = raw(sql);
        return values.isEmpty() ? QStringLiteral("<no row>") : values.first();
    }
    // SQLite integers are signed 64-bit, so a uid from 2^63 up is written in SQL as a negative
    // number: 2^64 - 1 becomes -1.
    static QString uidText(quint64 uid) { return QString::number(qint64(uid)); }

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Must run before the first manager is made; dbPath() expects the file below this folder.
        ZolBaseUtils::setServer2path(m_dir.path());
    }

    void instanceCreatesTheStoreOnce()
    {
        // Holds only while no manager has been made in this process, so no test that creates a
        // Store may be placed above this one.
        QVERIFY(!QFile::exists(dbPath()));
        QVERIFY(!AvatarManager::isInited());
        AvatarManager& manager = AvatarManager::instance();
        QVERIFY(AvatarManager::isInited());
        QCOMPARE(&AvatarManager::instance(), &manager);
        QVERIFY(QFile::exists(dbPath()));
        // Ordering by rowid lists the tables in the order they were created, so the order is
        // checked along with the names.
        QCOMPARE(raw(QStringLiteral("select name from sqlite_master where type='table' order by rowid")),
                 QStringList({"UserHead", "ClusterHead", "ClusterHeadImage", "HttpDynamicConfigInfo",
                              "HandyDataBaseService"}));
        // WAL mode is recorded in the database file itself, which is why a separate connection can
        // see it.
        QCOMPARE(rawOne(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    }

    void userGetters_data()
    {
        QTest::addColumn<int>("stored"); // 0 nothing, 1 small, 2 small and medium, 3 all three
        QTest::addColumn<int>("small");
        QTest::addColumn<int>("medium");
        QTest::addColumn<int>("large");
        QTest::newRow("nothing") << 0 << kDefaultUser << kDefaultUser << kDefaultUser;
        QTest::newRow("small") << 1 << kSmall << kSmall << kSmall;
        // With no large picture stored, the large getter goes down one step to the medium one, 40,
        // and not straight to the small one, 20.
        QTest::newRow("small and medium") << 2 << kSmall << kMedium << kMedium;
        QTest::newRow("all three") << 3 << kSmall << kMedium << kLarge;
    }

    void userGetters()
    {
        QFETCH(int, stored);
        QFETCH(int, small);
        QFETCH(int, medium);
        QFETCH(int, large);
        const quint64 uid = nextUid();
        const QUrl url(QStringLiteral("/avatar/%1/s.png").arg(uid));
        Store writer;
        if (stored >= 1)
            writer.updateUserAvatar(uid, url, QStringLiteral("desc"), solid(kSmall));
        if (stored >= 2)
            writer.updateUserAvatarM(uid, solid(kMedium));
        if (stored >= 3)
            writer.updateUserAvatarL(uid, solid(kLarge));

        // A second object with empty caches, so the answers below come from the file and not from
        // what the writer remembers.
        Store reader;
        QCOMPARE(reader.hasAavatar(uid), stored >= 1);
        QCOMPARE(reader.hasAavatar(uid, ZolBaseUtils::AvatarSmall), stored >= 1);
        QCOMPARE(reader.hasAavatar(uid, ZolBaseUtils::AvatarMedium), stored >= 2);
        QCOMPARE(reader.hasAavatar(uid, ZolBaseUtils::AvatarLarge), stored >= 3);
        // A size outside the three known ones is answered like the small size.
        QCOMPARE(reader.hasAavatar(uid, ZolBaseUtils::AvatarSizeType(7)), stored >= 1);
        QCOMPARE(reader.getUserAvatarUrl(uid), stored >= 1 ? url : QUrl());
        // hasAavatar() tells what is stored, while hasUserAvatar() stays false until the small
        // picture has been fetched through this object. It turns true even in the row with nothing
        // stored, where the getter handed out the default.
        QVERIFY(!reader.hasUserAvatar(uid));
        // Largest first: each falls back through the smaller sizes.
        QCOMPARE(sideOf(reader.getUserAvatarL(uid, false)), large);
        QCOMPARE(sideOf(reader.getUserAvatarM(uid, false)), medium);
        QCOMPARE(sideOf(reader.getUserAvatar(uid)), small);
        QVERIFY(reader.hasUserAvatar(uid));

        // Fallbacks are not cached under the bigger sizes; a default small one is.
        writer.updateUserAvatar(uid, url, QStringLiteral("desc"), solid(kSmall));
        writer.updateUserAvatarM(uid, solid(kMedium));
        writer.updateUserAvatarL(uid, solid(kLarge));
        // The reader answered this with a fallback before and now finds the picture another object
        // has stored, so it must have looked in the file again.
        QCOMPARE(sideOf(reader.getUserAvatarL(uid, false)), kLarge);
        QCOMPARE(sideOf(reader.getUserAvatarM(uid, false)), kMedium);
        // The small picture is the one kept from the first call: in the row with nothing stored it
        // is still the default, 6, although the file now holds one of side 20.
        QCOMPARE(sideOf(reader.getUserAvatar(uid)), small);
        QCOMPARE(reader.hasAavatar(uid), true);
    }

    void defaults()
    {
        Store store;
        QCOMPARE(sideOf(store.getDefaultAvatar()), kDefaultUserPng);
        QCOMPARE(store.getDefaultQrcAvatar(), QStringLiteral("qrc:/common/images/common/default_user_avatar.svg"));
    }

    void clusterGetters_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("isPublic");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("official");
        // For type 4 the public flag makes no difference; for type 1 it decides between 10 and 11.
        // The official getter falls back to the assistant picture, 9, in both cases.
        QTest::newRow("assistant, public asked") << false << 4 << true << kDefaultAssistant << kDefaultAssistant;
        QTest::newRow("assistant") << false << 4 << false << kDefaultAssistant << kDefaultAssistant;
        QTest::newRow("public") << false << 1 << true << kDefaultPublic << kDefaultAssistant;
        QTest::newRow("group") << false << 1 << false << kDefaultCluster << kDefaultAssistant;
        QTest::newRow("stored assistant") << true << 4 << false << kGroup << kGroup;
        QTest::newRow("stored group") << true << 2 << true << kGroup << kGroup;
    }

    void clusterGetters()
    {
        QFETCH(bool, stored);
        QFETCH(int, type);
        QFETCH(bool, isPublic);
        QFETCH(int, expected);
        QFETCH(int, official);
        const ClusterID id(nextUid(), ZolEngine::ClusterType(type));
        // The same number under the next type, 5 for 4. Finding nothing there shows that the type
        // is part of the key.
        const ClusterID sameIdOtherType(id.id(), ZolEngine::ClusterType(type + 1));
        const QUrl url(QStringLiteral("/group/%1.png").arg(id.id()));
        if (stored) {
            Store writer;
            writer.updateClusterAvatar(id, url, solid(kGroup));
        }
        Store reader;
        QCOMPARE(reader.hasAavatar(id), stored);
        QVERIFY(!reader.hasAavatar(sameIdOtherType));
        QCOMPARE(reader.getClusterAvatarUrl(id), stored ? url : QUrl());
        QCOMPARE(reader.getClusterAvatarUrl(sameIdOtherType), QUrl());
        QCOMPARE(sideOf(reader.getClusterAvatar(id, isPublic)), expected);
        // Cached: the other default is not looked at again.
        QCOMPARE(sideOf(reader.getClusterAvatar(id, !isPublic)), expected);
        // A fresh object, so the picture the reader has cached plays no part. In the group row
        // that one was 11, while the official getter must give 9.
        Store other;
        QCOMPARE(sideOf(other.getOfficialGroupAvatar(id)), official);
    }

    void clusterWritesAndClears()
    {
        const ClusterID id(nextUid(), ZolEngine::ClusterType(3));
        const QUrl url(QStringLiteral("/group/a.png"));
        Store store;
        // Fetched first so that the default is already cached; the update then has to replace it
        // in memory as well, or the next getter would still give 11.
        QCOMPARE(sideOf(store.getClusterAvatar(id, false)), kDefaultCluster);
        store.updateClusterAvatar(id, url, solid(kGroup));
        QCOMPARE(sideOf(store.getClusterAvatar(id, false)), kGroup);
        QCOMPARE(store.getClusterAvatarUrl(id), url);

        // The address can be cleared alone; the row and its picture stay.
        store.clearClusterUrl(id);
        QCOMPARE(store.getClusterAvatarUrl(id), QUrl());
        QVERIFY(store.hasAavatar(id));

        store.clearClusterAvatar(id);
        QVERIFY(!store.hasAavatar(id));
        QCOMPARE(rawOne(QStringLiteral("select count(*) from ClusterHead where clusterID=%1").arg(id.id())),
                 QStringLiteral("0"));
        // Asked as public this time: 30 would mean the cleared picture survived, and 11 that the
        // default cached at the start did.
        QCOMPARE(sideOf(store.getClusterAvatar(id, true)), kDefaultPublic);
    }

    void headImages()
    {
        const ClusterID id(nextUid(), ZolEngine::ClusterType(2));
        const QUrl url(QStringLiteral("/head/h.png"));
        Store store;
        // The colour is passed by reference and written only when a row is found. The sentinel
        // text shows that it is left alone otherwise.
        QString colour = QStringLiteral("as passed");
        QVERIFY(store.getClusterHeadAvatar(id, colour).isNull());
        QCOMPARE(store.getClusterHeadUrl(id, colour), QUrl());
        QCOMPARE(colour, QStringLiteral("as passed"));
        QVERIFY(!store.hasHeadAavatar(id));

        // Stored as received, decoded on reading.
        const QByteArray bytes = pngOf(solid(16, Qt::red));
        store.updateClusterHeadAvatar(id, url, bytes, QStringLiteral("#102030"));
        // SQLite's hex() writes capital letters while toHex() writes small ones, hence toUpper().
        // Equal text means the column holds the received bytes unchanged.
        QCOMPARE(rawOne(QStringLiteral("select hex(avatar) from ClusterHeadImage where clusterID=%1").arg(id.id())),
                 QString::fromLatin1(bytes.toHex().toUpper()));
        QVERIFY(store.hasHeadAavatar(id));
        QCOMPARE(sideOf(store.getClusterHeadAvatar(id, colour)), 16);
        QCOMPARE(colour, QStringLiteral("#102030"));

        // Changes the colour alone; the address stored with the picture must still be there.
        store.updateClusterHeadTextColor(id, QStringLiteral("#ffffff"));
        QCOMPARE(store.getClusterHeadUrl(id, colour), url);
        QCOMPARE(colour, QStringLiteral("#ffffff"));

        store.clearClusterHeadUrl(id);
        QCOMPARE(store.getClusterHeadUrl(id, colour), QUrl());
        QVERIFY(store.hasHeadAavatar(id));

        // Bytes that are no picture are kept, and read as none.
        store.updateClusterHeadAvatar(id, url, QByteArray("not a picture"), QStringLiteral("#000000"));
        QVERIFY(store.hasHeadAavatar(id));
        QVERIFY(store.getClusterHeadAvatar(id, colour).isNull());

        store.clearClusterHeadAvatar(id);
        // The colour still holds a value from the calls above, so the sentinel is put back before
        // checking that nothing writes to it.
        colour = QStringLiteral("as passed");
        QVERIFY(!store.hasHeadAavatar(id));
        QCOMPARE(store.getClusterHeadUrl(id, colour), QUrl());
        QCOMPARE(colour, QStringLiteral("as passed"));
    }

    void newSmallAvatarDropsTheBiggerOnes()
    {
        const quint64 uid = nextUid();
        Store store;
        store.updateUserAvatar(uid, QUrl(QStringLiteral("/a.png")), QStringLiteral("/a.png"), solid(kSmall));
        store.updateUserAvatarM(uid, solid(kMedium));
        store.updateUserAvatarL(uid, solid(kLarge));
        // Fetching both sizes first puts them into the caches, so the next update has to drop them
        // from memory and not just from the file.
        QCOMPARE(sideOf(store.getUserAvatarM(uid, false)), kMedium);
        QCOMPARE(sideOf(store.getUserAvatarL(uid, false)), kLarge);

        // One pixel larger than before, so 21 from the bigger getters means the new small picture
        // and 20 would mean the old one.
        store.updateUserAvatar(uid, QUrl(QStringLiteral("/b.png")), QStringLiteral("/b.png"), solid(kSmall + 1));
        QCOMPARE(sideOf(store.getUserAvatarM(uid, false)), kSmall + 1);
        QCOMPARE(sideOf(store.getUserAvatarL(uid, false)), kSmall + 1);
        // In SQL a NULL operand makes the whole concatenation NULL, so this text also shows that
        // the two columns are empty blobs and not NULL.
        QCOMPARE(rawOne(QStringLiteral("select length(avatarM) || ',' || length(avatarL) || ',' || url "
                                       "from UserHead where uid=%1")
                            .arg(uid)),
                 QStringLiteral("0,0,/b.png"));
        Store fresh;
        QCOMPARE(sideOf(fresh.getUserAvatarM(uid, false)), kSmall + 1);
    }

    void mediumAndLargeNeedARow()
    {
        const quint64 uid = nextUid();
        Store store;
        // Without a row there is nothing to update: the picture goes into this object's cache but
        // no row is inserted. The getter below therefore finds 40, while a fresh object finds
        // nothing.
        store.updateUserAvatarM(uid, solid(kMedium));
        QCOMPARE(sideOf(store.getUserAvatarM(uid, false)), kMedium);
        QCOMPARE(rawOne(QStringLiteral("select count(*) from UserHead where uid=%1").arg(uid)), QStringLiteral("0"));
        Store fresh;
        QVERIFY(!fresh.hasAavatarM(uid));
    }

    void newDescriptionDropsMediumAndLarge()
    {
        const quint64 uid = nextUid();
        const QString first = QStringLiteral("{\"small\":\"/s1.png\",\"medium\":\"/m1.png\"}");
        // Differs from the first text only in "/M1.png" against "/m1.png", which a comparison that
        // ignores case would take for the same.
        const QString second = QStringLiteral("{\"small\":\"/s1.png\",\"medium\":\"/M1.png\"}");
        Store store;
        store.updateUserAvatar(uid, QUrl(QStringLiteral("/s1.png")), first, solid(kSmall));
        store.updateUserAvatarM(uid, solid(kMedium));
        store.updateUserAvatarL(uid, solid(kLarge));

        // The same text changes nothing.
        store.updateUserAvatarJson(uid, first);
        QCOMPARE(sideOf(store.getUserAvatarM(uid, false)), kMedium);
        QVERIFY(store.hasAavatarM(uid));
        QVERIFY(store.hasAavatarL(uid));

        // A text that differs only in case is a new one.
        store.updateUserAvatarJson(uid, second);
        QCOMPARE(store.queryUserUrlJson(uid), second);
        QVERIFY(!store.hasAavatarM(uid));
        QVERIFY(!store.hasAavatarL(uid));
        QVERIFY(store.hasAavatar(uid));
        // The medium picture must be gone from the cache too; the getter falls back to the small
        // one, which a new description leaves in place.
        QCOMPARE(sideOf(store.getUserAvatarM(uid, false)), kSmall);
        // The medium address is read out of the description just stored, not from the address
        // given along with the small picture.
        QCOMPARE(store.getUserAvatarUrl(uid, ZolBaseUtils::AvatarMedium), QUrl(QStringLiteral("/M1.png")));
        // The small picture is there: no small download is asked for.
        QVERIFY(!store.judgeAndSaveDownloadingState(uid, ZolBaseUtils::AvatarSmall));

        // The same text again keeps what was stored since.
        store.updateUserAvatarM(uid, solid(kMedium));
        store.updateUserAvatarJson(uid, second);
        QVERIFY(store.hasAavatarM(uid));
    }

    void newDescriptionAsksForDownloads()
    {
        const quint64 uid = nextUid();
        // The downloads asked for stay in flight (listed) until the store stops.
        LocalHttpServer http;
        // These routes never finish their reply, so a download once started cannot complete and
        // leave the list before it is checked.
        for (const char* path : {"/s.png", "/m.png", "/l.png"})
            http.setRoute("GET", QLatin1String(path), LocalHttpServer::Reply::hanging());
        const QString description = QStringLiteral("{\"small\":\"%1\",\"medium\":\"%2\",\"large\":\"%3\"}")
                                        .arg(http.url("/s.png"), http.url("/m.png"), http.url("/l.png"));
        // Declared after the server and so destroyed before it: the server is still there while
        // the store stops its unfinished downloads.
        Store store;
        Relay relay;
        connect(&store, &AvatarManager::rerequestUsersInfo, &relay, &Relay::onRerequest);

        // No row: nothing is stored, the small download is asked for.
        store.updateUserAvatarJson(uid, description);
        QCOMPARE(rawOne(QStringLiteral("select count(*) from UserHead where uid=%1").arg(uid)), QStringLiteral("0"));
        // True means that this size is already listed as being downloaded. Only the small one is,
        // as nobody has asked for the medium size of this user.
        QVERIFY(store.judgeAndSaveDownloadingState(uid, ZolBaseUtils::AvatarSmall));
        QVERIFY(!store.judgeAndSaveDownloadingState(uid, ZolBaseUtils::AvatarMedium));

        // A medium size asked for before the description waits for it.
        const quint64 waiting = nextUid();
        // The empty description leaves the store with no address for a medium picture.
        store.updateUserAvatar(waiting, QUrl(http.url("/old.png")), QString(), solid(kSmall));
        // The getter does not wait: it returns the small picture at once, notes the medium size as
        // needed and emits rerequestUsersInfo to have the description fetched.
        QCOMPARE(sideOf(store.getUserAvatarM(waiting, true)), kSmall);
        QVERIFY(store.isPixNeedDownload(waiting, ZolBaseUtils::AvatarMedium));
        QCOMPARE(relay.rerequested, std::vector<qulonglong>({waiting}));
        store.updateUserAvatarJson(waiting, description);
        // Once the description has arrived, the note is taken off and the download takes its
        // place. The large size was never asked for, so none starts for it although its address is
        // known too.
        QVERIFY(!store.isPixNeedDownload(waiting, ZolBaseUtils::AvatarMedium));
        QVERIFY(store.judgeAndSaveDownloadingState(waiting, ZolBaseUtils::AvatarMedium));
        QVERIFY(!store.judgeAndSaveDownloadingState(waiting, ZolBaseUtils::AvatarLarge));

        // With a description stored, a large picture missing is asked for at once.
        const quint64 described = nextUid();
        store.updateUserAvatar(described, QUrl(http.url("/s.png")), description, solid(kSmall));
        QCOMPARE(sideOf(store.getUserAvatarL(described, true)), kSmall);
        QVERIFY(store.judgeAndSaveDownloadingState(described, ZolBaseUtils::AvatarLarge));
        // Still the single request made for the other user: with the address at hand there is no
        // need to ask for this user's description.
        QCOMPARE(relay.rerequested.size(), std::size_t(1));
    }

    void clearUserAvatar()
    {
        const quint64 uid = nextUid();
        const QUrl url(QStringLiteral("/c.png"));
        Store store;
        Relay relay;
        connect(&store, &AvatarManager::userAvatarChanged, &relay, &Relay::onUsers);
        store.updateUserAvatar(uid, url, QStringLiteral("/c.png"), solid(kSmall));
        store.updateUserAvatarM(uid, solid(kMedium));

        // Clearing works through the small size only. The medium size, the large size and an
        // unknown one, 5, change nothing and send no signal.
        store.clearUserAvatar(uid, ZolBaseUtils::AvatarMedium);
        store.clearUserAvatar(uid, ZolBaseUtils::AvatarLarge);
        store.clearUserAvatar(uid, ZolBaseUtils::AvatarSizeType(5));
        QVERIFY(relay.users.empty());
        QVERIFY(store.hasAavatarM(uid));
        QCOMPARE(sideOf(store.getUserAvatarM(uid, false)), kMedium);

        store.clearUserAvatar(uid, ZolBaseUtils::AvatarSmall);
        // Sender and receiver are on the same thread here, so the slot has run before
        // clearUserAvatar() returns and no waiting is needed.
        QCOMPARE(relay.users.size(), std::size_t(1));
        QCOMPARE(relay.users.front(), std::vector<quint64>{uid});
        QCOMPARE(rawOne(QStringLiteral("select count(*) from UserHead where uid=%1").arg(uid)), QStringLiteral("0"));
        QVERIFY(!store.hasUserAvatar(uid));
        QCOMPARE(store.getUserAvatarUrl(uid), QUrl());
        // The medium picture shared the row that was deleted, so it is gone as well and the
        // default is all that remains.
        QCOMPARE(sideOf(store.getUserAvatarM(uid, false)), kDefaultUser);
    }

    void clearUserUrlKeepsThePicture()
    {
        const quint64 uid = nextUid();
        Store store;
        store.updateUserAvatar(uid, QUrl(QStringLiteral("/u.png")), QStringLiteral("/u.png"), solid(kSmall));
        QCOMPARE(store.getUserAvatarUrl(uid), QUrl(QStringLiteral("/u.png")));
        // The size does not matter here: passing the large one still clears the address that the
        // getter returns by default.
        store.clearUserUrl(uid, ZolBaseUtils::AvatarLarge);
        QCOMPARE(store.getUserAvatarUrl(uid), QUrl());
        // quote() turns an empty string into two quote marks and NULL into the word NULL. Four
        // marks therefore mean that both columns hold empty strings.
        QCOMPARE(rawOne(QStringLiteral("select quote(url) || quote(urlJson) from UserHead where uid=%1").arg(uid)),
                 QStringLiteral("''''"));
        QVERIFY(store.hasAavatar(uid));
    }

    // Queued receivers on another thread get both kinds of lists.
    void signalsCrossThreads()
    {
        const quint64 uid = nextUid();
        Store store;
        Relay relay;
        connect(&store, &AvatarManager::userAvatarChanged, &relay, &Relay::onUsers);
        connect(&store, &AvatarManager::clusterAvatarChanged, &relay, &Relay::onClusters);
        connect(&store, &AvatarManager::clusterAvatarHeadChanged, &relay, &Relay::onClusters);
        // Watches the relay and not the store, so a signal is counted after its list has been
        // delivered on the test thread.
        QSignalSpy spy(&relay, &Relay::arrived);
        const std::vector<ClusterID> groups{ClusterID(1, ZolEngine::ClusterType(4)), ClusterID(2, ZolEngine::ClusterType(1))};
        std::thread worker([&] {
            store.updateUserAvatar(uid, QUrl(QStringLiteral("/t.png")), QString(), solid(kSmall));
            // Storing the picture sends no userAvatarChanged; only clearing it does. Together with
            // the two emits below that makes the three arrivals expected.
            store.clearUserAvatar(uid);
            emit store.clusterAvatarChanged(groups);
            emit store.clusterAvatarHeadChanged({groups.front()});
        });
        // The deliveries wait in this thread's event queue and run inside spy.wait(), so joining
        // first loses none of them.
        worker.join();
        // wait() returns false when it times out, which ends the loop; a missing signal then fails
        // the count below and does not hang the test.
        while (spy.count() < 3 && spy.wait()) {
        }
        QCOMPARE(spy.count(), 3);
        QCOMPARE(relay.users.size(), std::size_t(1));
        QCOMPARE(relay.users.front(), std::vector<quint64>{uid});
        QCOMPARE(relay.clusters.size(), std::size_t(2));
        // Both lists were queued by one thread for one receiver, so they arrive in the order they
        // were sent.
        QCOMPARE(relay.clusters[0], groups);
        QCOMPARE(relay.clusters[1], std::vector<ClusterID>{groups.front()});
    }

    void uidsAbove2To63()
    {
        const quint64 big = (quint64(1) << 63) + 12345;
        const quint64 max = std::numeric_limits<quint64>::max();
        // What remains of the first uid if its top bit is lost, so a match for it would mean that
        // uids are cut short.
        const quint64 low = 12345;
        {
            Store writer;
            writer.updateUserAvatar(big, QUrl(QStringLiteral("/big.png")), QStringLiteral("/big.png"), solid(kSmall));
            writer.updateUserAvatar(max, QUrl(QStringLiteral("/max.png")), QStringLiteral("/max.png"), solid(kMedium));
            writer.updateUserAvatarL(max, solid(kLarge));
        }
        // The order is that of signed numbers: the first uid is stored as -9223372036854763463 and
        // the largest as -1, so "/big.png" comes first.
        QCOMPARE(raw(QStringLiteral("select url from UserHead where uid in (%1, %2) order by uid")
                         .arg(uidText(big), uidText(max))),
                 QStringList({"/big.png", "/max.png"}));

        Store reader;
        QVERIFY(!reader.hasAavatar(low));
        QCOMPARE(sideOf(reader.getUserAvatar(big)), kSmall);
        // This user's small picture was given side 40 on purpose, so that mixing up the two uids
        // would show.
        QCOMPARE(sideOf(reader.getUserAvatar(max)), kMedium);
        QCOMPARE(sideOf(reader.getUserAvatarL(max, false)), kLarge);
        QCOMPARE(reader.getUserAvatarUrl(big), QUrl(QStringLiteral("/big.png")));
        QCOMPARE(reader.queryUserUrlJson(max), QStringLiteral("/max.png"));

        reader.clearUserAvatar(big);
        QVERIFY(!reader.hasAavatar(big));
        QVERIFY(reader.hasAavatar(max));
    }

    // Writers on two managers (two sets of connections) and readers, all at once.
    void concurrentWritesAreAllKept()
    {
        constexpr int kWriters = 4;
        constexpr int kPerWriter = 40;
        // Multiplying by 1000 leaves a gap after the base: 1030 would give 1030000, and the 160
        // uids from there on stay clear of those the counter hands out to other tests.
        const quint64 base = nextUid() * 1000;
        Store first;
        Store second;
        LogRecorder log;
        std::atomic<int> writersLeft{kWriters};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                // Odd writers use one manager and even ones the other, so two sets of connections
                // compete for the same file.
                Store& store = w % 2 ? first : second;
                const QPixmap small = solid(kSmall);
                const QPixmap medium = solid(kMedium);
                for (int k = 0; k < kPerWriter; ++k) {
                    // Each writer has its own block of 40 uids: writer 2 at k = 5 writes base +
                    // 85. No row has two writers, so each one must survive.
                    const quint64 uid = base + quint64(w * kPerWriter + k);
                    store.updateUserAvatar(uid, QUrl(QStringLiteral("/%1.png").arg(uid)), QString(), small);
                    // Has to follow the small picture, since a medium one is stored only where a
                    // row exists.
                    store.updateUserAvatarM(uid, medium);
                }
                --writersLeft;
            });
        }
        for (int r = 0; r < 2; ++r) {
            threads.emplace_back([&, r] {
                Store& store = r ? first : second;
                quint64 k = 0;
                // The readers go round the 160 uids until the last writer has finished, and so
                // overlap with the writes throughout. Their results are not compared, as a row may
                // or may not exist yet.
                while (writersLeft.load() > 0) {
                    const quint64 uid = base + (k++ % (kWriters * kPerWriter));
                    store.hasAavatar(uid);
                    store.getUserAvatarUrl(uid);
                    store.getUserAvatarL(uid, false);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();

        // Checked after all threads have joined, when no further message can come from them.
        QCOMPARE(log.count(QtWarningMsg), 0);
        // BETWEEN includes both ends, hence the - 1: 160 uids run from base to base + 159. The
        // lengths show that both writes reached each row.
        QCOMPARE(rawOne(QStringLiteral("select count(*) from UserHead where uid between %1 and %2 "
                                       "and length(avatar) > 0 and length(avatarM) > 0")
                            .arg(base)
                            .arg(base + kWriters * kPerWriter - 1)),
                 QString::number(kWriters * kPerWriter));
    }

    // What the engine uses: hasAavatar, userAvatarChanged and the small download call.
    void engineCallsOnTheStore()
    {
        AvatarManager& manager = AvatarManager::instance();
        const quint64 uid = nextUid();
        Relay relay;
        connect(&manager, &AvatarManager::userAvatarChanged, &relay, &Relay::onUsers);
        QSignalSpy spy(&relay, &Relay::arrived);
        {
            // Written through another object, so the manager has to find the row in the file, and
            // its own signal does not fire for this write.
            Store writer;
            writer.updateUserAvatar(uid, QUrl(QStringLiteral("/me.png")), QStringLiteral("/me.png"), solid(kSmall));
        }
        QVERIFY(manager.hasAavatar(uid));
        // The counter has not handed out this number yet, so no earlier test can have stored
        // anything under it.
        QVERIFY(!manager.hasAavatar(uid + 1));

        // An unchanged description downloads nothing and changes nothing.
        manager.downloadUserAvatar(uid, QStringLiteral("/me.png"), {}, ZolBaseUtils::AvatarSmall, false);
        QVERIFY(manager.hasAavatar(uid));
        QVERIFY(relay.users.empty());

        // An empty one for a stored avatar clears it, from a worker thread as well.
        std::thread worker(
            [&] { manager.downloadUserAvatar(uid, QString(), {}, ZolBaseUtils::AvatarSmall, false); });
        worker.join();
        // The signal may have been counted already or may still be queued from the worker; waiting
        // only in the second case avoids a pointless timeout.
        QVERIFY(spy.count() > 0 || spy.wait());
        QCOMPARE(relay.users.size(), std::size_t(1));
        QCOMPARE(relay.users.front(), std::vector<quint64>{uid});
        QVERIFY(!manager.hasAavatar(uid));
    }

    // Last: the application's quit stops the one manager's workers.
    void quitStopsTheWorkers()
    {
        TP::TaskPool* pool = Store::poolOf(AvatarManager::instance());
        QVERIFY(!pool->isStopped());
        // quit() has no effect before the event loop runs, so it is posted with a zero timer and
        // takes place once exec() has started.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCOMPARE(qApp->exec(), 0);
        QVERIFY(pool->isStopped());
    }

    // The path is shared by the whole process, so it is reset and does not go on naming a folder
    // that is deleted along with this object.
    void cleanupTestCase() { ZolBaseUtils::setServer2path(QString()); }
};

// Supplies main(). The moc file included after it is needed because Relay and the test class use
// Q_OBJECT inside a .cpp file.
ZOL_ENGINE_TEST_MAIN(AvatarStoreTest)
#include "tst_avatar_store.moc"
