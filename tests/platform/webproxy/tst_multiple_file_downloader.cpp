/*
 * Runs a batch downloader against a local HTTP server and checks the signals, counters and files
 * that result. A test queues pairs of URL and target path, announces the end of the list with
 * setNoMoreFiles and calls start, while signal spies record what happens. The server and the
 * target folder are rebuilt before each test, so request counts and files start from nothing.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "LocalHttpServer.h"
#include "MultipleFileDownloader.h"

namespace {

QByteArray readFile(const QString& path)
{
    // A file that cannot be opened reads as empty, so a missing download fails the comparison with
    // its 2048 expected bytes.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestMultipleFileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void downloadsTheWholeBatch();
    void waitsForNoMoreFilesBeforeFinishing();
    void reportsAFailedFileAfterTheOthersAndRetriesIt();
    void refusesAPathLeavingTheFolder();

private:
    std::unique_ptr<LocalHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestMultipleFileDownloader::init()
{
    m_server = std::make_unique<LocalHttpServer>();
    m_dir = std::make_unique<QTemporaryDir>();
    // Each body is its own letter repeated 2048 times, so a file saved under the wrong name is
    // noticed.
    for (const char* name : {"a", "b", "c"})
        m_server->setRoute("GET", QStringLiteral("/batch/%1.txt").arg(name),
                           LocalHttpServer::Reply::file(QByteArray(2048, name[0])));
}

void TestMultipleFileDownloader::downloadsTheWholeBatch()
{
    MultipleFileDownloader batch(1);
    QSignalSpy finished(&batch, &MultipleFileDownloader::sigFinished);
    QSignalSpy failed(&batch, &MultipleFileDownloader::sigError);
    QSignalSpy counts(&batch, &MultipleFileDownloader::sigDownloadingAndToDownloadFileCount);
    QSignalSpy progress(&batch, &MultipleFileDownloader::sigProgress);
    for (const char* name : {"a", "b", "c"})
        batch.appendPayload(m_server->url(QStringLiteral("/batch/%1.txt").arg(name)),
                            m_dir->filePath(QStringLiteral("out/%1.txt").arg(name)));
    QCOMPARE(batch.getDownloadingAndToDownloadFileCount(), 3);
    // The 6 matches the batch total in units of 1024 bytes: 3 * 2048 = 6144 = 6 * 1024, the figure
    // the size and progress checks below expect.
    batch.setNoMoreFiles(6);
    batch.start();

    // wait() notices only signals emitted after it is called, so the batch has to finish through
    // the event loop and not inside start().
    QVERIFY(finished.wait(20000));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 1);
    for (const char* name : {"a", "b", "c"})
        QCOMPARE(readFile(m_dir->filePath(QStringLiteral("out/%1.txt").arg(name))), QByteArray(2048, name[0]));
    QCOMPARE(batch.getDownloadingAndToDownloadFileCount(), 0);
    QCOMPARE(counts.last().at(0).toInt(), 0);
    QCOMPARE(batch.getWholeBytesSize(), qulonglong(6 * 1024));
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(6 * 1024));
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(6 * 1024));
}

void TestMultipleFileDownloader::waitsForNoMoreFilesBeforeFinishing()
{
    MultipleFileDownloader batch(2);
    QSignalSpy finished(&batch, &MultipleFileDownloader::sigFinished);
    QSignalSpy counts(&batch, &MultipleFileDownloader::sigDownloadingAndToDownloadFileCount);
    batch.start();
    batch.appendPayload(m_server->url("/batch/a.txt"), m_dir->filePath("a.txt"));
    batch.appendPayload(m_server->url("/batch/b.txt"), m_dir->filePath("b.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(batch.getDownloadingAndToDownloadFileCount(), 0, 20000);
    // Lets a finish signal that is already queued arrive; otherwise the zero below could merely be
    // too early. An idle batch must stay open until setNoMoreFiles.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);

    batch.appendPayload(m_server->url("/batch/c.txt"), m_dir->filePath("c.txt"));
    // Nothing is announced as the total here, yet the size check below still expects the 6144
    // bytes really served.
    batch.setNoMoreFiles(0);
    QVERIFY(finished.wait(20000));
    QCOMPARE(readFile(m_dir->filePath("c.txt")), QByteArray(2048, 'c'));
    QCOMPARE(batch.getWholeBytesSize(), qulonglong(3 * 2048));
}

void TestMultipleFileDownloader::reportsAFailedFileAfterTheOthersAndRetriesIt()
{
    // Replaces the normal reply for one request, so the first try of b.txt fails and the retry
    // gets the route set in init().
    m_server->addOneShot("GET", "/batch/b.txt", LocalHttpServer::Reply::failing(404));
    MultipleFileDownloader batch(1);
    QSignalSpy finished(&batch, &MultipleFileDownloader::sigFinished);
    QSignalSpy failed(&batch, &MultipleFileDownloader::sigError);
    for (const char* name : {"a", "b", "c"})
        batch.appendPayload(m_server->url(QStringLiteral("/batch/%1.txt").arg(name)),
                            m_dir->filePath(QStringLiteral("%1.txt").arg(name)));
    batch.setNoMoreFiles(6);
    batch.start();

    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.count(), 1);
    // The served 404 reaches the listener as 203 in the first argument; the third names the URL
    // that failed.
    QCOMPARE(failed.first().at(0).toInt(), 203);
    QCOMPARE(failed.first().at(2).toString(), m_server->url("/batch/b.txt"));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(readFile(m_dir->filePath("c.txt")), QByteArray(2048, 'c')); // the others went on
    QVERIFY(!QFile::exists(m_dir->filePath("b.txt")));
    QCOMPARE(batch.failedFileCount(), 1);

    // Moves the failed file back to the queue, which raises the count from 0 to 1. The download
    // itself needs another start().
    batch.retryFailedFiles();
    QCOMPARE(batch.getDownloadingAndToDownloadFileCount(), 1);
    batch.start();
    QVERIFY(finished.wait(20000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(readFile(m_dir->filePath("b.txt")), QByteArray(2048, 'b'));
    // A retry must not fetch finished files again, so a.txt was requested once over both runs.
    QCOMPARE(m_server->requestsTo("/batch/a.txt").size(), 1);
}

void TestMultipleFileDownloader::refusesAPathLeavingTheFolder()
{
    MultipleFileDownloader batch(1);
    QSignalSpy failed(&batch, &MultipleFileDownloader::sigError);
    // "inner/.." leads back to the temporary folder and the second ".." leaves it, so the target
    // would be escape.txt beside that folder. The refusal has to come before any request is sent.
    batch.appendPayload(m_server->url("/batch/a.txt"), m_dir->path() + "/inner/../../escape.txt");
    batch.setNoMoreFiles(2);
    batch.start();
    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.first().at(0).toInt(), 1003);
    QCOMPARE(m_server->requestCount(), 0);
    QVERIFY(!QFileInfo::exists(m_dir->path() + "/../escape.txt"));
}

QTEST_GUILESS_MAIN(TestMultipleFileDownloader)
#include "tst_multiple_file_downloader.moc"
