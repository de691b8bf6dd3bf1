// Avatar downloads on the real engine: the chosen node's static address is a
// local HTTP server, the store is the real encrypted file in the test's home.
// Each case runs on a manager of its own (fresh caches and lists) on that file.

#include <QtTest>

#include <set>

#include "AvatarTestSupport.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "LocalHttpServer.h"
#include "LocalNode.h"

using namespace avatartest;
using ZolEngine::ClusterID;
using Reply = LocalHttpServer::Reply;

Q_DECLARE_METATYPE(LocalHttpServer::Reply)

namespace {

quint64 nextUid()
{
    static quint64 uid = 50000;
    return ++uid;
}

ClusterID nextCluster()
{
    static quint64 id = 9000;
    return ClusterID(++id, ZolEngine::ClusterTypeNone);
}

QString sizeName(int size)
{
    return size == 0 ? QStringLiteral("s") : size == 1 ? QStringLiteral("m") : QStringLiteral("l");
}

// Relative paths of one user's three sizes, and the description naming them.
QString pathOf(quint64 uid, int size, const QString& tag = QStringLiteral("new"))
{
    return QStringLiteral("/u/%1-%2-%3.png").arg(uid).arg(tag, sizeName(size));
}

QString describe(quint64 uid, const QString& tag = QStringLiteral("new"))
{
    return QStringLiteral(R"({"small":"%1","medium":"%2","large":"%3"})")
        .arg(pathOf(uid, 0, tag), pathOf(uid, 1, tag), pathOf(uid, 2, tag));
}

int countLines(const QString& part)
{
    return CapturedLog::containing(part).size();
}

QString pngPrefix(const QString& column, const QString& table, const QString& where)
{
    return rawOne(QStringLiteral("select hex(substr(%1,1,8)) from %2 where %3").arg(column, table, where));
}

const QString kPngSignature = QStringLiteral("89504E470D0A1A0A");

} // namespace

class AvatarDownloadsTest : public QObject
{
    Q_OBJECT

private:
    QString onNode(const QString& path) const { return QStringLiteral("/static") + path; }
    void route(const QString& path, const Reply& reply) { m_http->setRoute("GET", onNode(path), reply); }
    int requests(const QString& path) const { return m_http->requestsTo(onNode(path)).size(); }

    ZolEngine::CoreEngine* m_engine = nullptr;
    LocalHttpServer* m_http = nullptr;

private slots:
    void initTestCase()
    {
        CapturedLog::install();
        m_http = new LocalHttpServer;
        m_engine = ZolEngine::CoreEngine::instance();
        QVERIFY(m_engine);
        QVERIFY(enginetest::waitForInit());
        QVERIFY(localnode::chooseLocalNode(m_engine, *m_http));
        QCOMPARE(Downloads::downloadWaitMs(), 300000);
    }

    void cleanupTestCase()
    {
        ZolEngine::CoreEngine::release();
        delete m_http;
    }

    void userResults_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("kind"); // 0 stored, 1 not a picture, 2 left alone
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("width"); // of the picture stored by a success

        const Reply hangs = Reply::hanging();
        for (int size : {0, 1, 2}) {
            const QByteArray tag = "size " + QByteArray::number(size) + ": ";
            QTest::newRow(tag + "PNG") << size << 0 << Reply::file(encoded(24, 24, "PNG")) << 0 << 24;
            QTest::newRow(tag + "JPEG") << size << 0 << Reply::file(encoded(26, 26, "JPEG")) << 0 << 26;
            QTest::newRow(tag + "empty body") << size << 1 << Reply::file(QByteArray()) << 500 << 0;
            QTest::newRow(tag + "HTML page")
                << size << 1 << Reply::text("<html><body>busy</body></html>", 200, "text/html") << 500 << 0;
            QTest::newRow(tag + "404") << size << 2 << Reply::failing(404) << 203 << 0;
            QTest::newRow(tag + "500") << size << 2 << Reply::failing(500) << 401 << 0;
            QTest::newRow(tag + "cut short")
                << size << 2 << Reply::file(encoded(30, 30, "PNG")).closingAfter(20) << 2 << 0;
            QTest::newRow(tag + "4096 x 1") << size << 0 << Reply::file(encoded(4096, 1, "PNG")) << 0 << 4096;
            QTest::newRow(tag + "4097 x 1") << size << 1 << Reply::file(encoded(4097, 1, "PNG")) << 500 << 0;
            QTest::newRow(tag + "no reply") << size << 2 << hangs << -1 << 0;
        }
    }

    // The code handed to the callback against the row, the cache and the signals.
    void userResults()
    {
        QFETCH(int, size);
        QFETCH(int, kind);
        QFETCH(Reply, reply);
        QFETCH(int, code);
        QFETCH(int, width);
        const auto sized = ZolBaseUtils::AvatarSizeType(size);
        const quint64 uid = nextUid();
        const bool timesOut = code == -1;

        Downloads store;
        if (timesOut)
            store.setDownloadWaitMs(200);
        Relay relay(&store);
        // An older picture of every size, under an older description.
        const QString oldDescription = describe(uid, QStringLiteral("old"));
        store.updateUserAvatar(uid, QUrl(pathOf(uid, 0, QStringLiteral("old"))), oldDescription, solid(11));
        store.updateUserAvatarM(uid, solid(12));
        store.updateUserAvatarL(uid, solid(13));
        const int oldWidth = 11 + size;
        route(pathOf(uid, size), reply);

        auto calls = std::make_shared<Calls<quint64>>();
        store.downloadUserAvatar(uid, describe(uid), recordInto<quint64>(calls), sized, true);
        QTRY_COMPARE_WITH_TIMEOUT(calls->count(), 1, 30000);
        if (timesOut) {
            // The request's own time-out (5) and the worker's wait end together.
            QVERIFY2(calls->codeOf(uid) == -1 || calls->codeOf(uid) == 5, qPrintable(QString::number(calls->codeOf(uid))));
            code = calls->codeOf(uid);
        }
        QCOMPARE(calls->codeOf(uid), code);
        QCOMPARE(requests(pathOf(uid, size)), 1);
        QTRY_VERIFY(!store.listed(uid, sized));
        store.setDownloadWaitMs(300000);

        const QPixmap stored = size == 0 ? store.queryUserAvatar(uid)
                               : size == 1 ? store.queryUserAvatarM(uid)
                                           : store.queryUserAvatarL(uid);
        const QString column = size == 0 ? "avatar" : size == 1 ? "avatarM" : "avatarL";
        const QString where = QStringLiteral("uid=%1").arg(uid);
        if (kind == 0) {
            QCOMPARE(widthOf(stored), width);
            QCOMPARE(pngPrefix(column, "UserHead", where), kPngSignature);
            QTRY_COMPARE(relay.ofSize(size).size(), std::size_t(1));
            QCOMPARE(relay.ofSize(size).front(), std::vector<quint64>{uid});
            if (size == 0) {
                QCOMPARE(store.queryUserUrl(uid), QUrl(pathOf(uid, 0)));
                QCOMPARE(store.queryUserUrlJson(uid), describe(uid));
                QCOMPARE(widthOf(store.getUserAvatar(uid)), width);
            } else {
                QCOMPARE(widthOf(size == 1 ? store.getUserAvatarM(uid, false) : store.getUserAvatarL(uid, false)),
                         width);
            }
            return;
        }
        // The old picture stays, from memory and from the file.
        QCOMPARE(widthOf(stored), oldWidth);
        QCOMPARE(widthOf(size == 0 ? store.getUserAvatar(uid)
                         : size == 1 ? store.getUserAvatarM(uid, false)
                                     : store.getUserAvatarL(uid, false)),
                 oldWidth);
        QVERIFY(relay.ofSize(size).empty());
        if (kind == 1) {
            // Emptied, so that the same description fetches again.
            QVERIFY(store.queryUserUrl(uid).isEmpty());
            QVERIFY(store.queryUserUrlJson(uid).isEmpty());
            QCOMPARE(countLines(QStringLiteral("pic invalid (uid:%1, url:%2 type %3)").arg(uid).arg(pathOf(uid, size)).arg(size)),
                     1);
        } else {
            QCOMPARE(store.queryUserUrl(uid), QUrl(pathOf(uid, 0, QStringLiteral("old"))));
            QCOMPARE(store.queryUserUrlJson(uid), oldDescription);
            QCOMPARE(countLines(QStringLiteral("download(uid:%1, url:%2 type %3) error: %4")
                                    .arg(uid)
                                    .arg(pathOf(uid, size))
                                    .arg(size)
                                    .arg(code)),
                     1);
        }
    }

    void decisions_data()
    {
        QTest::addColumn<int>("stored"); // 0 nothing, 1 URL and description only, 2 small picture, 3 small and medium
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("sameDescription");
        QTest::addColumn<bool>("emptyDescription");
        QTest::addColumn<bool>("suppress");
        QTest::addColumn<bool>("downloads");
        QTest::addColumn<bool>("rowLeft");
        QTest::addColumn<bool>("waits");
        QTest::addColumn<int>("rerequests");

        // stored, size, same, empty, suppress -> downloads, row left, waiting size, rerequests
        QTest::newRow("small, same description, no picture") << 1 << 0 << true << false << false << false << true << false << 0;
        QTest::newRow("small, same description, picture") << 2 << 0 << true << false << false << false << true << false << 0;
        QTest::newRow("small, new description") << 2 << 0 << false << false << false << true << true << false << 0;
        QTest::newRow("small, nothing stored") << 0 << 0 << false << false << false << true << false << false << 0;
        QTest::newRow("small, empty, URL stored") << 2 << 0 << false << true << false << false << false << false << 0;
        QTest::newRow("small, empty, nothing stored") << 0 << 0 << false << true << false << false << false << false << 0;
        QTest::newRow("medium, same description, no medium") << 2 << 1 << true << false << false << true << true << false << 0;
        QTest::newRow("medium, same description, medium stored") << 3 << 1 << true << false << false << false << true << false << 0;
        QTest::newRow("medium, empty, URL stored") << 2 << 1 << false << true << false << false << true << true << 1;
        QTest::newRow("medium, empty, URL stored, suppressed") << 2 << 1 << false << true << true << false << true << true << 0;
        QTest::newRow("large, empty, nothing stored") << 0 << 2 << false << true << false << false << false << false << 0;
        QTest::newRow("size 3") << 2 << 3 << false << false << false << false << true << false << 0;
    }

    // What one call decides; every reply hangs, so a download asked for stays listed.
    void decisions()
    {
        QFETCH(int, stored);
        QFETCH(int, size);
        QFETCH(bool, sameDescription);
        QFETCH(bool, emptyDescription);
        QFETCH(bool, suppress);
        QFETCH(bool, downloads);
        QFETCH(bool, rowLeft);
        QFETCH(bool, waits);
        QFETCH(int, rerequests);
        const auto sized = ZolBaseUtils::AvatarSizeType(size);
        const quint64 uid = nextUid();
        for (const QString& tag : {QStringLiteral("old"), QStringLiteral("new")}) {
            for (int s : {0, 1, 2})
                route(pathOf(uid, s, tag), Reply::hanging());
        }

        Downloads store;
        Relay relay(&store);
        const QString old = describe(uid, QStringLiteral("old"));
        if (stored >= 1)
            store.updateUserAvatar(uid, QUrl(pathOf(uid, 0, QStringLiteral("old"))), old,
                                   stored >= 2 ? solid(11) : QPixmap());
        if (stored >= 3)
            store.updateUserAvatarM(uid, solid(12));
        const int sizeWarnings = countLines(QStringLiteral("avatar size 3 refused"));

        const QString description = emptyDescription ? QString() : sameDescription ? old : describe(uid);
        auto calls = std::make_shared<Calls<quint64>>();
        store.downloadUserAvatar(uid, description, recordInto<quint64>(calls), sized, suppress);

        QCOMPARE(store.listed(uid, sized), downloads);
        QCOMPARE(store.isPixNeedDownload(uid, sized), waits);
        QCOMPARE(rawOne(QStringLiteral("select count(*) from UserHead where uid=%1").arg(uid)),
                 QString::number(rowLeft ? 1 : 0));
        QTRY_COMPARE(int(relay.rerequested.size()), rerequests);
        if (stored >= 1 && !rowLeft) {
            // The deleted row is announced.
            QTRY_COMPARE(relay.small.size(), std::size_t(1));
            QCOMPARE(relay.small.front(), std::vector<quint64>{uid});
        }
        if (size == 3)
            QCOMPARE(countLines(QStringLiteral("avatar size 3 refused")), sizeWarnings + 1);
        if (downloads) {
            const QString path = pathOf(uid, size, sameDescription ? QStringLiteral("old") : QStringLiteral("new"));
            QTRY_COMPARE(requests(path), 1);
        }
        if (waits) {
            // The waiting size is served once the description arrives.
            store.updateUserAvatarJson(uid, describe(uid));
            QVERIFY(!store.isPixNeedDownload(uid, sized));
            QVERIFY(store.listed(uid, sized));
            QTRY_COMPARE(requests(pathOf(uid, size)), 1);
        }
        // The hanging downloads end with the store (the pool's stop).
    }

    void secondCallWhileTheFirstRuns()
    {
        const quint64 uid = nextUid();
        route(pathOf(uid, 0), Reply::file(encoded(20, 20, "PNG")).withDelay(300));
        Downloads store;
        auto first = std::make_shared<Calls<quint64>>();
        auto second = std::make_shared<Calls<quint64>>();
        store.downloadUserAvatar(uid, describe(uid), recordInto<quint64>(first), ZolBaseUtils::AvatarSmall, true);
        store.downloadUserAvatar(uid, describe(uid), recordInto<quint64>(second), ZolBaseUtils::AvatarSmall, true);
        QTRY_COMPARE_WITH_TIMEOUT(first->count(), 1, 30000);
        QCOMPARE(first->codeOf(uid), 0);
        QTRY_VERIFY(!store.listed(uid, ZolBaseUtils::AvatarSmall));
        store.stop();
        QCOMPARE(second->count(), 0);
        QCOMPARE(requests(pathOf(uid, 0)), 1);
    }
};

QTEST_MAIN(AvatarDownloadsTest)
#include "tst_avatar_downloads.moc"
