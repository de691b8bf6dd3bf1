// One download item on the real engine, against a local node: presentation
// helpers, one file end to end, failures and retries (continued only under
// the node's static address and only while the file is unchanged), a stale
// completion after a retry, kept parts after a delete, and folder batches.

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "DownloadTestSupport.h"
#include "FileDownloader.h"
#include "FileSizeLimit.h"
#include "LocalPorts.h"

using namespace downloadtest;

namespace {

enum class Failure { NotFound, Refused, CutEarly, FullDisk, PartIsLink, TooLittleSpace };

} // namespace

Q_DECLARE_METATYPE(Failure)

class TestDownloadItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void humanReadableSize_data();
    void humanReadableSize();
    void suffixToImage_data();
    void suffixToImage();
    void progressReachesWindowAndHub_data();
    void progressReachesWindowAndHub();

    void singleFileEndToEnd_data();
    void singleFileEndToEnd();
    void failureKeepsEarlierFileThenRetryWaits_data();
    void failureKeepsEarlierFileThenRetryWaits();
    void retryContinuesOnlyTheSameStaticFile_data();
    void retryContinuesOnlyTheSameStaticFile();
    void staleCompletionAfterRetryIsIgnored();
    void failedItemLeavesNoPartWhenRemoved_data();
    void failedItemLeavesNoPartWhenRemoved();
    void failedSignedLinkStaysOutOfTheLog_data();
    void failedSignedLinkStaysOutOfTheLog();

    void batchReportsOnlyOnceScheduled();
    void batchRetryFetchesOnlyTheFailedFile();

private:
    // A single-file item for `path` on the server, to `fileName` in the folder.
    FileDownloadObject* singleItem(const QString& url, const QString& fileName, const QString& uuid);
    bool waitForEnd(const ItemRecorder& recorder, int statuses = 1);

    LocalHttpServer* m_server = nullptr;
    QTemporaryDir* m_dir = nullptr;
    HubRecorder* m_hub = nullptr;
    QList<FileDownloadObject*> m_items;
};

void TestDownloadItem::initTestCase()
{
    CapturedLog::install();
    QLocale::setDefault(QLocale::c());
    m_server = new LocalHttpServer;
    QVERIFY(startEngineWithNode(*m_server));
    m_hub = new HubRecorder;
}

void TestDownloadItem::cleanupTestCase()
{
    qDeleteAll(m_items);
    m_items.clear();
    delete m_hub;
    delete m_dir;
    ZolEngine::CoreEngine::release();
    delete m_server;
}

void TestDownloadItem::init()
{
    qDeleteAll(m_items);
    m_items.clear();
    delete m_dir;
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_hub->clear();
    m_server->clearRequests();
}

FileDownloadObject* TestDownloadItem::singleItem(const QString& url, const QString& fileName, const QString& uuid)
{
    auto* item = new FileDownloadObject(FileDownloadObject::SingleFile, QString());
    m_items.append(item);
    item->setDownloadInfo(url, m_dir->filePath(fileName), uuid);
    return item;
}

bool TestDownloadItem::waitForEnd(const ItemRecorder& recorder, int statuses)
{
    return QTest::qWaitFor([&] { return recorder.statuses.size() >= statuses; }, 30000);
}

void TestDownloadItem::humanReadableSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << qint64(-5) << "-5Byte";
    QTest::newRow("zero") << qint64(0) << "0Byte";
    QTest::newRow("1023") << qint64(1023) << "1023Byte";
    QTest::newRow("1024") << qint64(1024) << "1.0KB";
    QTest::newRow("1048575") << qint64(1048575) << "1024.0KB";
    QTest::newRow("1048576") << qint64(1048576) << "1.0MB";
    QTest::newRow("1073741823") << qint64(1073741823) << "1024.0MB";
    QTest::newRow("1073741824") << qint64(1073741824) << "1.0GB";
    QTest::newRow("5 TiB") << (qint64(5) << 40) << "5120.0GB";
}

void TestDownloadItem::humanReadableSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(FileDownloadObject::humanReadableSize(bytes), text);
}

void TestDownloadItem::suffixToImage_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("icon");
    const QString base = QStringLiteral(":/chat/images/chat/");
    const QList<QPair<const char*, const char*>> rows = {
        {"mp4", "file_video"},  {"webm", "file_video"}, {"docx", "file_word"},  {"csv", "file_xls"},
        {"go", "file_txt"},     {"acc", "file_audio"},  {"aac", "file_audio"},  {"pptippt", "file_ppt"},
        {"ippt", "file_default"}, {"zppt", "file_zppt"}, {"PDF", "file_pdf"},   {"Jpeg", "file_image"},
        {"zdlink", "file_zol"}, {"zdb", "file_zdb"},    {"sgf", "file_sgf"},    {"pgn", "file_fen"},
        {"epub", "file_epub"},  {"zdoc", "file_zdoc"},  {"zmp4", "file_zmp4"},  {"zgame", "file_zgame"},
        {"", "file_default"},   {"exe", "file_default"},
    };
    for (const auto& row : rows)
        QTest::newRow(row.first[0] ? row.first : "empty") << row.first << base + row.second + ".svg";
}

void TestDownloadItem::suffixToImage()
{
    QFETCH(QString, suffix);
    QFETCH(QString, icon);
    QCOMPARE(FileDownloadObject::suffixToImage(suffix), icon);
}

void TestDownloadItem::progressReachesWindowAndHub_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("scheduled");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent"); // -1: nothing reported
    QTest::newRow("50 of 200") << false << false << qint64(50) << qint64(200) << 25;
    QTest::newRow("1 of 3") << false << false << qint64(1) << qint64(3) << 33;
    QTest::newRow("all of it") << false << false << qint64(3) << qint64(3) << 100;
    QTest::newRow("total 0") << false << false << qint64(10) << qint64(0) << -1;
    QTest::newRow("unknown total") << false << false << qint64(10) << qint64(-1) << -1;
    QTest::newRow("batch not scheduled") << true << false << qint64(50) << qint64(200) << -1;
    QTest::newRow("batch scheduled") << true << true << qint64(50) << qint64(200) << 25;
}

void TestDownloadItem::progressReachesWindowAndHub()
{
    QFETCH(bool, folder);
    QFETCH(bool, scheduled);
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    const QString uuid = newUuid();
    FileDownloadObject* item = nullptr;
    if (folder) {
        item = new FileDownloadObject(FileDownloadObject::FolderBatch, m_dir->path());
        m_items.append(item);
        item->setDownloadInfo(QString(), QStringLiteral("Folder"), uuid);
        if (scheduled)
            item->setAllFilesInSchedule(1);
    } else {
        item = singleItem(m_server->url("/static/never.bin"), "never.bin", uuid);
    }
    ItemRecorder recorder(item);
    QVERIFY(QMetaObject::invokeMethod(item, "updateDownloadProgress", Q_ARG(qint64, received), Q_ARG(qint64, total)));
    QVERIFY(QMetaObject::invokeMethod(item, "updateDownloadSpeed", Q_ARG(qint64, 100), Q_ARG(qint64, 1000)));
    if (percent < 0) {
        QVERIFY(recorder.progress.isEmpty());
        QVERIFY(m_hub->percentsOf(uuid).isEmpty());
        QCOMPARE(item->getBytesTotal(), qulonglong(0));
    } else {
        QCOMPARE(recorder.progress, (QList<QPair<qlonglong, qlonglong>>{{received, total}}));
        QCOMPARE(m_hub->percentsOf(uuid), QList<int>{percent});
    }
    QCOMPARE(recorder.speeds, folder && !scheduled ? 0 : 1);
}

void TestDownloadItem::singleFileEndToEnd_data()
{
    QTest::addColumn<bool>("withLength");
    QTest::newRow("with length") << true;
    QTest::newRow("without length") << false;
}

void TestDownloadItem::singleFileEndToEnd()
{
    QFETCH(bool, withLength);
    const int size = 300000;
    QByteArray body = LocalHttpServer::streamedContent(0, size);
    const QString path = QStringLiteral("/static/whole-%1.bin").arg(withLength);
    m_server->setRoute("GET", path, withLength ? LocalHttpServer::Reply::file(body)
                                               : LocalHttpServer::Reply::streamed(size, false));
    const QString uuid = newUuid();
    CapturedLog::clear();
    FileDownloadObject* item = singleItem(m_server->url(path), "whole.bin", uuid);
    const auto prefixLines = CapturedLog::containing(QStringLiteral("managed file download static cdns"));
    QCOMPARE(prefixLines.size(), 1);
    QVERIFY(prefixLines.first().message.contains(m_server->url("/static")));
    QCOMPARE(item->absRootDir(), QDir(m_dir->path()).absolutePath());
    QCOMPARE(item->displayName(), QStringLiteral("whole.bin"));
    ItemRecorder recorder(item);
    item->startDownload();
    QCOMPARE(item->downloadStatus(), FileDownloadObject::Downloading);
    QVERIFY(waitForEnd(recorder));

    QCOMPARE(recorder.statuses, (QList<QPair<bool, qulonglong>>{{true, qulonglong(size)}}));
    QCOMPARE(item->downloadStatus(), FileDownloadObject::Finished);
    QCOMPARE(m_hub->statesOf(uuid), (QList<int>{1, 2, 3}));
    QCOMPARE(recorder.counts, QList<int>{0});
    QCOMPARE(item->getDownloadingAndToDownloadFileCount(), 0);
    QCOMPARE(readFile(m_dir->filePath("whole.bin")), body);
    QVERIFY(!QFile::exists(m_dir->filePath("whole.bin.part")));
    QVERIFY(!recorder.progress.isEmpty());
    for (const auto& report : qAsConst(recorder.progress))
        QVERIFY2(report.second > 0 && report.first <= report.second, qPrintable(QString::number(report.second)));
    QCOMPARE(recorder.progress.last(), qMakePair(qlonglong(size), qlonglong(size)));
    for (int percent : m_hub->percentsOf(uuid))
        QVERIFY(percent >= 0 && percent <= 100);
    QCOMPARE(m_hub->percentsOf(uuid).last(), 100);
    QCOMPARE(recorder.finishSignals, 0);
}

// A signed link carries its tokens in user info and query; the failure's
// line names the file without them.
void TestDownloadItem::failedSignedLinkStaysOutOfTheLog_data()
{
    QTest::addColumn<int>("status"); // 0: nothing listens
    QTest::newRow("404") << 404;
    QTest::newRow("403") << 403;
    QTest::newRow("refused connection") << 0;
}

void TestDownloadItem::failedSignedLinkStaysOutOfTheLog()
{
    QFETCH(int, status);
    const QString path = QStringLiteral("/static/signed.bin");
    const int port = status == 0 ? closedPort() : m_server->port();
    if (status != 0)
        m_server->setRoute("GET", path, LocalHttpServer::Reply::failing(status));
    const QString url = QStringLiteral("http://reader:pw-55e1@127.0.0.1:%1%2?auth=tok-3c9d1e&expires=1900000000#frag")
                            .arg(port)
                            .arg(path);
    CapturedLog::clear();
    FileDownloadObject* item = singleItem(url, "signed.bin", newUuid());
    ItemRecorder recorder(item);
    item->startDownload();
    QVERIFY(waitForEnd(recorder));
    QCOMPARE(item->downloadStatus(), FileDownloadObject::Failed);

    const QList<CapturedLine> errors =
        CapturedLog::from(QStringLiteral("plugins/agency/CoreEngine/FileDownloadObject"), QStringLiteral("download error"));
    QCOMPARE(errors.size(), 1);
    for (const CapturedLine& line : CapturedLog::lines()) {
        for (const char* secret : {"pw-55e1", "tok-3c9d1e", "1900000000", "frag"})
            QVERIFY2(!line.message.contains(QLatin1String(secret)), qPrintable(line.message));
    }
    if (status != 0)
        QVERIFY2(errors.first().message.contains(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)),
                 qPrintable(errors.first().message));
}

void TestDownloadItem::failureKeepsEarlierFileThenRetryWaits_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::newRow("404") << Failure::NotFound;
    QTest::newRow("refused connection") << Failure::Refused;
    QTest::newRow("cut early") << Failure::CutEarly;
    QTest::newRow("full disk") << Failure::FullDisk;
    QTest::newRow("part is a link") << Failure::PartIsLink;
    QTest::newRow("too little space") << Failure::TooLittleSpace;
}

void TestDownloadItem::failureKeepsEarlierFileThenRetryWaits()
{
    QFETCH(Failure, failure);
    const QByteArray body = content(2 << 20);
    const QString path = QStringLiteral("/static/failing.bin");
    QString url = m_server->url(path);
    switch (failure) {
    case Failure::NotFound: m_server->setRoute("GET", path, LocalHttpServer::Reply::failing(404)); break;
    case Failure::Refused: url = QStringLiteral("http://127.0.0.1:%1/static/failing.bin").arg(closedPort()); break;
    case Failure::CutEarly: m_server->setRoute("GET", path, LocalHttpServer::Reply::file(body).closingAfter(5000)); break;
    case Failure::TooLittleSpace:
        m_server->setRoute("GET", path, LocalHttpServer::Reply::streamed(qint64(1) << 50));
        break;
    default: m_server->setRoute("GET", path, LocalHttpServer::Reply::file(body)); break;
    }
    const QString target = m_dir->filePath("failing.bin");
    const QByteArray earlier("the complete earlier version");
    QVERIFY(writeFile(target, earlier));
    const QString victim = m_dir->filePath("victim.txt");
    if (failure == Failure::PartIsLink) {
        QVERIFY(writeFile(victim, "must stay"));
        QVERIFY(QFile::link(victim, target + ".part"));
    }

    const QString uuid = newUuid();
    FileDownloadObject* item = singleItem(url, "failing.bin", uuid);
    ItemRecorder recorder(item);
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (failure == Failure::FullDisk) {
            limit = std::make_unique<FileSizeLimit>(256 * 1024);
            QVERIFY(limit->active());
        }
        item->startDownload();
        QVERIFY(waitForEnd(recorder));
    }

    QCOMPARE(recorder.statuses.size(), 1);
    QCOMPARE(recorder.statuses.first().first, false);
    QCOMPARE(item->downloadStatus(), FileDownloadObject::Failed);
    QVERIFY(item->isDownloadFinished());
    QCOMPARE(m_hub->statesOf(uuid), (QList<int>{1, 2, 4}));
    QCOMPARE(recorder.counts, QList<int>{0});
    QCOMPARE(item->getDownloadingAndToDownloadFileCount(), 0);
    QCOMPARE(readFile(target), earlier);
    QCOMPARE(recorder.diskSpace > 0, failure == Failure::TooLittleSpace);
    if (failure == Failure::PartIsLink) {
        QCOMPARE(readFile(victim), QByteArray("must stay"));
        QVERIFY(QFileInfo(target + ".part").isSymLink());
    }

    // A retry resets the item and waits for the list's check.
    recorder.clear();
    const int requests = m_server->requestCount();
    item->retryDownload();
    QCOMPARE(recorder.counts, (QList<int>{1, 1}));
    QCOMPARE(item->downloadStatus(), FileDownloadObject::NotStarted);
    QVERIFY(!item->isDownloadStart());
    QVERIFY(!item->isDownloadFinished());
    QCOMPARE(item->getDownloadingAndToDownloadFileCount(), 1);
    QCOMPARE(m_hub->statesOf(uuid).last(), 1);
    QTest::qWait(100);
    QCOMPARE(m_server->requestCount(), requests);
    QVERIFY(recorder.statuses.isEmpty());
    item->abortDownload(false);
}

void TestDownloadItem::retryContinuesOnlyTheSameStaticFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("changed");
    QTest::newRow("static address continues") << "/static/r.bin" << false;
    QTest::newRow("other address comes whole") << "/other/r.bin" << false;
    QTest::newRow("changed file comes whole") << "/static/c.bin" << true;
}

void TestDownloadItem::retryContinuesOnlyTheSameStaticFile()
{
    QFETCH(QString, path);
    QFETCH(bool, changed);
    const QByteArray first = content(60000);
    const QByteArray second = changed ? content(70000, 5) : first;
    m_server->addOneShot("GET", path, LocalHttpServer::Reply::file(first).closingAfter(12000));
    m_server->setRoute("GET", path, LocalHttpServer::Reply::file(second));
    const QString uuid = newUuid();
    FileDownloadObject* item = singleItem(m_server->url(path), "r.bin", uuid);
    ItemRecorder recorder(item);
    item->startDownload();
    QVERIFY(waitForEnd(recorder));
    QCOMPARE(item->downloadStatus(), FileDownloadObject::Failed);

    item->retryDownload();
    item->startDownload();
    QVERIFY(waitForEnd(recorder, 2));
    QCOMPARE(recorder.statuses.last(), qMakePair(true, qulonglong(second.size())));
    QCOMPARE(readFile(m_dir->filePath("r.bin")), second);
    QVERIFY(!QFile::exists(m_dir->filePath("r.bin.part")));
    const QList<LocalHttpServer::Request> requests = m_server->requestsTo(path);
    QCOMPARE(requests.size(), 2);
    const LocalHttpServer::Request retry = requests.last();
    if (path.startsWith("/static/")) {
        QCOMPARE(retry.header("range"), QByteArray("bytes=12000-"));
        QCOMPARE(retry.header("if-range"), LocalHttpServer::etagOf(first));
    } else {
        QVERIFY(!retry.hasHeader("range"));
    }
    QCOMPARE(m_hub->statesOf(uuid), (QList<int>{1, 2, 4, 1, 2, 3}));
}

void TestDownloadItem::staleCompletionAfterRetryIsIgnored()
{
    m_server->setRoute("GET", "/static/quick.bin", LocalHttpServer::Reply::file(content(1000)));
    m_server->setRoute("GET", "/static/quick-hang.bin", LocalHttpServer::Reply::hanging());
    FileDownloadObject* item = singleItem(m_server->url("/static/quick.bin"), "quick.bin", newUuid());
    ItemRecorder recorder(item);
    item->startDownload();
    // The transfer completes on the network thread while this thread runs no
    // events: its completion is queued here.
    const QString target = m_dir->filePath("quick.bin");
    for (int i = 0; i < 3000 && !QFile::exists(target); ++i)
        QThread::msleep(5);
    QVERIFY(QFile::exists(target));
    QThread::msleep(200);

    item->retryDownload();
    QCoreApplication::processEvents();
    QTest::qWait(200);
    QVERIFY2(recorder.statuses.isEmpty(), "the old transfer reported into the new attempt");
    QCOMPARE(item->downloadStatus(), FileDownloadObject::NotStarted);
    QCOMPARE(item->getDownloadingAndToDownloadFileCount(), 1);
}

void TestDownloadItem::failedItemLeavesNoPartWhenRemoved_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("retried");
    QTest::newRow("deleted") << false << false;
    QTest::newRow("cancelled") << true << false;
    QTest::newRow("deleted after a retry") << false << true;
}

void TestDownloadItem::failedItemLeavesNoPartWhenRemoved()
{
    QFETCH(bool, cancel);
    QFETCH(bool, retried);
    m_server->setRoute("GET", "/static/kept.bin", LocalHttpServer::Reply::file(content(40000)).closingAfter(9000));
    const QString target = m_dir->filePath("kept.bin");
    QVERIFY(writeFile(target, "earlier"));
    FileDownloadObject* item = singleItem(m_server->url("/static/kept.bin"), "kept.bin", newUuid());
    ItemRecorder recorder(item);
    item->startDownload();
    QVERIFY(waitForEnd(recorder));
    QCOMPARE(readFile(target + ".part").size(), 9000); // kept for a retry
    if (retried)
        item->retryDownload();
    if (cancel)
        item->abortDownload(false);
    else
        item->deleteDownloadItem();
    QCOMPARE(recorder.deletes, 1);
    QVERIFY(!QFile::exists(target + ".part"));
    QCOMPARE(readFile(target), QByteArray("earlier"));
}

void TestDownloadItem::batchReportsOnlyOnceScheduled()
{
    const QByteArray one = content(100000, 1);
    const QByteArray two = content(50000, 2);
    m_server->setRoute("GET", "/static/b/one.bin", LocalHttpServer::Reply::file(one));
    m_server->setRoute("GET", "/static/b/two.bin", LocalHttpServer::Reply::file(two));
    const QString uuid = newUuid();
    auto* item = new FileDownloadObject(FileDownloadObject::FolderBatch, m_dir->path());
    m_items.append(item);
    ItemRecorder recorder(item);
    item->addDownloadTaskForMultipleStyle(m_server->url("/static/b/one.bin"), m_dir->filePath("b/one.bin"));
    item->setDownloadInfo(m_server->url("/static/b/one.bin"), QStringLiteral("Folder b"), uuid);
    QCOMPARE(item->displayName(), QStringLiteral("Folder b"));
    item->addDownloadTaskForMultipleStyle(m_server->url("/static/b/two.bin"), m_dir->filePath("b/two.bin"));
    item->startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.counts.isEmpty() && recorder.counts.last() == 0, 30000);
    QCOMPARE(readFile(m_dir->filePath("b/one.bin")), one);
    QCOMPARE(readFile(m_dir->filePath("b/two.bin")), two);
    QVERIFY(recorder.progress.isEmpty());
    QCOMPARE(recorder.speeds, 0);
    QVERIFY(m_hub->percentsOf(uuid).isEmpty());
    QVERIFY(recorder.statuses.isEmpty());

    item->setAllFilesInSchedule(150);
    QVERIFY(waitForEnd(recorder));
    QCOMPARE(recorder.statuses, (QList<QPair<bool, qulonglong>>{{true, qulonglong(150 * 1024)}}));
    QCOMPARE(item->downloadStatus(), FileDownloadObject::Finished);
    QCOMPARE(m_hub->statesOf(uuid).last(), 3);
}

void TestDownloadItem::batchRetryFetchesOnlyTheFailedFile()
{
    const QByteArray one = content(30000, 3);
    const QByteArray two = content(20000, 4);
    m_server->addOneShot("GET", "/static/f/one.bin", LocalHttpServer::Reply::failing(404));
    m_server->setRoute("GET", "/static/f/one.bin", LocalHttpServer::Reply::file(one));
    m_server->setRoute("GET", "/static/f/two.bin", LocalHttpServer::Reply::file(two));
    const QString uuid = newUuid();
    auto* item = new FileDownloadObject(FileDownloadObject::FolderBatch, m_dir->path());
    m_items.append(item);
    ItemRecorder recorder(item);
    item->setDownloadInfo(QString(), QStringLiteral("Folder f"), uuid);
    item->addDownloadTaskForMultipleStyle(m_server->url("/static/f/one.bin"), m_dir->filePath("f/one.bin"));
    item->addDownloadTaskForMultipleStyle(m_server->url("/static/f/two.bin"), m_dir->filePath("f/two.bin"));
    item->setAllFilesInSchedule(0);
    item->startDownload();
    QVERIFY(waitForEnd(recorder));
    QCOMPARE(recorder.statuses.last().first, false);
    QCOMPARE(item->downloadStatus(), FileDownloadObject::Failed);
    QCOMPARE(m_hub->statesOf(uuid).last(), 4);
    QVERIFY(!QFile::exists(m_dir->filePath("f/one.bin")));

    recorder.counts.clear();
    item->retryDownload();
    QCOMPARE(recorder.counts.last(), 1);
    QCOMPARE(item->downloadStatus(), FileDownloadObject::NotStarted);
    item->startDownload();
    QVERIFY(waitForEnd(recorder, 2));
    QCOMPARE(recorder.statuses.last().first, true);
    QCOMPARE(item->downloadStatus(), FileDownloadObject::Finished);
    QCOMPARE(m_server->requestsTo("/static/f/one.bin").size(), 2);
    QCOMPARE(m_server->requestsTo("/static/f/two.bin").size(), 1);
    QCOMPARE(readFile(m_dir->filePath("f/one.bin")), one);
    QCOMPARE(readFile(m_dir->filePath("f/two.bin")), two);
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestDownloadItem)
#include "tst_download_item.moc"
