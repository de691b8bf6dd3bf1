// Avatar downloads on the real engine: the chosen node's static address is a
// local HTTP server, the store is the real encrypted file in the test's home.
// Each case runs on a manager of its own (fresh caches and lists) on that file.

#include <QtTest>

#include <set>

#include "EngineTestMain.h"
#include "AvatarTestSupport.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "LocalHttpServer.h"
#include "LocalNode.h"

using namespace avatartest;
using ZolEngine::ClusterID;
using Reply = LocalHttpServer::Reply;

// Drives avatar downloads end to end: a case sets a reply on a local HTTP server, asks a Downloads
// store for the picture, waits for the recorded callback or for the signals a Relay gathers, then
// compares result code, request count, stored row, picture width and log lines. User pictures,
// group pictures and group head images are covered in turn, followed by stopping a store in
// mid-download. The engine, the main server and the database are shared by the cases, so they take
// new ids from counters instead of cleaning up. Declaring Reply as a metatype lets the data tables
// carry a whole server reply as a column.
Q_DECLARE_METATYPE(LocalHttpServer::Reply)

namespace {

// Starts at 50001 and never repeats within a run. The cases share one database and one captured
// log, so a repeated uid would find the earlier case's row and spoil the checks that expect
// exactly one log line for a uid.
quint64 nextUid()
{
    static quint64 uid = 50000;
    return ++uid;
}

// Ids start at 9001, for the same reason as the uids. The type is fixed to ClusterTypeNone, and
// the SQL conditions in the cases look these rows up with clusterType=0, so the two have to change
// together.
ClusterID nextCluster()
{
    static quint64 id = 9000;
    return ClusterID(++id, ZolEngine::ClusterTypeNone);
}

// Any value but 0 and 1 gives "l", so 3 would as well. The "size 3" row of decisions expects
// neither a download nor a wait and therefore never builds a path from it.
QString sizeName(int size)
{
    return size == 0 ? QStringLiteral("s") : size == 1 ? QStringLiteral("m") : QStringLiteral("l");
}

// Relative paths of one user's three sizes, and the description naming them.
QString pathOf(quint64 uid, int size, const QString& tag = QStringLiteral("new"))
{
    // For uid 50001, size 1 and the default tag this gives /u/50001-new-m.png. The tag keeps the
    // older picture's path apart from the new one, so a request count shows which description was
    // followed.
    return QStringLiteral("/u/%1-%2-%3.png").arg(uid).arg(tag, sizeName(size));
}

// base empty: paths on the chosen node; else absolute URLs on that server.
QString describe(quint64 uid, const QString& tag = QStringLiteral("new"), const QString& base = QString())
{
    // The three paths go in through one arg() call, which replaces the markers in a single pass,
    // so a percent sign inside a path or base cannot be taken for a later marker.
    return QStringLiteral(R"({"small":"%1","medium":"%2","large":"%3"})")
        .arg(base + pathOf(uid, 0, tag), base + pathOf(uid, 1, tag), base + pathOf(uid, 2, tag));
}

// A server whose every reply hangs. Requests it never answers hold the web
// proxy's connections to their host until they time out, so they go to a
// server of their own, which closes them when it goes.
struct HangingServer
{
    LocalHttpServer server;
    void hang(const QString& path) { server.setRoute("GET", path, Reply::hanging()); }
    int requests(const QString& path) const { return server.requestsTo(path).size(); }
    QString base() const { return server.baseUrl(); }
};

// Searches everything captured since initTestCase, not just the current case. A caller therefore
// needs a text made unique by an id, or a count taken beforehand to compare with.
int countLines(const QString& part)
{
    return CapturedLog::containing(part).size();
}

// SQL substr counts from 1, so this takes the first eight bytes of the column and returns them as
// 16 hex digits. It reads the row itself and so shows the stored format, which a decoded pixmap
// would hide.
QString pngPrefix(const QString& column, const QString& table, const QString& where)
{
    return rawOne(QStringLiteral("select hex(substr(%1,1,8)) from %2 where %3").arg(column, table, where));
}

// Upper case, because SQL hex() returns upper case and the comparison is by exact text. A JPEG
// starts with FFD8, so one stored without conversion would not match.
const QString kPngSignature = QStringLiteral("89504E470D0A1A0A");

} // namespace

class AvatarDownloadsTest : public QObject
{
    Q_OBJECT

private:
    // The store is given paths such as /u/50001-new-s.png, but they reach the main server as
    // /static/u/50001-new-s.png. route() and requests() both go through here so that they agree.
    // Absolute URLs on a HangingServer do not carry this prefix.
    QString onNode(const QString& path) const { return QStringLiteral("/static") + path; }
    void route(const QString& path, const Reply& reply) { m_http->setRoute("GET", onNode(path), reply); }
    int requests(const QString& path) const { return m_http->requestsTo(onNode(path)).size(); }

    // Obtained from CoreEngine::instance() and given back through CoreEngine::release(), so it
    // must not be deleted here. The server below is owned by this class and is deleted in
    // cleanupTestCase().
    ZolEngine::CoreEngine* m_engine = nullptr;
    LocalHttpServer* m_http = nullptr;

private slots:
    void initTestCase()
    {
        // Capturing starts before the engine does, so its start-up lines are in the log too. The
        // engine must have finished its initialisation before a node is chosen, and a failed check
        // in this slot makes QtTest skip the cases.
        CapturedLog::install();
        m_http = new LocalHttpServer;
        m_engine = ZolEngine::CoreEngine::instance();
        QVERIFY(m_engine);
        QVERIFY(enginetest::waitForInit());
        QVERIFY(localnode::chooseLocalNode(m_engine, *m_http));
        // With the default wait a hanging download lasts five minutes, far beyond the 30000 ms the
        // cases allow. A case with a hanging reply must therefore shorten the wait or end the
        // download by stopping the store.
        QCOMPARE(Downloads::downloadWaitMs(), 300000);
    }

    void cleanupTestCase()
    {
        // The engine goes first, because its chosen node points at the server deleted next.
        ZolEngine::CoreEngine::release();
        delete m_http;
    }

    void userResults_data()
    {
        QTest::addColumn<int>("size");
        // The kind decides which checks apply. With 1 a reply arrived but was refused, which
        // empties the stored URL and description; with 2 the transfer itself failed, which leaves
        // the old row as it was. In both the old picture stays.
        QTest::addColumn<int>("kind"); // 0 stored, 1 not a picture, 2 left alone
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("width"); // of the picture stored by a success

        const Reply hangs = Reply::hanging();
        for (int size : {0, 1, 2}) {
            // Puts the size in front of the row name, as in "size 2: PNG", so the names stay
            // distinct although the loop adds the same rows three times.
            const QByteArray tag = "size " + QByteArray::number(size) + ": ";
            // The widths 24 and 26 differ from each other and from the older pictures' 11 to 13,
            // so the width alone tells which picture was stored.
            QTest::newRow(tag + "PNG") << size << 0 << Reply::file(encoded(24, 24, "PNG")) << 0 << 24;
            QTest::newRow(tag + "JPEG") << size << 0 << Reply::file(encoded(26, 26, "JPEG")) << 0 << 26;
            QTest::newRow(tag + "empty body") << size << 1 << Reply::file(QByteArray()) << 500 << 0;
            QTest::newRow(tag + "HTML page")
                << size << 1 << Reply::text("<html><body>busy</body></html>", 200, "text/html") << 500 << 0;
            // The codes are not HTTP statuses: 203, 401 and 2 match QNetworkReply's
            // ContentNotFoundError, InternalServerError and RemoteHostClosedError. An HTTP 500
            // thus gives 401, while the code 500 in this table belongs to replies that arrived but
            // were not accepted as a picture.
            QTest::newRow(tag + "404") << size << 2 << Reply::failing(404) << 203 << 0;
            QTest::newRow(tag + "500") << size << 2 << Reply::failing(500) << 401 << 0;
            QTest::newRow(tag + "cut short")
                << size << 2 << Reply::file(encoded(30, 30, "PNG")).closingAfter(20) << 2 << 0;
            // This row and the next pin the limit on a side: 4096 is accepted and 4097 refused.
            // The expected width of 4096 also shows that the picture is not scaled down on the
            // way.
            QTest::newRow(tag + "4096 x 1") << size << 0 << Reply::file(encoded(4096, 1, "PNG")) << 0 << 4096;
            QTest::newRow(tag + "4097 x 1") << size << 1 << Reply::file(encoded(4097, 1, "PNG")) << 500 << 0;
            QTest::newRow(tag + "SVG") << size << 1 << Reply::file(svgPicture(24)) << 500 << 0;
            // The -1 also serves as a marker: userResults() reads it as "expect a time-out",
            // shortens the wait and accepts either of two codes.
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
        // Set before the download begins, so that it ends after about 200 ms and not after the
        // default 300000.
        if (timesOut)
            store.setDownloadWaitMs(200);
        Relay relay(&store);
        // An older picture of every size, under an older description.
        const QString oldDescription = describe(uid, QStringLiteral("old"));
        // The small picture, URL and description go in first, then the two other sizes. Their
        // widths are 11, 12 and 13, hence oldWidth = 11 + size: for size 2 a kept picture must be
        // 13 wide, and 11 would mean that the small one was read instead.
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
            // Takes over the code that was really delivered, since the log line checked at the end
            // has to name that same code.
            code = calls->codeOf(uid);
        }
        QCOMPARE(calls->codeOf(uid), code);
        QCOMPARE(requests(pathOf(uid, size)), 1);
        // The callback may run while the download is still listed, so this is polled. Only when
        // the entry has gone is the wait below put back.
        QTRY_VERIFY(!store.listed(uid, sized));
        // The wait is read through a static function, so a change outlives this store. Left at
        // 200, it would end hanging downloads of later cases early and fail the check in
        // stopEndsWaitingDownloads().
        store.setDownloadWaitMs(300000);

        const QPixmap stored = size == 0 ? store.queryUserAvatar(uid)
                               : size == 1 ? store.queryUserAvatarM(uid)
                                           : store.queryUserAvatarL(uid);
        const QString column = size == 0 ? "avatar" : size == 1 ? "avatarM" : "avatarL";
        const QString where = QStringLiteral("uid=%1").arg(uid);
        if (kind == 0) {
            QCOMPARE(widthOf(stored), width);
            QCOMPARE(pngPrefix(column, "UserHead", where), kPngSignature);
            // The signal may arrive after the callback and is polled for. Exactly one is expected,
            // carrying this uid alone.
            QTRY_COMPARE(relay.ofSize(size).size(), std::size_t(1));
            QCOMPARE(relay.ofSize(size).front(), std::vector<quint64>{uid});
            // The URL and description are compared for the small size only; for the other two the
            // picture is read back through the second getter instead.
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
            // The row still holds the old description, so the new one still counts as a change and
            // a later call can try again without the row being emptied.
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
        // The levels build on each other: 1 writes the row with a null pixmap, 2 gives it a small
        // picture and 3 adds the medium one.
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
        // Together with the row above, this shows that the small size goes by the description
        // alone: if it is unchanged, nothing is fetched even when the picture is missing.
        QTest::newRow("small, same description, picture") << 2 << 0 << true << false << false << false << true << false << 0;
        QTest::newRow("small, new description") << 2 << 0 << false << false << false << true << true << false << 0;
        // A download is started but no row is left: asking for a picture does not create one.
        QTest::newRow("small, nothing stored") << 0 << 0 << false << false << false << true << false << false << 0;
        // For the small size an empty description means that the avatar was removed, so the row is
        // deleted.
        QTest::newRow("small, empty, URL stored") << 2 << 0 << false << true << false << false << false << false << 0;
        QTest::newRow("small, empty, nothing stored") << 0 << 0 << false << true << false << false << false << false << 0;
        // Unlike the small size, medium looks at whether its own picture is stored: the same
        // description fetches it here, and does not in the next row, where it is present.
        QTest::newRow("medium, same description, no medium") << 2 << 1 << true << false << false << true << true << false << 0;
        QTest::newRow("medium, same description, medium stored") << 3 << 1 << true << false << false << false << true << false << 0;
        // With an empty description there is no medium URL to fetch, yet the row shows that the
        // user has an avatar. The size is marked as waiting and the description is asked for
        // again; the next row suppresses that request but still waits.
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
        // Declared before the store, so it is destroyed after it and the server is still there
        // while the store ends its downloads.
        HangingServer hangs;
        for (const QString& tag : {QStringLiteral("old"), QStringLiteral("new")}) {
            for (int s : {0, 1, 2})
                hangs.hang(pathOf(uid, s, tag));
        }

        Downloads store;
        Relay relay(&store);
        const QString old = describe(uid, QStringLiteral("old"), hangs.base());
        // The stored URL must be the small one of the old description, on the same server, so that
        // the "same description" rows really offer the store what it already holds.
        if (stored >= 1)
            store.updateUserAvatar(uid, QUrl(hangs.base() + pathOf(uid, 0, QStringLiteral("old"))), old,
                                   stored >= 2 ? solid(11) : QPixmap());
        if (stored >= 3)
            store.updateUserAvatarM(uid, solid(12));
        // This text has no uid in it, so the refusal is checked as one line more than before the
        // call.
        const int sizeWarnings = countLines(QStringLiteral("avatar size 3 refused"));

        const QString fresh = describe(uid, QStringLiteral("new"), hangs.base());
        // An empty description takes precedence over sameDescription. The fresh one is built in
        // every case because the waiting rows deliver it later.
        const QString description = emptyDescription ? QString() : sameDescription ? old : fresh;
        auto calls = std::make_shared<Calls<quint64>>();
        store.downloadUserAvatar(uid, description, recordInto<quint64>(calls), sized, suppress);

        // Checked without polling: whether to download, to wait or to delete the row is settled
        // before the call returns. Signals and requests may come later and are polled for.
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
            // A download under the same description must ask for the old path. For the medium row
            // without a stored picture that is /u/<uid>-old-m.png; the fresh description is never
            // handed over there.
            const QString path = pathOf(uid, size, sameDescription ? QStringLiteral("old") : QStringLiteral("new"));
            QTRY_COMPARE(hangs.requests(path), 1);
        }
        if (waits) {
            // The waiting size is served once the description arrives.
            store.updateUserAvatarJson(uid, fresh);
            QVERIFY(!store.isPixNeedDownload(uid, sized));
            QVERIFY(store.listed(uid, sized));
            QTRY_COMPARE(hangs.requests(pathOf(uid, size)), 1);
        }
        // The hanging downloads end with the store (the pool's stop).
    }

    void secondCallWhileTheFirstRuns()
    {
        const quint64 uid = nextUid();
        // The 300 ms delay keeps the first download running while the second call is made. With an
        // immediate reply the second call might come after the first has ended.
        route(pathOf(uid, 0), Reply::file(encoded(20, 20, "PNG")).withDelay(300));
        Downloads store;
        auto first = std::make_shared<Calls<quint64>>();
        auto second = std::make_shared<Calls<quint64>>();
        store.downloadUserAvatar(uid, describe(uid), recordInto<quint64>(first), ZolBaseUtils::AvatarSmall, true);
        store.downloadUserAvatar(uid, describe(uid), recordInto<quint64>(second), ZolBaseUtils::AvatarSmall, true);
        QTRY_COMPARE_WITH_TIMEOUT(first->count(), 1, 30000);
        QCOMPARE(first->codeOf(uid), 0);
        QTRY_VERIFY(!store.listed(uid, ZolBaseUtils::AvatarSmall));
        // Stopping first rules out a late callback, so the zero below is final and not merely "not
        // yet".
        store.stop();
        QCOMPARE(second->count(), 0);
        QCOMPARE(requests(pathOf(uid, 0)), 1);
    }

    void groupResults_data()
    {
        // Same meaning as in userResults_data(). There is no width column because the pictures
        // expected to be stored are 32 wide, against 17 for the older one.
        QTest::addColumn<int>("kind"); // 0 stored, 1 not a picture, 2 left alone
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("code");

        QTest::newRow("PNG") << 0 << Reply::file(encoded(32, 32, "PNG")) << 0;
        QTest::newRow("JPEG") << 0 << Reply::file(encoded(32, 32, "JPEG")) << 0;
        QTest::newRow("empty body") << 1 << Reply::file(QByteArray()) << 500;
        QTest::newRow("HTML page") << 1 << Reply::text("<html></html>", 200, "text/html") << 500;
        QTest::newRow("4097 x 1") << 1 << Reply::file(encoded(4097, 1, "PNG")) << 500;
        QTest::newRow("SVG") << 1 << Reply::file(svgPicture(32)) << 500;
        QTest::newRow("404") << 2 << Reply::failing(404) << 203;
        QTest::newRow("500") << 2 << Reply::failing(500) << 401;
        QTest::newRow("cut short") << 2 << Reply::file(encoded(30, 30, "PNG")).closingAfter(20) << 2;
    }

    void groupResults()
    {
        QFETCH(int, kind);
        QFETCH(Reply, reply);
        QFETCH(int, code);
        const ClusterID id = nextCluster();
        const QString oldPath = QStringLiteral("/g/%1-old.png").arg(id.id());
        const QString path = QStringLiteral("/g/%1.png").arg(id.id());
        route(path, reply);

        Downloads store;
        Relay relay(&store);
        // Gives the group an older picture under another URL. The new URL then counts as a change,
        // and a failure has something it must leave in place.
        store.updateClusterAvatar(id, QUrl(oldPath), solid(17));
        auto calls = std::make_shared<Calls<ClusterID>>();
        store.downloadClusterAvatar(id, QUrl(path), recordInto<ClusterID>(calls));
        QTRY_COMPARE_WITH_TIMEOUT(calls->count(), 1, 30000);
        QCOMPARE(calls->codeOf(id), code);
        QCOMPARE(requests(path), 1);

        const QString where = QStringLiteral("clusterID=%1 and clusterType=0").arg(id.id());
        if (kind == 0) {
            QTRY_COMPARE(relay.clusters.size(), std::size_t(1));
            QCOMPARE(relay.clusters.front(), std::vector<ClusterID>{id});
            QCOMPARE(widthOf(store.queryClusterAvatar(id)), 32);
            QCOMPARE(pngPrefix("avatar", "ClusterHead", where), kPngSignature);
            QCOMPARE(store.queryClusterUrl(id), QUrl(path));
            return;
        }
        QCOMPARE(widthOf(store.queryClusterAvatar(id)), 17);
        QCOMPARE(widthOf(store.getClusterAvatar(id, false)), 17);
        if (kind == 1) {
            // As with users, a refused picture empties the URL but keeps the old picture, so the
            // same URL is not taken for one already held.
            QVERIFY(store.queryClusterUrl(id).isEmpty());
            // The wording differs from the user message, which has a space before the bracket and
            // names the type. The match is on exact text, so the two formats cannot be shared.
            QCOMPARE(countLines(QStringLiteral("pic invalid(uid:%1, url:%2)").arg(id.toString(), path)), 1);
        } else {
            QCOMPARE(store.queryClusterUrl(id), QUrl(oldPath));
            QCOMPARE(countLines(QStringLiteral("download(uid:%1, url:%2) error: %3").arg(id.toString(), path).arg(code)),
                     1);
        }
        // A failure has nothing to announce.
        QTest::qWait(0);
        // The wait above runs the event loop, so a signal queued for this thread would have been
        // recorded by now.
        QVERIFY(relay.clusters.empty());
    }

    void groupDecisions()
    {
        const ClusterID stored = nextCluster();
        const ClusterID fresh = nextCluster();
        HangingServer hangs;
        const QString storedPath = QStringLiteral("/g/%1.png").arg(stored.id());
        const QString freshPath = QStringLiteral("/g/%1.png").arg(fresh.id());
        hangs.hang(storedPath);
        hangs.hang(freshPath);
        const QUrl freshUrl(hangs.base() + freshPath);
        Downloads store;
        Relay relay(&store);
        store.updateClusterAvatar(stored, QUrl(storedPath), solid(17));
        // One recorder serves all five calls, so its final count of 1 shows that just one of them
        // was answered.
        auto calls = std::make_shared<Calls<ClusterID>>();

        // The stored URL again, and an empty URL without a stored one: nothing.
        store.downloadClusterAvatar(stored, QUrl(storedPath), recordInto<ClusterID>(calls));
        store.downloadClusterAvatar(fresh, QUrl(), recordInto<ClusterID>(calls));
        // Two calls for a new URL: one request, the second call's callback never comes.
        store.downloadClusterAvatar(fresh, freshUrl, recordInto<ClusterID>(calls));
        store.downloadClusterAvatar(fresh, freshUrl, recordInto<ClusterID>(calls));
        // Waiting for the fresh request first gives the calls made before it time to reach a
        // server, which makes the zero below meaningful.
        QTRY_COMPARE(hangs.requests(freshPath), 1);
        // Adds up both servers: the stored path is relative, so a request made by mistake would go
        // to the main server and not to the hanging one.
        QCOMPARE(hangs.requests(storedPath) + requests(storedPath), 0);
        QVERIFY(relay.clusters.empty());

        // An empty URL for a stored group removes it and tells so.
        store.downloadClusterAvatar(stored, QUrl(), recordInto<ClusterID>(calls));
        QCOMPARE(rawOne(QStringLiteral("select count(*) from ClusterHead where clusterID=%1").arg(stored.id())),
                 QStringLiteral("0"));
        QTRY_COMPARE(relay.clusters.size(), std::size_t(1));
        QCOMPARE(relay.clusters.front(), std::vector<ClusterID>{stored});

        store.stop();
        // Checked straight after stop(), without polling: the running download's callback has been
        // called with -1 by the time stop() returns.
        QCOMPARE(calls->count(), 1);
        QCOMPARE(calls->codeOf(fresh), -1);
    }

    void groupBatches_data()
    {
        QTest::addColumn<int>("groups");
        QTest::addColumn<int>("users"); // hanging user downloads committed after the groups
        // Seven groups are more than the three downloads that run at once, so some have to queue.
        // In the second row two groups and one user start while three users queue; the groups end
        // with hanging users still queued, and their signal must come all the same.
        QTest::newRow("groups queued") << 7 << 0;
        QTest::newRow("only user downloads left queued") << 2 << 4;
    }

    // Every stored group reaches exactly one signal, and none while group
    // downloads are still queued.
    void groupBatches()
    {
        QFETCH(int, groups);
        QFETCH(int, users);
        // The slot below runs in whichever thread emits the signal, so the batches need a lock.
        // The mutex and the list are declared before the store and thus outlive it.
        QMutex mutex;
        std::vector<std::pair<std::size_t, std::vector<ClusterID>>> batches; // queue length at emission, groups
        std::vector<ClusterID> ids;
        for (int i = 0; i < groups; ++i) {
            ids.push_back(nextCluster());
            // Staggers the replies at 150, 190, 230 ms and so on, so the groups finish one after
            // another and not in a single burst.
            route(QStringLiteral("/g/%1.png").arg(ids.back().id()),
                  Reply::file(encoded(8, 8, "PNG")).withDelay(150 + 40 * i));
        }
        HangingServer hangs;
        std::vector<quint64> uids;
        for (int i = 0; i < users; ++i) {
            uids.push_back(nextUid());
            hangs.hang(pathOf(uids.back(), 0));
        }

        Downloads store;
        TP::TaskPool* pool = store.pool();
        // The direct connection is what makes the queue length meaningful: it is read in the
        // emitting thread at the moment of the signal. A queued slot would read it later, when the
        // queue may have moved on.
        connect(
            &store, &AvatarManager::clusterAvatarChanged, &store,
            [&](std::vector<ClusterID> list) {
                QMutexLocker lock(&mutex);
                batches.emplace_back(pool->size(), list);
            },
            Qt::DirectConnection);
        auto calls = std::make_shared<Calls<ClusterID>>();
        for (const ClusterID& id : ids)
            store.downloadClusterAvatar(id, QUrl(QStringLiteral("/g/%1.png").arg(id.id())), recordInto<ClusterID>(calls));
        for (quint64 uid : uids)
            store.downloadUserAvatar(uid, describe(uid, QStringLiteral("new"), hangs.base()), {},
                                     ZolBaseUtils::AvatarSmall, true);
        QTRY_COMPARE_WITH_TIMEOUT(calls->count(), groups, 30000);

        QMutexLocker lock(&mutex);
        std::multiset<ClusterID> signalled;
        for (const auto& batch : batches) {
            // Checked for the groups-only row. With users present the queue may rightly hold their
            // downloads, and its length does not say which kind is left.
            if (users == 0)
                QCOMPARE(batch.first, std::size_t(0));
            signalled.insert(batch.second.begin(), batch.second.end());
        }
        // A multiset keeps duplicates, so this fails both for a group missing from the signals and
        // for one signalled twice.
        QCOMPARE(signalled, std::multiset<ClusterID>(ids.begin(), ids.end()));
        // Released before stop(), because a worker emitting the signal needs this mutex in the
        // slot; stopping while holding it could leave the two waiting for each other.
        lock.unlock();
        store.stop();
    }

    void headDecisions_data()
    {
        QTest::addColumn<bool>("row");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("rowLeft");
        QTest::addColumn<QString>("colourLeft");
        QTest::addColumn<int>("announced");

        QTest::newRow("same URL and colour") << true << "/h/stored.png" << "red" << true << "red" << 0;
        // A new colour under the same URL is written and announced without fetching again; the
        // stored bytes must stay the same.
        QTest::newRow("same URL, new colour") << true << "/h/stored.png" << "blue" << true << "blue" << 1;
        // The row is deleted without a signal, unlike the small user picture and the group
        // picture, whose removal is announced.
        QTest::newRow("empty URL, row stored") << true << "" << "red" << false << "" << 0;
        // Nothing is stored, yet the colour is announced once, although no row is there to read it
        // from afterwards.
        QTest::newRow("empty URL, no row, a colour") << false << "" << "green" << false << "" << 1;
    }

    void headDecisions()
    {
        QFETCH(bool, row);
        QFETCH(QString, url);
        QFETCH(QString, colour);
        QFETCH(bool, rowLeft);
        QFETCH(QString, colourLeft);
        QFETCH(int, announced);
        const ClusterID id = nextCluster();
        const QByteArray bytes = encoded(9, 9, "PNG");
        Downloads store;
        Relay relay(&store);
        if (row)
            store.updateClusterHeadAvatar(id, QUrl(QStringLiteral("/h/stored.png")), bytes, QStringLiteral("red"));

        store.downloadHeadImage(id, QUrl(url), colour);
        const QString where = QStringLiteral("where clusterID=%1 and clusterType=0").arg(id.id());
        QCOMPARE(rawOne(QStringLiteral("select count(*) from ClusterHeadImage ") + where), QString::number(rowLeft ? 1 : 0));
        if (rowLeft) {
            QCOMPARE(rawOne(QStringLiteral("select textColor from ClusterHeadImage ") + where), colourLeft);
            QCOMPARE(rawOne(QStringLiteral("select hex(avatar) from ClusterHeadImage ") + where),
                     QString::fromLatin1(bytes.toHex().toUpper()));
        }
        // Compared without polling, since these decisions emit inside the call itself. No reply is
        // routed in this case because none of the rows needs a download.
        QCOMPARE(int(relay.heads.size()), announced);
        if (announced)
            QCOMPARE(relay.heads.front(), std::vector<ClusterID>{id});
    }

    void headImageStoredAsReceived()
    {
        const ClusterID id = nextCluster();
        // A JPEG is kept as it came, not made a PNG.
        const QByteArray bytes = encoded(10, 12, "JPEG");
        // No leading slash on purpose: the store has to join the path to the static address, while
        // the url column and getClusterHeadUrl() must return it exactly as given.
        const QString path = QStringLiteral("h/%1.jpg").arg(id.id());
        route(QLatin1Char('/') + path, Reply::file(bytes));
        Downloads store;
        Relay relay(&store);

        store.downloadHeadImage(id, QUrl(path), QStringLiteral("white"));
        QTRY_COMPARE_WITH_TIMEOUT(relay.heads.size(), std::size_t(1), 30000);
        QCOMPARE(relay.heads.front(), std::vector<ClusterID>{id});
        const QString where = QStringLiteral("where clusterID=%1 and clusterType=0").arg(id.id());
        QCOMPARE(rawOne(QStringLiteral("select hex(avatar) from ClusterHeadImage ") + where),
                 QString::fromLatin1(bytes.toHex().toUpper()));
        QCOMPARE(rawOne(QStringLiteral("select url from ClusterHeadImage ") + where), path);
        QCOMPARE(rawOne(QStringLiteral("select textColor from ClusterHeadImage ") + where), QStringLiteral("white"));
        QString colour;
        QCOMPARE(store.getClusterHeadUrl(id, colour), QUrl(path));
        QCOMPARE(requests(QLatin1Char('/') + path), 1);
    }

    void headImageFailures_data()
    {
        // There is no code column: downloadHeadImage() takes no callback, so a failure shows only
        // in what is absent and in the next call being let through.
        QTest::addColumn<Reply>("reply");
        QTest::newRow("404") << Reply::failing(404);
        QTest::newRow("HTML page") << Reply::text("<html></html>", 200, "text/html");
        QTest::newRow("4097 x 1") << Reply::file(encoded(4097, 1, "PNG"));
        QTest::newRow("SVG") << Reply::file(svgPicture(30));
        QTest::newRow("cut short") << Reply::file(encoded(30, 30, "PNG")).closingAfter(20);
    }

    // Nothing stored or signalled, and the next call asks again.
    void headImageFailures()
    {
        QFETCH(Reply, reply);
        const ClusterID id = nextCluster();
        const QString path = QStringLiteral("/h/%1.png").arg(id.id());
        route(path, reply);
        Downloads store;
        Relay relay(&store);

        store.downloadHeadImage(id, QUrl(path), QStringLiteral("red"));
        // Makes sure the first request was sent. The poll after it repeats the call through the
        // comma operator and then counts; the count may pass 2, as a repeated request can fail and
        // be followed by another between two polls, hence >= and not ==.
        QTRY_COMPARE_WITH_TIMEOUT(requests(path), 1, 30000);
        // Refused while the first is in flight, made once it has ended.
        QTRY_VERIFY_WITH_TIMEOUT((store.downloadHeadImage(id, QUrl(path), QStringLiteral("red")), requests(path) >= 2),
                                 30000);
        QCOMPARE(rawOne(QStringLiteral("select count(*) from ClusterHeadImage where clusterID=%1").arg(id.id())),
                 QStringLiteral("0"));
        QVERIFY(relay.heads.empty());
    }

    // A window asking for the next head image from its slot does not hang.
    void headImageRequestedFromTheSignal()
    {
        const ClusterID first = nextCluster();
        const ClusterID second = nextCluster();
        const QString firstPath = QStringLiteral("/h/%1.png").arg(first.id());
        const QString secondPath = QStringLiteral("/h/%1.png").arg(second.id());
        route(firstPath, Reply::file(encoded(5, 5, "PNG")));
        route(secondPath, Reply::file(encoded(6, 6, "PNG")));
        Downloads store;
        Relay relay(&store);
        connect(&store, &AvatarManager::clusterAvatarHeadChanged, this, [&](std::vector<ClusterID> list) {
            if (list == std::vector<ClusterID>{first}) {
                // Both paths: a new download and a colour change emitting at once.
                store.downloadHeadImage(second, QUrl(secondPath), QStringLiteral("red"));
                // This emits for the first group again and so enters the slot a second time. There
                // the URL and colour already match, so nothing more is emitted and the nesting
                // ends. In total the first group is signalled twice and the second once, which
                // gives the three awaited below.
                store.downloadHeadImage(first, QUrl(firstPath), QStringLiteral("changed"));
            }
        });
        store.downloadHeadImage(first, QUrl(firstPath), QStringLiteral("red"));
        QTRY_COMPARE_WITH_TIMEOUT(relay.heads.size(), std::size_t(3), 30000);
        // The second one may be finished at once, inside the slot, when its
        // reply is already there.
        QCOMPARE(std::count(relay.heads.begin(), relay.heads.end(), std::vector<ClusterID>{first}), 2);
        QCOMPARE(std::count(relay.heads.begin(), relay.heads.end(), std::vector<ClusterID>{second}), 1);
        QString colour;
        store.getClusterHeadUrl(first, colour);
        QCOMPARE(colour, QStringLiteral("changed"));
    }

    // Many requests failing at once (the node's port closed) all end.
    void manyHeadImagesFailingAtOnce()
    {
        Downloads store;
        std::vector<ClusterID> ids;
        {
            // Chosen as the node and destroyed at once, which leaves the node address pointing at
            // a closed port.
            LocalHttpServer gone;
            QVERIFY(localnode::chooseLocalNode(m_engine, gone));
        }
        for (int i = 0; i < 40; ++i) {
            ids.push_back(nextCluster());
            // The 404 is set on the main server, which is not the node yet. It answers the second
            // round, after the node has been switched back; the first round does not reach it.
            route(QStringLiteral("/h/%1.png").arg(ids.back().id()), Reply::failing(404));
            store.downloadHeadImage(ids.back(), QUrl(QStringLiteral("/h/%1.png").arg(ids.back().id())), QString());
        }
        QVERIFY(localnode::chooseLocalNode(m_engine, *m_http));
        // Each asks again once its failed request has ended.
        const auto askedAgain = [&] {
            bool all = true;
            for (const ClusterID& id : ids) {
                const QString path = QStringLiteral("/h/%1.png").arg(id.id());
                // A zero count means that no request has reached the main server since the switch.
                // The call is refused while the failed one is still listed, so it is simply
                // repeated on the next poll.
                if (requests(path) == 0) {
                    store.downloadHeadImage(id, QUrl(path), QString());
                    // Set even when the call was accepted just now, so the result turns true only
                    // on a later pass that finds a request from every group.
                    all = false;
                }
            }
            return all;
        };
        QTRY_VERIFY_WITH_TIMEOUT(askedAgain(), 60000);
    }

    // stop() ends the downloads waiting for a reply as a time-out would and
    // drops the queued ones, without waiting out the 300000 ms.
    void stopEndsWaitingDownloads()
    {
        HangingServer hangs;
        std::vector<quint64> uids;
        for (int i = 0; i < 6; ++i) {
            uids.push_back(nextUid());
            hangs.hang(pathOf(uids.back(), 0));
        }
        Downloads store;
        // Makes sure the long wait is in force. With a shortened one the downloads could end by
        // themselves and stop() would prove nothing.
        QCOMPARE(store.downloadWaitMs(), 300000);
        Relay relay(&store);
        auto calls = std::make_shared<Calls<quint64>>();
        for (quint64 uid : uids)
            store.downloadUserAvatar(uid, describe(uid, QStringLiteral("new"), hangs.base()), recordInto<quint64>(calls),
                                     ZolBaseUtils::AvatarSmall, true);
        const auto asked = [&] {
            int count = 0;
            for (quint64 uid : uids)
                count += hangs.requests(pathOf(uid, 0));
            return count;
        };
        // Three of the six run at once and the other three stay in the pool's queue, which the
        // next check confirms.
        QTRY_COMPARE_WITH_TIMEOUT(asked(), 3, 30000);
        QCOMPARE(int(store.pool()->size()), 3);

        store.stop();
        // The three running downloads are called back, the queued ones are not. The loop below
        // relies on the first three uids being the ones that ran, that is, on tasks starting in
        // the order they were added.
        QCOMPARE(calls->count(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(calls->codeOf(uids[i]), -1);
            QVERIFY(!store.listed(uids[i], ZolBaseUtils::AvatarSmall));
            QCOMPARE(countLines(QStringLiteral("download(uid:%1, url:%2 type 0) error: -1")
                                    .arg(uids[i])
                                    .arg(hangs.base() + pathOf(uids[i], 0))),
                     1);
            QVERIFY(store.queryUserUrl(uids[i]).isEmpty());
        }
        // Still three, so stopping did not let a queued download start in a slot that had become
        // free.
        QCOMPARE(asked(), 3);
        QVERIFY(relay.small.empty());
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included after it, as the next line does.
ZOL_ENGINE_TEST_MAIN(AvatarDownloadsTest)
#include "tst_avatar_downloads.moc"
