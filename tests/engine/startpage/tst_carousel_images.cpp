// Start-page pictures against a local content-delivery node: the lists as the
// node serves them, reconciled with the kept ones, their pictures downloaded
// into the folder and the cache written; damaged cache files; ids that must
// never name a file outside the folder.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <memory>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "CarouselImageManager.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "FileDownloader.h"
#include "LocalHttpServer.h"
#include "LocalNode.h"
#include "StartPageTestSupport.h"
#include "ZolSafeFile.h"
#include "ZolSettings.h"

using namespace startpagetest;

namespace {

// Drives the CarouselImageManager singleton through whole rounds: a test serves two record lists
// from a local server, calls request() through fetch(), and waits for the log line that ends the
// reply and for the downloaders to go. The outcome is then read from the manager's getters, the
// signal spies, the server's request list, the picture folder and the cache file. Manager, server,
// spies and write counter are shared by the tests, so init() empties the lists and the folder and
// resets the records before each run. The captured log keeps growing, so log checks compare a
// count taken before with one taken after.
const QString kListPath = QStringLiteral("/static/sysshare/custom/appStartPage.json");
// initTestCase() serves these for the whole run. Pictures that must fail, hang or come late have
// other names, and the tests that use them set their routes themselves.
const QStringList kPictures = {QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.png"),
                               QStringLiteral("a2.png"), QStringLiteral("a.jpg"), QStringLiteral("e.png"),
                               QStringLiteral("same.png"), QStringLiteral("x.data")};

// Atomic, so that the count stays right on whichever thread the write observer is called.
std::atomic<int> g_cacheWrites{0};

// The observer is told of other files too, so the path's ending picks out the cache file.
void countCacheWrites(const QString& path)
{
    if (path.endsWith(QLatin1String("/carouseldata.data")))
        ++g_cacheWrites;
}

// The body carries the name the picture was served under, so a file's content shows which address
// it came from. The common start "picture " is what analysis() looks for.
QByteArray pictureBytes(const QString& name)
{
    return "picture " + name.toUtf8();
}

// "A=a.png@r#5,B=b.png": records id=picture, with an optional redirect
// address (default "r-<id>") and time (default 1).
QJsonArray records(const QString& layout)
{
    QJsonArray array;
    // Empty parts are skipped, so an empty layout gives an empty array and a trailing comma adds
    // no record.
    for (QString rest : layout.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        qint64 time = 1;
        // The time is cut off first because it stands last. "A=a.png@r#5" becomes time 5 and
        // "A=a.png@r", then id "A" and "a.png@r", and at last picture "a.png" and redirect "r".
        const int hash = rest.indexOf(QLatin1Char('#'));
        if (hash >= 0) {
            time = rest.mid(hash + 1).toLongLong();
            rest.truncate(hash);
        }
        const int equals = rest.indexOf(QLatin1Char('='));
        // With "=e.png" the sign is at position 0, so the id is the empty string. Some rows need
        // exactly that record.
        const QString id = rest.left(equals);
        QString picture = rest.mid(equals + 1);
        QString redirect = QStringLiteral("r-") + id;
        const int at = picture.indexOf(QLatin1Char('@'));
        if (at >= 0) {
            redirect = picture.mid(at + 1);
            picture.truncate(at);
        }
        // The picture address is relative. The manager completes it with the node's static
        // address, so "pics/a.png" reaches the server as /static/pics/a.png.
        array.append(QJsonObject{{"createTime", time},
                                 {"updateTime", time},
                                 {"id", id},
                                 {"pictureUrl", QStringLiteral("pics/") + picture},
                                 {"redirectUrl", redirect}});
    }
    return array;
}

// "domestic records|overseas records"
QByteArray startPage(const QString& layout)
{
    const QStringList lists = layout.split(QLatin1Char('|'));
    // value() gives an empty string for a part that is not there, so a layout without a bar still
    // yields an empty overseas array. "|" gives two empty arrays.
    const QJsonObject root{{"domestic", records(lists.value(0))}, {"overseas", records(lists.value(1))}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// A reply ends in one of three log lines: lists taken, JSON not readable, or request failed.
// fetch() watches this total grow, which works for good and bad replies alike.
int handledReplies()
{
    int count = 0;
    for (const CapturedLine& line : CapturedLog::lines()) {
        if (line.message.contains(QLatin1String("request data finished"))
            || line.message.contains(QLatin1String("request data, JsonParseError"))
            || line.message.contains(QLatin1String("request data file error: ")))
            ++count;
    }
    return count;
}

// Counts over the whole run, not over the current test, so callers take the number beforehand and
// compare the difference.
int logged(const QString& part)
{
    return CapturedLog::containing(part).size();
}

// Lists hidden names and folders as well. The picture of an empty id, ".png", therefore shows up,
// and so does a folder that a test put in a picture's place.
QStringList pictureFiles()
{
    QStringList names = entries(carouselFolder());
    names.removeAll(QStringLiteral("carouseldata.data"));
    return names;
}

// Cached ids are UTF-8 bytes, and they are decoded here so that ids in other scripts compare equal
// to the expected text.
QStringList texts(const std::vector<std::string>& ids)
{
    QStringList result;
    for (const std::string& id : ids)
        result << QString::fromStdString(id);
    return result;
}

// The manager keeps a record with an empty id but leaves it out of the list it hands out. Expected
// lists contain that id, and this removes it before the two are compared.
QStringList visible(QStringList ids)
{
    ids.removeAll(QString());
    return ids;
}

} // namespace

class TestCarouselImages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void analysis_data();
    void analysis();
    void failures_data();
    void failures();
    void missingPictureFetchedAgain();
    void damagedCaches_data();
    void damagedCaches();
    void pathSafety_data();
    void pathSafety();
    void nodeChangeDuringDownload();
    void silentNodeTimesOut();
    void boundedReply();

private:
    // Serves `body` as the lists, requests them and waits until the reply is
    // handled and, with waitForPictures, every picture download has ended.
    bool fetch(const QByteArray& body, int status = 200, bool waitForPictures = true);
    QStringList pictureRequests() const;
    // Leaves the interface language at "en", and a failed check returns from this helper alone. It
    // expects the redirect address "r-<id>", so the final lists of a test must use the default
    // one. filesOnDisk is false when a folder stands where the picture file should be.
    void checkLists(const QStringList& domestic, const QStringList& overseas, bool filesOnDisk = true);

    // Engine and manager are singletons that this class does not own. The spies are held by
    // pointer because they can be made only once the manager is known.
    ZolEngine::CoreEngine* m_engine = nullptr;
    CarouselImageManager* m_manager = nullptr;
    LocalHttpServer m_server;
    std::unique_ptr<QSignalSpy> m_dataSpy;
    std::unique_ptr<QSignalSpy> m_imageSpy;
};

void TestCarouselImages::initTestCase()
{
    CapturedLog::install();
    // Set before the first request, so that no cache write goes uncounted.
    ZolSafeFile::setWriteObserver(&countCacheWrites);
    m_engine = ZolEngine::CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(enginetest::waitForInit());
    // Must come before any request by the manager, since its list and picture addresses follow
    // from the node chosen here.
    QVERIFY(localnode::chooseLocalNode(m_engine, m_server));
    for (const QString& name : kPictures)
        m_server.setRoute("GET", QStringLiteral("/static/pics/") + name, LocalHttpServer::Reply::file(pictureBytes(name)));

    m_manager = &CarouselImageManager::instance();
    // Lives and works on the thread that asked first: this one.
    QCOMPARE(m_manager->thread(), QThread::currentThread());
    m_dataSpy = std::make_unique<QSignalSpy>(m_manager, &CarouselImageManager::updateCarouselImageData);
    m_imageSpy = std::make_unique<QSignalSpy>(m_manager, &CarouselImageManager::updateCarouselImage);
}

void TestCarouselImages::init()
{
    ZolSettings::instance(QString())->setUiLang(QStringLiteral("zh"));
    // A 404 for the lists makes the manager forget its records and delete their pictures, which is
    // the quickest way back to an empty state.
    QVERIFY(fetch(QByteArray(), 404));
    // removeRecursively() acts on folders, such as the one failures() puts in a picture's way. A
    // plain file left behind stays where it is and is caught by the comparison below.
    for (const QString& name : pictureFiles())
        QDir(carouselFolder() + QLatin1Char('/') + name).removeRecursively();
    QCOMPARE(pictureFiles(), QStringList());
    // Cleared last, because the 404 round above makes a request itself and can send a signal and
    // write the cache.
    m_server.clearRequests();
    m_dataSpy->clear();
    m_imageSpy->clear();
    g_cacheWrites = 0;
}

void TestCarouselImages::cleanupTestCase()
{
    ZolSafeFile::setWriteObserver(nullptr);
}

bool TestCarouselImages::fetch(const QByteArray& body, int status, bool waitForPictures)
{
    // Taken before the request goes out, so an earlier test's log lines cannot be mistaken for
    // this reply.
    const int before = handledReplies();
    // Status 200 serves the body, 0 takes the request and never answers, and any other number is
    // sent as an HTTP error without using the body.
    LocalHttpServer::Reply reply = status == 200 ? LocalHttpServer::Reply::text(body, 200, "application/json")
                                   : status == 0 ? LocalHttpServer::Reply::hanging()
                                                 : LocalHttpServer::Reply::failing(status);
    // Closing the connection makes the next list request open a new one instead of reusing this
    // one.
    m_server.setRoute("GET", kListPath, reply.withHeader("Connection", "close"));
    m_manager->request();
    // The manager lives on this thread, so its replies are handled only while the event loop runs.
    // qWaitFor runs it, where a plain sleep would block the work being waited for.
    return QTest::qWaitFor(
        [&] {
            // Both conditions are needed. Before the reply is handled there may be no downloader
            // yet, so an empty child list alone would end the wait too early.
            return handledReplies() > before
                   && (!waitForPictures || m_manager->findChildren<FileDownloader*>().isEmpty());
        },
        30000);
}

// Duplicates stay in the sorted result: a picture fetched twice appears twice, which is how tests
// see repeated downloads. Requests for the lists are left out.
QStringList TestCarouselImages::pictureRequests() const
{
    QStringList names;
    for (const LocalHttpServer::Request& request : m_server.requests()) {
        if (request.path.startsWith(QLatin1String("/static/pics/")))
            names << request.path.mid(int(qstrlen("/static/pics/")));
    }
    names.sort();
    return names;
}

void TestCarouselImages::checkLists(const QStringList& domestic, const QStringList& overseas, bool filesOnDisk)
{
    ZolSettings::instance(QString())->setUiLang(QStringLiteral("zh"));
    QCOMPARE(m_manager->getCarouselImageIdList(), visible(domestic));
    ZolSettings::instance(QString())->setUiLang(QStringLiteral("en"));
    QCOMPARE(m_manager->getCarouselImageIdList(), visible(overseas));
    // Every listed id has its record, and its picture in the folder.
    for (const QString& id : domestic + overseas) {
        const QString path = m_manager->getImageLocalPath(id);
        QVERIFY2(!path.isEmpty(), qPrintable(id));
        QCOMPARE(QFileInfo(path).absolutePath(), carouselFolder());
        if (filesOnDisk)
            QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
        QCOMPARE(m_manager->getRedirectUrl(id), QStringLiteral("r-") + id);
    }
}

void TestCarouselImages::analysis_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("domestic");
    QTest::addColumn<QStringList>("overseas");
    QTest::addColumn<QStringList>("downloads");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("signal");
    QTest::addColumn<bool>("written");

    const QStringList none;
    // The times are the only difference, and they do not count as a change: no download, no
    // signal, no cache write.
    QTest::newRow("equal lists, new times")
        << "A=a.png,B=b.png|" << "A=a.png#5,B=b.png#7|" << "zh" << QStringList{"A", "B"} << none << none
        << QStringList{"A.png", "B.png"} << false << false;
    // The order changes here as well, but C is gone, so its file is deleted, the signal is sent
    // and the cache is written.
    QTest::newRow("A, B, C to B, A") << "A=a.png,B=b.png,C=c.png|" << "B=b.png,A=a.png|" << "zh"
                                     << QStringList{"B", "A"} << none << none << QStringList{"A.png", "B.png"}
                                     << true << true;
    // A new order alone is taken over in memory, as the expected B, A shows, but it neither sends
    // the signal nor writes the cache.
    QTest::newRow("A, B to B, A") << "A=a.png,B=b.png|" << "B=b.png,A=a.png|" << "zh" << QStringList{"B", "A"}
                                  << none << none << QStringList{"A.png", "B.png"} << false << false;
    QTest::newRow("new redirect address") << "A=a.png@old|" << "A=a.png|" << "zh" << QStringList{"A"} << none
                                          << none << QStringList{"A.png"} << true << true;
    // The file is named after the id, so a2.png is downloaded into A.png and replaces the old
    // picture.
    QTest::newRow("new picture address") << "A=a.png|" << "A=a2.png|" << "zh" << QStringList{"A"} << none
                                         << QStringList{"a2.png"} << QStringList{"A.png"} << true << true;
    // A repeated id stays twice in the list and is downloaded twice, but both downloads end in the
    // same file.
    QTest::newRow("empty to A, A") << "|" << "A=a.png,A=a.png|" << "zh" << QStringList{"A", "A"} << none
                                   << QStringList{"a.png", "a.png"} << QStringList{"A.png"} << true << true;
    QTest::newRow("A, A to A") << "A=a.png,A=a.png|" << "A=a.png|" << "zh" << QStringList{"A"} << none << none
                               << QStringList{"A.png"} << true << true;
    // A leaves the domestic list while the overseas list still names it, so its file has to stay.
    // Deleting by one list alone would take the picture from the other.
    QTest::newRow("id in both lists leaves one")
        << "A=a.png,B=b.png|A=a.png" << "B=b.png|A=a.png" << "zh" << QStringList{"B"} << QStringList{"A"} << none
        << QStringList{"A.png", "B.png"} << true << true;
    // Both lists share one record per id, and the later overseas address wins. The domestic a.png
    // equals the kept one and is not fetched. The domestic list itself is unchanged, so with "zh"
    // there is no signal, though the cache is written.
    QTest::newRow("id in both lists, new picture")
        << "A=a.png|" << "A=a.png|A=a2.png" << "zh" << QStringList{"A"} << QStringList{"A"}
        << QStringList{"a2.png"} << QStringList{"A.png"} << false << true;
    // The signal follows the list shown in the current language. "zh" shows the domestic list, so
    // an overseas change is stored and downloaded silently.
    QTest::newRow("overseas change, zh") << "|" << "|B=b.png" << "zh" << none << QStringList{"B"}
                                         << QStringList{"b.png"} << QStringList{"B.png"} << false << true;
    // "zh-tw" shows the overseas list, so the change that was silent for "zh" sends the signal
    // here. The next row is the reverse case.
    QTest::newRow("overseas change, zh-tw") << "|" << "|B=b.png" << "zh-tw" << none << QStringList{"B"}
                                            << QStringList{"b.png"} << QStringList{"B.png"} << true << true;
    QTest::newRow("domestic change, zh-tw") << "|" << "A=a.png|" << "zh-tw" << QStringList{"A"} << none
                                            << QStringList{"a.png"} << QStringList{"A.png"} << false << true;
    // An empty id gives the file name ".png". The record is stored, downloaded and cached, but
    // getCarouselImageIdList() leaves it out.
    QTest::newRow("empty id kept and hidden")
        << "|" << "=e.png,A=a.png|" << "zh" << QStringList{"", "A"} << none << QStringList{"a.png", "e.png"}
        << QStringList{".png", "A.png"} << true << true;
    // The suffix comes from the picture address, so the same id now names A.jpg, and the old A.png
    // must be gone.
    QTest::newRow("new picture suffix") << "A=a.png|" << "A=a.jpg|" << "zh" << QStringList{"A"} << none
                                        << QStringList{"a.jpg"} << QStringList{"A.jpg"} << true << true;
    QTest::newRow("ids in other scripts")
        << "|" << QString::fromUtf8("图片1=a.png,файл_2=b.png,कक्षा=c.png|") << "zh"
        << QStringList{QString::fromUtf8("图片1"), QString::fromUtf8("файл_2"), QString::fromUtf8("कक्षा")} << none
        << QStringList{"a.png", "b.png", "c.png"}
        << QStringList{QString::fromUtf8("कक्षा.png"), QString::fromUtf8("файл_2.png"), QString::fromUtf8("图片1.png")}
        << true << true;
    // Downloads are made per record, not per address: one address is requested twice and saved
    // once under each id.
    QTest::newRow("two records share one picture address")
        << "|" << "A=same.png,B=same.png|" << "zh" << QStringList{"A", "B"} << none
        << QStringList{"same.png", "same.png"} << QStringList{"A.png", "B.png"} << true << true;
}

void TestCarouselImages::analysis()
{
    QFETCH(QString, stored);
    QFETCH(QString, received);
    QFETCH(QString, lang);
    QFETCH(QStringList, domestic);
    QFETCH(QStringList, overseas);
    QFETCH(QStringList, downloads);
    QFETCH(QStringList, files);
    QFETCH(bool, signal);
    QFETCH(bool, written);

    // The first round brings the manager into the stored state with pictures on disk. What it
    // recorded is cleared next, so the checks below see the second round alone.
    QVERIFY(fetch(startPage(stored)));
    m_server.clearRequests();
    m_dataSpy->clear();
    m_imageSpy->clear();
    g_cacheWrites = 0;

    // Set between the two rounds, because the language decides whether the second one sends the
    // signal.
    ZolSettings::instance(QString())->setUiLang(lang);
    QVERIFY(fetch(startPage(received)));
    QCOMPARE(pictureRequests(), downloads);
    // Each finished picture is announced once, so a repeated id is announced twice.
    QCOMPARE(m_imageSpy->count(), downloads.size());
    QStringList sortedFiles = files;
    sortedFiles.sort();
    QCOMPARE(pictureFiles(), sortedFiles);
    QCOMPARE(m_dataSpy->count(), signal ? 1 : 0);
    QCOMPARE(g_cacheWrites > 0, written);
    checkLists(domestic, overseas);
    // Checked just for rows that write. After a mere reorder, for example, the file still holds
    // the earlier order and would not match the expected lists.
    if (written) {
        CarouselImageManager::CacheData cached;
        QVERIFY(CarouselImageManager::loadCacheData(readFile(carouselCachePath()), cached));
        QCOMPARE(texts(cached.idLists[0]), domestic);
        QCOMPARE(texts(cached.idLists[1]), overseas);
    }
    // Reads through the path the manager hands out, so a wrong suffix or a half-written file would
    // fail here even when the folder listing looks right.
    for (const QString& id : domestic + overseas)
        QVERIFY(readFile(m_manager->getImageLocalPath(id)).startsWith("picture "));
}

void TestCarouselImages::failures_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("blocked"); // a folder in the way of this picture file
    QTest::addColumn<QStringList>("domestic");
    QTest::addColumn<QStringList>("overseas");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("signal");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("cleared");

    const QStringList none;
    // The pictures kept when a failure must leave everything as it was: A from the domestic list
    // and B from the overseas one.
    const QStringList both{"A.png", "B.png"};
    const QByteArray recordB = R"({"id":"B","pictureUrl":"pics/b.png","redirectUrl":"r-B","createTime":1,"updateTime":1})";
    const QByteArray recordA = R"({"id":"A","pictureUrl":"pics/a.png","redirectUrl":"r-A","createTime":1,"updateTime":1})";
    const QString requestError = QStringLiteral("request data file error: ");
    // 0: the node accepts the request and never answers.
    QTest::newRow("no start page (404)") << "A=a.png|B=b.png" << QByteArray() << 404 << QString() << none << none
                                         << none << true << true << requestError << true;
    // 404 and 410 both mean that there is no start page any more: lists and pictures are dropped
    // and the cache is written empty.
    QTest::newRow("no start page (410)") << "A=a.png|B=b.png" << QByteArray() << 410 << QString() << none << none
                                         << none << true << true << requestError << true;
    // A server error, like a refusal or a time-out below, says nothing about the lists, so
    // records, files and cache stay untouched and no signal is sent.
    QTest::newRow("server error") << "A=a.png|B=b.png" << QByteArray() << 503 << QString() << QStringList{"A"}
                                  << QStringList{"B"} << both << false << false << requestError << false;
    QTest::newRow("forbidden") << "A=a.png|B=b.png" << QByteArray() << 403 << QString() << QStringList{"A"}
                               << QStringList{"B"} << both << false << false << requestError << false;
    QTest::newRow("time-out") << "A=a.png|B=b.png" << QByteArray() << 0 << QString() << QStringList{"A"}
                              << QStringList{"B"} << both << false << false << requestError << false;
    // The body breaks off inside an array. It arrives with status 200 but is treated like a failed
    // request, and the kept lists survive.
    QTest::newRow("bad JSON") << "A=a.png|B=b.png" << QByteArray("{\"domestic\":[") << 200 << QString()
                              << QStringList{"A"} << QStringList{"B"} << both << false << false
                              << "request data, JsonParseError" << false;
    // A value that is not an array counts as an empty list, so A and its picture go while B stays.
    QTest::newRow("domestic not an array")
        << "A=a.png|B=b.png" << QByteArray("{\"domestic\":5,\"overseas\":[" + recordB + "]}") << 200 << QString()
        << none << QStringList{"B"} << QStringList{"B.png"} << true << true << "request data finished" << false;
    // A missing list is an empty one as well. B is removed and the cache written, but "zh" shows
    // the domestic list, which did not change, so there is no signal.
    QTest::newRow("overseas missing") << "A=a.png|B=b.png" << QByteArray("{\"domestic\":[" + recordA + "]}") << 200
                                      << QString() << QStringList{"A"} << none << QStringList{"A.png"} << false
                                      << true << "request data finished" << false;
    // The lists are accepted although the picture cannot be saved: the signal is sent and the
    // cache written. The A.png expected in the folder is the blocking folder itself.
    QTest::newRow("picture file cannot be written")
        << "|" << startPage("A=a.png|") << 200 << "A.png" << QStringList{"A"} << none << QStringList{"A.png"} << true
        << true << "open file error, filename:" << false;
}

void TestCarouselImages::failures()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, blocked);
    QFETCH(QStringList, domestic);
    QFETCH(QStringList, overseas);
    QFETCH(QStringList, files);
    QFETCH(bool, signal);
    QFETCH(bool, written);
    QFETCH(QString, log);
    QFETCH(bool, cleared);

    QVERIFY(fetch(startPage(stored)));
    m_dataSpy->clear();
    m_imageSpy->clear();
    g_cacheWrites = 0;
    // Created after the stored round and before the tested one, so the folder is in place when the
    // download tries to open its file.
    if (!blocked.isEmpty())
        QVERIFY(QDir().mkpath(carouselFolder() + QLatin1Char('/') + blocked));
    const int logs = logged(log);

    ZolSettings* const settings = ZolSettings::instance(QString());
    // The hanging reply ends by time-out alone, and 300 ms keeps that well inside the 30 seconds
    // fetch() waits.
    if (status == 0)
        settings->setSetting(QStringLiteral("WebProxy/DefaultTimeoutMs"), 300);
    const bool fetched = fetch(body, status);
    // Restored before the result is checked, because a failing QVERIFY leaves the slot at once and
    // the short time-out would then reach later tests.
    settings->setSetting(QStringLiteral("WebProxy/DefaultTimeoutMs"), QVariant());
    QVERIFY(fetched);
    QCOMPARE(logged(log), logs + 1);
    QCOMPARE(pictureFiles(), files);
    QCOMPARE(m_dataSpy->count(), signal ? 1 : 0);
    QCOMPARE(g_cacheWrites > 0, written);
    QCOMPARE(m_imageSpy->count(), 0);
    checkLists(domestic, overseas, blocked.isEmpty());
    // An emptied cache is three 64-bit counts of zero, for the domestic ids, the overseas ids and
    // the picture map: 3 * 8 = 24 bytes.
    if (cleared)
        QCOMPARE(readFile(carouselCachePath()), QByteArray(24, '\0'));

    // What was kept is offered again by the next answer, without downloads.
    if (status != 200 && !cleared) {
        m_server.clearRequests();
        QVERIFY(fetch(startPage(stored)));
        QCOMPARE(pictureRequests(), QStringList());
        QCOMPARE(pictureFiles(), files);
        // The spy needs no clearing: these rows expected no signal above either, so its count is
        // still 0 if nothing was announced.
        QCOMPARE(m_dataSpy->count(), 0);
    }
}

void TestCarouselImages::missingPictureFetchedAgain()
{
    const QString route = QStringLiteral("/static/pics/missing.png");
    m_server.setRoute("GET", route, LocalHttpServer::Reply::failing(404));
    const int errors = logged(QStringLiteral("download carousel image error"));
    QVERIFY(fetch(startPage(QStringLiteral("A=missing.png|"))));
    QCOMPARE(logged(QStringLiteral("download carousel image error")), errors + 1);
    QCOMPARE(m_imageSpy->count(), 0);
    const QString path = m_manager->getImageLocalPath(QStringLiteral("A"));
    QVERIFY(!path.isEmpty());
    // The failed record stays listed and has a path, but no file is left there, not even an empty
    // one. The next round depends on this to notice that the picture is missing.
    QVERIFY(!QFile::exists(path));

    // The same lists again: nothing changed, but the picture is still missing.
    m_server.setRoute("GET", route, LocalHttpServer::Reply::file("picture missing.png"));
    m_dataSpy->clear();
    g_cacheWrites = 0;
    QVERIFY(fetch(startPage(QStringLiteral("A=missing.png|"))));
    // One request was the 404 and one the repeat. The count covers this test alone, because init()
    // cleared the request list.
    QCOMPARE(m_server.requestsTo(route).size(), 2);
    QCOMPARE(m_imageSpy->count(), 1);
    QCOMPARE(m_imageSpy->first().at(0).toString(), QStringLiteral("A"));
    QCOMPARE(readFile(path), QByteArray("picture missing.png"));
    // Equal lists send no list signal and write no cache, even though a picture was fetched. Only
    // the picture signal tells of it.
    QCOMPARE(m_dataSpy->count(), 0);
    QCOMPARE(g_cacheWrites.load(), 0);

    // Once it is there, it is not fetched again.
    QVERIFY(fetch(startPage(QStringLiteral("A=missing.png|"))));
    QCOMPARE(m_server.requestsTo(route).size(), 2);
}

// The bytes follow the cache layout: two id lists, then the picture map, each led by a 64-bit
// count. The last three columns give what remains in the result after loading, since a failed load
// still leaves the parts read before the damage.
void TestCarouselImages::damagedCaches_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QStringList>("domestic");
    QTest::addColumn<QStringList>("overseas");
    QTest::addColumn<QStringList>("records");

    const QString archive = QStringLiteral("catch cereal exception: ");
    const QStringList none;
    const QByteArray lists = idList({"A"}) + idList({"B"});
    // One over the accepted count. It is refused before an entry is read, so even the complete
    // record of A that follows is not kept.
    QTest::newRow("map count 100001") << lists + u64(100001) + pictureEntry("A", "pics/a.png") << false
                                      << "catch std exception (corrupted data file): data is too big"
                                      << QStringList{"A"} << QStringList{"B"} << none;
    // The largest accepted count. Reading starts, A is taken, and the data ends at the second
    // entry: the load fails but A remains.
    QTest::newRow("map count 100000, cut") << lists + u64(100000) + pictureEntry("A", "pics/a.png") << false
                                           << archive << QStringList{"A"} << QStringList{"B"}
                                           << QStringList{"A"};
    // The key takes 9 bytes and the two times 16, so 30 bytes end 5 bytes into the next length.
    // The record is incomplete and A is not added.
    QTest::newRow("cut record") << lists + u64(1) + pictureEntry("A", "pics/a.png").left(30) << false << archive
                                << QStringList{"A"} << QStringList{"B"} << none;
    // The second list promises two ids. B is complete, the next one claims 5 bytes and has 1, so B
    // is kept and the broken id dropped.
    QTest::newRow("cut second list") << idList({"A"}) + u64(2) + str("B") + u64(5) + "x" << false << archive
                                     << QStringList{"A"}
                                     << QStringList{"B"} << none;
    // A length of 2^62 bytes with 3 bytes following must end as a read error, not as an attempt to
    // reserve that much memory.
    QTest::newRow("huge string size") << u64(1) + u64(quint64(1) << 62) + "abc" << false << archive << none << none
                                      << none;
    // Unlike in the cut list above, nothing is kept here, not even the complete "a" after the
    // impossible count.
    QTest::newRow("huge list size") << u64(quint64(1) << 40) + str("a") << false << archive << none << none
                                    << none;
    QTest::newRow("huge string in a record")
        << lists + u64(1) + str("A") + u64(1) + u64(2) + u64(quint64(1) << 62) + "x" << false << archive
        << QStringList{"A"} << QStringList{"B"} << none;
    // Refused ids are no damage: loading returns true and drops just those entries. "\xe5\x9b" is
    // the start of a three-byte UTF-8 character without its last byte. "carouseldata" with the
    // suffix of x.data would name the cache file itself.
    QTest::newRow("ids that name no file of the folder")
        << idList({"../x", "A", "..\\x", "图片1", "\xe5\x9b"}) + idList({"C:x", "a:b"}) + u64(5)
               + pictureEntry("..\\x", "pics/x.png") + pictureEntry("carouseldata", "pics/x.data")
               + pictureEntry("A", "pics/a.png") + pictureEntry(QByteArray(65, 'a'), "pics/a.png")
               + pictureEntry("图片1", "pics/t.png")
        << true << "carousel image id refused" << QStringList{"A", QString::fromUtf8("图片1")} << none
        << QStringList{"A", QString::fromUtf8("图片1")};
}

void TestCarouselImages::damagedCaches()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, warning);
    QFETCH(QStringList, domestic);
    QFETCH(QStringList, overseas);
    QFETCH(QStringList, records);

    const int warnings = logged(warning);
    CarouselImageManager::CacheData data;
    QCOMPARE(CarouselImageManager::loadCacheData(bytes, data), ok);
    // More than before, not exactly one more, since a file with several refused ids can log the
    // warning several times.
    QVERIFY(logged(warning) > warnings);
    QCOMPARE(texts(data.idLists[0]), domestic);
    QCOMPARE(texts(data.idLists[1]), overseas);
    QStringList keys;
    for (const auto& entry : data.images)
        keys << QString::fromStdString(entry.first);
    keys.sort();
    QCOMPARE(keys, records);
}

// An id in this table must not contain a comma, bar, hash or equals sign, because records() and
// startPage() split the layout at them.
void TestCarouselImages::pathSafety_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("picture");

    QTest::newRow("../") << "../evil" << "e.png";
    QTest::newRow("..\\") << "..\\evil" << "e.png";
    QTest::newRow("drive") << "C:evil" << "e.png";
    QTest::newRow("colon") << "a:b" << "e.png";
    QTest::newRow("slash") << "/tmp/evil" << "e.png";
    QTest::newRow("too long") << QString(65, QLatin1Char('a')) << "e.png";
    // Id and suffix together give carouseldata.data, so a picture saved under this id would
    // overwrite the cache. The x.data address exists to supply that suffix.
    QTest::newRow("the cache's own name") << "carouseldata" << "x.data";
    // On a file system that ignores case this is the same file as the cache.
    QTest::newRow("the cache's name, other case") << "CarouselData" << "x.data";
    QTest::newRow("ideographic full stop") << QString::fromUtf8("图片。png") << "e.png";
    QTest::newRow("no-break space") << QString::fromUtf8("a\u00A0b") << "e.png";
    // U+202E makes the letters after it display in reverse, so "gnp" would be shown as "png" and
    // the visible name would differ from the real one.
    QTest::newRow("right-to-left override") << QString::fromUtf8("a\u202Egnp") << "e.png";
    // The character takes three bytes in UTF-8, so 22 of them make 66 bytes. The limit is on
    // bytes, and 22 letters are already too many.
    QTest::newRow("65 bytes in 22 letters") << QString(22, QChar(0x56FE)) << "e.png";
    // The long s, U+017F, becomes an ordinary S in upper case, so a comparison that ignores case
    // in the Unicode way can match the cache's name.
    QTest::newRow("the cache's name with a long s") << QString::fromUtf8("carou\u017Feldata") << "x.data";
}

void TestCarouselImages::pathSafety()
{
    QFETCH(QString, id);
    QFETCH(QString, picture);

    const QString product = ZolBaseUtils::productDataFolder();
    // The picture folder lies directly in the product folder, so "../evil" would land there. The
    // parent is listed too, to catch anything written one level higher.
    const QStringList productBefore = entries(product);
    const QStringList parentBefore = entries(QFileInfo(product).absolutePath());
    const int refused = logged(QStringLiteral("carousel image id refused"));

    // The bad id stands first in one list and last in the other, each time beside A, which shows
    // that refusing a record neither stops the list nor harms its neighbour.
    QVERIFY(fetch(startPage(id + QLatin1Char('=') + picture + QStringLiteral(",A=a.png|A=a.png,") + id
                            + QLatin1Char('=') + picture)));
    // At least two more, one for each list that names the id.
    QVERIFY(logged(QStringLiteral("carousel image id refused")) >= refused + 2);
    QCOMPARE(m_manager->getImageLocalPath(id), QString());
    checkLists({"A"}, {"A"});
    // A's record is made by one list and replaced by the other: two downloads.
    QCOMPARE(pictureRequests(), (QStringList{"a.png", "a.png"}));
    QCOMPARE(pictureFiles(), QStringList{"A.png"});
    QCOMPARE(entries(product), productBefore);
    QCOMPARE(entries(QFileInfo(product).absolutePath()), parentBefore);
    CarouselImageManager::CacheData cached;
    QVERIFY(CarouselImageManager::loadCacheData(readFile(carouselCachePath()), cached));
    // The refused id must be missing from the file as well, or it would come back with the next
    // load.
    QCOMPARE(texts(cached.idLists[0]), QStringList{"A"});

    // A network failure afterwards deletes only what the lists named.
    QVERIFY(fetch(QByteArray(), 404));
    QCOMPARE(pictureFiles(), QStringList());
    QCOMPARE(entries(product), productBefore);
    QCOMPARE(readFile(carouselCachePath()), QByteArray(24, '\0'));
}

void TestCarouselImages::nodeChangeDuringDownload()
{
    const QString route = QStringLiteral("/static/pics/slow.png");
    m_server.setRoute("GET", route, LocalHttpServer::Reply::file("picture slow.png").withDelay(1500));
    // Does not wait for the picture: the 1500 ms delay is the time in which the node is changed.
    QVERIFY(fetch(startPage(QStringLiteral("A=slow.png|")), 200, false));
    // The request must have reached the first server before the change. Otherwise the test could
    // pass without a download being under way.
    QVERIFY(QTest::qWaitFor([&] { return m_server.requestsTo(route).size() == 1; }, 30000));

    LocalHttpServer other;
    QVERIFY(localnode::chooseLocalNode(m_engine, other));
    // Proves that the engine really uses the other address now, so the picture that arrives below
    // can only come from the download already running.
    QVERIFY(m_engine->cdnStaticUrl() != m_server.url(QStringLiteral("/static")));
    QVERIFY(QTest::qWaitFor([&] { return m_manager->findChildren<FileDownloader*>().isEmpty(); }, 30000));

    QCOMPARE(m_imageSpy->count(), 1);
    QCOMPARE(m_imageSpy->first().at(0).toString(), QStringLiteral("A"));
    QCOMPARE(pictureFiles(), QStringList{"A.png"});
    QCOMPARE(readFile(m_manager->getImageLocalPath(QStringLiteral("A"))), QByteArray("picture slow.png"));
    // The other server ends with this slot, and the following tests set their routes on m_server,
    // so the engine has to point there again.
    QVERIFY(localnode::chooseLocalNode(m_engine, m_server));
}

void TestCarouselImages::silentNodeTimesOut()
{
    const QString route = QStringLiteral("/static/pics/silent.png");
    m_server.setRoute("GET", route, LocalHttpServer::Reply::hanging());
    // Applies to picture downloads. The lists themselves are answered at once here, so the silent
    // picture alone runs into the limit.
    CarouselImageManager::setDownloadTimeoutMs(300);
    const int errors = logged(QStringLiteral("download carousel image error"));
    const bool ended = fetch(startPage(QStringLiteral("A=silent.png|")));
    // Set back before the check, since a failing QVERIFY would leave the slot and carry the short
    // time-out into the next test.
    CarouselImageManager::setDownloadTimeoutMs(0);
    QVERIFY(ended);
    QCOMPARE(logged(QStringLiteral("download carousel image error")), errors + 1);
    QCOMPARE(m_imageSpy->count(), 0);

    // The node answers again: the next request brings the picture.
    m_server.setRoute("GET", route, LocalHttpServer::Reply::file("picture silent.png"));
    QVERIFY(fetch(startPage(QStringLiteral("A=silent.png|"))));
    QCOMPARE(m_server.requestsTo(route).size(), 2);
    QCOMPARE(readFile(m_manager->getImageLocalPath(QStringLiteral("A"))), QByteArray("picture silent.png"));
}

void TestCarouselImages::boundedReply()
{
    const int limit = CarouselImageManager::kMaxRecordsPerList;
    const int running = CarouselImageManager::kMaxRunningDownloads;
    const int extra = 5;
    // The first pictures never come, so those downloads hold their places
    // until their time-out; every other picture is missing (404).
    for (int i = 0; i < running; ++i)
        m_server.setRoute("GET", QStringLiteral("/static/pics/many%1.png").arg(i), LocalHttpServer::Reply::hanging());
    QStringList layout;
    QStringList ids;
    for (int i = 0; i < limit + extra; ++i) {
        // arg() fills both places of %1 with the same number, so i = 3 gives "M3=many3.png". Each
        // record has its own picture, which lets the order of requests be read from the names.
        layout << QStringLiteral("M%1=many%1.png").arg(i);
        if (i < limit)
            ids << QStringLiteral("M%1").arg(i);
    }
    // The warning must carry the exact numbers: the limit, and the 5 records beyond it that are
    // left out.
    const QString warning = QStringLiteral("carousel records over %1 left out, list: domestic, count: %2")
                                .arg(limit)
                                .arg(extra);
    const int warnings = logged(warning);

    // Long enough that none of the first ones ends before they are looked at.
    CarouselImageManager::setDownloadTimeoutMs(3000);
    // Waits for the lists alone, because the state while downloads are still hanging is what is
    // looked at next.
    QVERIFY(fetch(startPage(layout.join(QLatin1Char(',')) + QLatin1Char('|')), 200, false));
    QCOMPARE(logged(warning), warnings + 1);
    ZolSettings::instance(QString())->setUiLang(QStringLiteral("zh"));
    // The first records up to the limit are taken in their order, and the surplus is cut from the
    // end.
    QCOMPARE(m_manager->getCarouselImageIdList(), ids);

    // The first ones run, the others wait.
    QStringList started;
    // Waiting downloads are child objects too, so isRunning() tells them from the started ones.
    // The names must be the first pictures in list order.
    for (const FileDownloader* downloader : m_manager->findChildren<FileDownloader*>()) {
        if (downloader->isRunning())
            started << downloader->targetUrl().fileName();
    }
    QStringList first;
    for (int i = 0; i < running; ++i)
        first << QStringLiteral("many%1.png").arg(i);
    QCOMPARE(started, first);

    // The hanging downloads give up after their 3 seconds and free their places, and the waiting
    // ones then move up until no downloader is left.
    const bool ended =
        QTest::qWaitFor([&] { return m_manager->findChildren<FileDownloader*>().isEmpty(); }, 120000);
    CarouselImageManager::setDownloadTimeoutMs(0);
    QVERIFY(ended);
    // Each taken record asked once, in list order but for the ones running beside it.
    QStringList asked;
    for (const LocalHttpServer::Request& request : m_server.requests()) {
        if (request.path.startsWith(QLatin1String("/static/pics/many")))
            asked << request.path.mid(int(qstrlen("/static/pics/")));
    }
    // As many requests as taken records. Together with the loop below, which finds each name, this
    // rules out both a repeated picture and a left-out record that was fetched anyway.
    QCOMPARE(asked.size(), limit);
    for (int i = 0; i < limit; ++i) {
        const int at = asked.indexOf(QStringLiteral("many%1.png").arg(i));
        // Downloads that run side by side may reach the server in a slightly different order, so a
        // place may be off by less than the number running. If that were 4, many10.png could stand
        // anywhere from 7 to 13.
        QVERIFY2(at >= 0 && qAbs(at - i) < running, qPrintable(QStringLiteral("many%1.png at %2").arg(i).arg(at)));
    }
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestCarouselImages)
#include "tst_carousel_images.moc"
