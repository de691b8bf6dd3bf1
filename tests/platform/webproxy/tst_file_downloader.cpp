/*
 * Runs FileDownloader against a local HTTP server and checks three things after each transfer: the
 * signals, the file on disk and the requests the server saw. A typical test sets a route, points a
 * downloader at it, records its signals in Events and spins the event loop until ended() holds.
 * Downloads to a file go through a sibling named target + ".part", so most checks look at both
 * names. Whether a broken part survives depends on the URL prefixes given to the constructor and
 * on the validator in the reply. The HTTP server is shared by the tests, so routes and requests
 * are cleared between them.
 */
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "FileDownloadResumePolicy.h"
#include "FileDownloader.h"
#include "LocalHttpServer.h"
#include "SelfSignedCertificate.h"
#include "WebProxyTestSupport.h"

namespace {

// Makes bytes that depend only on their index, so a block written at a wrong offset shows up in a
// comparison. Each run of 26 bytes holds every letter once, and the next run is shifted by one:
// index 0 gives 'a', 1 gives 'h', 26 gives (182 + 1) % 26 = 1, so 'b'. The pattern repeats after
// 676 bytes. A shorter content() is a prefix of a longer one.
QByteArray content(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// A file that is missing, unreadable or empty gives the same empty array, so tests that must tell
// these apart also ask QFile::exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held; its folder must exist already. QVERIFY returns from this helper
// only: a failure is recorded, but the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The downloader's signals in the order they came.
struct Events
{
    QStringList seen;
    QList<int> sslErrors;
    // Stays 0 until an error arrives; a later error overwrites it.
    int errorCode = 0;
    QList<QPair<qint64, qint64>> progress;

    // The lambdas capture this, so the object must stay in place while the downloader can still
    // emit. Connect before startDownload(), or early signals are lost.
    explicit Events(FileDownloader& downloader)
    {
        QObject::connect(&downloader, &FileDownloader::finished, [this] { seen << "finished"; });
        QObject::connect(&downloader, &FileDownloader::error, [this](int code, const QString&) {
            seen << "error";
            errorCode = code;
        });
        QObject::connect(&downloader, &FileDownloader::signalUnexpectedSslError, [this](QList<int> codes) {
            seen << "ssl";
            sslErrors = codes;
        });
        QObject::connect(&downloader, &FileDownloader::progress,
                         [this](qint64 received, qint64 total) { progress.append({received, total}); });
    }
    // "ssl" does not count as an end, because an error follows it. Before a second run seen has to
    // be cleared, or this is true at once and the wait ends too early.
    bool ended() const { return seen.contains("finished") || seen.contains("error"); }
};

// Accepts TLS with a self-signed certificate, which a client must refuse.
class SelfSignedTlsServer : public QTcpServer
{
protected:
    // Takes the raw descriptor itself, since the base class would wrap it in a plain QTcpSocket
    // without TLS. The server is the socket's parent and deletes it at the latest with itself.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Certificate and key have to be in place before startServerEncryption(), which begins the
        // handshake with them.
        socket->setLocalCertificate(QSslCertificate(QByteArray(kSelfSignedCertificate)));
        socket->setPrivateKey(QSslKey(QByteArray(kSelfSignedKey), QSsl::Rsa));
        // The reply waits for the handshake. Its body gives a client that went on despite the
        // certificate something to receive, which the test would then find in downloadedData().
        connect(socket, &QSslSocket::encrypted, socket, [socket] {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
        });
        socket->startServerEncryption();
    }
};

} // namespace

// Qt Test runs the private slots in the order declared here, and calls a _data() slot to fill the
// table for the test of the same name, which then runs once for each row.
class TestFileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void downloadsIntoMemory();
    void partIsKeptOnlyWithAValidator_data();
    void partIsKeptOnlyWithAValidator();
    void keptPartIsRemovedOnRequestOnly();
    void downloadsToAFile();
    void inMemoryLimit_data();
    void inMemoryLimit();
    void interruptedDownloadLeavesNoPartialTarget_data();
    void interruptedDownloadLeavesNoPartialTarget();
    void continuesAPartFromAStaticPrefix();
    void partialReplyOfAnotherFileStartsOver_data();
    void partialReplyOfAnotherFileStartsOver();
    void httpErrorWritesNothing();
    void refusesFileNamesLeavingTheFolder_data();
    void refusesFileNamesLeavingTheFolder();
    void refusesNonHttpAddresses();
    void httpsToAPlainPortFails();
    void certificateErrorsAreNotIgnored();
    void abortEndsSilentlyAndAllowsARestart();
    void destroyingARunningDownloaderRemovesThePart();
    void sizeLimitFollowsTheSetting();
    void secondDownloadToABusyTargetFails();
    void partLockedElsewhereIsLeftAlone();
    void refusesToWriteThroughALink_data();
    void refusesToWriteThroughALink();

private:
    // Lives for the whole run, while m_dir is replaced after each test or row.
    std::unique_ptr<LocalHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileDownloader::initTestCase()
{
    m_server = std::make_unique<LocalHttpServer>();
}

void TestFileDownloader::cleanup()
{
    // Runs after every test function and every data row, so a route or a request count never
    // carries over into the next.
    m_server->clearRoutes();
    m_server->clearRequests();
    // The new folder is made first, then the assignment destroys the old QTemporaryDir, which
    // deletes its folder with all files. The folder is thus there from the second test on; the
    // first, downloadsIntoMemory, needs none.
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestFileDownloader::downloadsIntoMemory()
{
    const QByteArray body = content(100000);
    m_server->setRoute("GET", "/m.bin", LocalHttpServer::Reply::file(body));
    // With no file location set the body is collected in memory.
    FileDownloader downloader(QUrl(m_server->url("/m.bin")));
    Events events(downloader);
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    downloader.startDownload();
    // Checked before the event loop runs again: the downloader counts as running as soon as
    // startDownload() returns.
    QVERIFY(downloader.isRunning());
    QVERIFY(finished.wait(20000));
    // Comparing the whole list also proves that finished came once and that no error or ssl signal
    // came with it.
    QCOMPARE(events.seen, QStringList{"finished"});
    QVERIFY(!downloader.isRunning());
    QCOMPARE(downloader.downloadedData(), body);
    QCOMPARE(downloader.targetUrl(), QUrl(m_server->url("/m.bin")));
    QVERIFY(!events.progress.isEmpty());
    QCOMPARE(events.progress.last(), qMakePair(qint64(body.size()), qint64(body.size())));
}

void TestFileDownloader::downloadsToAFile()
{
    const QByteArray body = content(50000);
    m_server->setRoute("GET", "/f.bin", LocalHttpServer::Reply::file(body));
    // Nothing has created "sub", so the download succeeds only if the downloader makes the missing
    // folder.
    const QString target = m_dir->filePath("sub/f.bin");
    // The set holds the URL prefixes under which a broken part may be continued; empty means that
    // no download here is resumable.
    FileDownloader downloader(nullptr, QSet<QString>());
    downloader.setTargetUrl(QUrl(m_server->url("/f.bin")));
    downloader.setFileLocation(target);
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    downloader.startDownload();
    QVERIFY(finished.wait(20000));
    QCOMPARE(readFile(target), body);
    QVERIFY(!QFile::exists(target + ".part"));
    // A download to a file leaves no copy of the body in memory.
    QVERIFY(downloader.downloadedData().isEmpty());
}

void TestFileDownloader::inMemoryLimit_data()
{
    QTest::addColumn<bool>("toFile");
    QTest::newRow("in memory fails") << false;
    QTest::newRow("to a file passes") << true;
}

// The body of 4096 bytes is four times the limit of 1024. Only the row that keeps it in memory may
// fail; a file target is not bound by this limit.
void TestFileDownloader::inMemoryLimit()
{
    QFETCH(bool, toFile);
    setWebProxySetting("MaxMemoryBodyBytes", 1024);
    const QByteArray body = content(4096);
    m_server->setRoute("GET", "/big.bin", LocalHttpServer::Reply::file(body));
    const QString target = m_dir->filePath("big.bin");
    FileDownloader downloader(QUrl(m_server->url("/big.bin")));
    if (toFile)
        downloader.setFileLocation(target);
    Events events(downloader);
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    // Reset before the checks, because a failing QCOMPARE returns at once and would leave the
    // small limit in force for the tests after it. An invalid QVariant takes the setting back.
    setWebProxySetting("MaxMemoryBodyBytes", QVariant());

    if (toFile) {
        QCOMPARE(events.seen, QStringList{"finished"});
        QCOMPARE(readFile(target), body);
    } else {
        QCOMPARE(events.seen, QStringList{"error"});
        QCOMPARE(events.errorCode, 299);
        QVERIFY(downloader.downloadedData().isEmpty());
    }
}

void TestFileDownloader::interruptedDownloadLeavesNoPartialTarget_data()
{
    // An empty value stands for no file at the target, not for an empty file.
    QTest::addColumn<QByteArray>("earlier");
    QTest::newRow("no earlier file") << QByteArray();
    QTest::newRow("earlier file stays") << QByteArray("the complete old version");
}

void TestFileDownloader::interruptedDownloadLeavesNoPartialTarget()
{
    QFETCH(QByteArray, earlier);
    // The server announces 20000 bytes and closes the connection after 5000, so the client can
    // tell that the body is incomplete.
    m_server->setRoute("GET", "/cut.bin", LocalHttpServer::Reply::file(content(20000)).closingAfter(5000));
    const QString target = m_dir->filePath("cut.bin");
    if (!earlier.isEmpty())
        writeFile(target, earlier);

    FileDownloader downloader(nullptr, QSet<QString>());
    downloader.setTargetUrl(QUrl(m_server->url("/cut.bin")));
    downloader.setFileLocation(target);
    Events events(downloader);
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);

    QCOMPARE(events.seen, QStringList{"error"});
    QCOMPARE(events.errorCode, 2); // QNetworkReply::RemoteHostClosedError
    // Needed beside the content check: readFile() gives an empty array for a missing file too, so
    // a stray empty target would otherwise pass in the first row.
    QCOMPARE(QFile::exists(target), !earlier.isEmpty());
    QCOMPARE(readFile(target), earlier);
    // No prefix was given, so the broken part is deleted rather than kept.
    QVERIFY(!QFile::exists(target + ".part"));
}

void TestFileDownloader::continuesAPartFromAStaticPrefix()
{
    const QByteArray body = content(30000);
    // The one-shot answers the first request only; the route below then serves the second. The
    // same body in both gives the same ETag, which makes the part fit for continuing.
    m_server->addOneShot("GET", "/static/pack.zip", LocalHttpServer::Reply::file(body).closingAfter(12000));
    m_server->setRoute("GET", "/static/pack.zip", LocalHttpServer::Reply::file(body));
    const QString prefix = FileDownloadResumePolicy::normalizeCdnPrefix(m_server->url("/static/"));
    // Normalizing drops the trailing slash, so "/static/" and "/static" name the same prefix.
    QCOMPARE(prefix, m_server->url("/static"));
    const QString target = m_dir->filePath("pack.zip");

    FileDownloader downloader(nullptr, QSet<QString>{prefix});
    downloader.setTargetUrl(QUrl(m_server->url("/static/pack.zip")));
    downloader.setFileLocation(target);
    Events events(downloader);
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    QCOMPARE(events.seen, QStringList{"error"});
    QVERIFY(!QFile::exists(target));
    // The error is reported as usual, but under a resumable prefix the 12000 bytes received stay
    // in the part, while the target does not appear yet.
    QCOMPARE(readFile(target + ".part"), body.left(12000));

    events.seen.clear();
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    QCOMPARE(events.seen, QStringList{"finished"});
    // The part holds bytes 0 to 11999, so the next one wanted is 12000. If-Range carries the ETag
    // of the first reply: a server whose file has changed then sends all of it instead of a range.
    QCOMPARE(m_server->lastRequest().header("range"), QByteArray("bytes=12000-"));
    QCOMPARE(m_server->lastRequest().header("if-range"), LocalHttpServer::etagOf(body));
    QCOMPARE(readFile(target), body);
    QVERIFY(!QFile::exists(target + ".part"));
    // Progress counts the bytes already in the part: it ends at 30000 of 30000, not at the 18000
    // fetched by the second request.
    QCOMPARE(events.progress.last(), qMakePair(qint64(body.size()), qint64(body.size())));
}

void TestFileDownloader::partialReplyOfAnotherFileStartsOver_data()
{
    // What began the part: a 200 with ETag "v1" (or a Last-Modified), 30000
    // bytes. What continues it: a 206 from a server that ignores If-Range.
    QTest::addColumn<bool>("byDate");        // the part began with a Last-Modified, not an ETag
    QTest::addColumn<QByteArray>("header");  // the 206's validator header, "" for none
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("range");   // its Content-Range
    QTest::addColumn<int>("bodyBytes");
    // Both ends of a Content-Range are inclusive: 29999 - 12000 + 1 = 18000 bytes, the bodyBytes
    // of these rows.
    const QByteArray rest = "bytes 12000-29999/30000";
    QTest::newRow("another ETag") << false << QByteArray("ETag") << QByteArray("\"v2\"") << rest << 18000;
    QTest::newRow("no validator") << false << QByteArray() << QByteArray() << rest << 18000;
    QTest::newRow("another Last-Modified")
        << true << QByteArray("Last-Modified") << QByteArray("Sun, 27 Dec 2026 10:00:00 GMT") << rest << 18000;
    // The ETag matches here and in the next two rows, so the range itself must give the mismatch
    // away. Here the total is 40000 where the part began with 30000.
    QTest::newRow("another length") << false << QByteArray("ETag") << QByteArray("\"v1\"")
                                    << QByteArray("bytes 12000-39999/40000") << 28000;
    QTest::newRow("unknown length") << false << QByteArray("ETag") << QByteArray("\"v1\"")
                                    << QByteArray("bytes 12000-29999/*") << 18000;
    // The range starts at the right byte but ends at 19999, which would leave 10000 of the 30000
    // bytes missing.
    QTest::newRow("short of the end") << false << QByteArray("ETag") << QByteArray("\"v1\"")
                                      << QByteArray("bytes 12000-19999/30000") << 8000;
}

// The part is never spliced with another version: the whole file comes anew.
void TestFileDownloader::partialReplyOfAnotherFileStartsOver()
{
    QFETCH(bool, byDate);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, range);
    QFETCH(int, bodyBytes);
    const QByteArray v1 = content(30000);
    QByteArray v2 = content(40000);
    // Flipping bit 0x20 turns 'a' into 'A' and so on. Without it v2 would begin with exactly the
    // bytes of v1, and a file spliced from both could not be told from a whole v2.
    for (char& c : v2)
        c = char(c ^ 0x20);

    LocalHttpServer::Reply first = LocalHttpServer::Reply::text(v1, 200, "application/octet-stream");
    if (byDate)
        first.withHeader("Last-Modified", "Sat, 26 Dec 2026 10:00:00 GMT");
    else
        first.withHeader("ETag", "\"v1\"");
    // The replies are used up in the order added: the cut 200 that leaves the part, then the 206
    // that does not fit, then the route with the whole of v2.
    m_server->addOneShot("GET", "/static/s.bin", first.closingAfter(12000));
    LocalHttpServer::Reply partial =
        LocalHttpServer::Reply::text(v2.mid(12000, bodyBytes), 206, "application/octet-stream")
            .withHeader("Content-Range", range);
    if (!header.isEmpty())
        partial.withHeader(header, value);
    m_server->addOneShot("GET", "/static/s.bin", partial);
    m_server->setRoute("GET", "/static/s.bin",
                       LocalHttpServer::Reply::text(v2, 200, "application/octet-stream").withHeader("ETag", "\"v2\""));

    const QString target = m_dir->filePath("s.bin");
    FileDownloader downloader(nullptr, QSet<QString>{FileDownloadResumePolicy::normalizeCdnPrefix(m_server->url("/static"))});
    downloader.setTargetUrl(QUrl(m_server->url("/static/s.bin")));
    downloader.setFileLocation(target);
    Events events(downloader);
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    QCOMPARE(events.seen, QStringList{"error"});
    QCOMPARE(readFile(target + ".part"), v1.left(12000));

    events.seen.clear();
    // Cleared so that last() below can only come from the second run.
    events.progress.clear();
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    // Dropping the unfit 206 and asking again happens inside one startDownload(): the caller sees
    // a single finished and no error.
    QCOMPARE(events.seen, QStringList{"finished"});
    const QList<LocalHttpServer::Request> sent = m_server->requestsTo("/static/s.bin");
    // One request from the first run and two from the second: the continuation, then the fresh
    // start, which must not ask for a range again.
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(1).header("range"), QByteArray("bytes=12000-"));
    QVERIFY(!sent.at(2).hasHeader("range"));
    QCOMPARE(readFile(target), v2);
    QVERIFY(!QFile::exists(target + ".part"));
    // The total follows the new version, 40000, not the 30000 the part began with.
    QCOMPARE(events.progress.last(), qMakePair(qint64(v2.size()), qint64(v2.size())));
}

void TestFileDownloader::partIsKeptOnlyWithAValidator_data()
{
    QTest::addColumn<QByteArray>("validatorHeader"); // empty: none
    QTest::addColumn<bool>("kept");
    QTest::newRow("ETag") << QByteArray("ETag") << true;
    QTest::newRow("Last-Modified") << QByteArray("Last-Modified") << true;
    // "weak" is a marker the test turns into W/"1", not a header name. HTTP allows If-Range only
    // with a strong ETag, so a weak one cannot vouch that the bytes are the same.
    QTest::newRow("weak ETag only") << QByteArray("weak") << false;
    QTest::newRow("no validator") << QByteArray() << false;
}

void TestFileDownloader::partIsKeptOnlyWithAValidator()
{
    QFETCH(QByteArray, validatorHeader);
    QFETCH(bool, kept);
    const QByteArray body = content(30000);
    LocalHttpServer::Reply reply = LocalHttpServer::Reply::text(body, 200, "application/octet-stream");
    reply.ranges = true;
    if (validatorHeader == "weak")
        reply.withHeader("ETag", "W/\"1\"");
    else if (validatorHeader == "Last-Modified")
        reply.withHeader("Last-Modified", "Sat, 26 Dec 2026 10:00:00 GMT");
    else if (!validatorHeader.isEmpty())
        reply.withHeader("ETag", "\"v1\"");
    // Cuts a copy, because the uncut reply is still needed for the route on the next line.
    m_server->addOneShot("GET", "/static/v.bin", LocalHttpServer::Reply(reply).closingAfter(8000));
    m_server->setRoute("GET", "/static/v.bin", reply);
    const QString target = m_dir->filePath("v.bin");
    writeFile(target, "earlier");
    FileDownloader downloader(nullptr, QSet<QString>{FileDownloadResumePolicy::normalizeCdnPrefix(m_server->url("/static"))});
    downloader.setTargetUrl(QUrl(m_server->url("/static/v.bin")));
    downloader.setFileLocation(target);
    Events events(downloader);
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    // The prefix is the same in every row, so the validator alone decides whether the part stays.
    QCOMPARE(QFile::exists(target + ".part"), kept);

    if (kept) {
        // The continuation names what began the part.
        events.seen.clear();
        downloader.startDownload();
        QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
        QCOMPARE(events.seen, QStringList{"finished"});
        QCOMPARE(m_server->lastRequest().header("range"), QByteArray("bytes=8000-"));
        // Only its presence is checked, since it holds an ETag in one row and a date in the other.
        QVERIFY(!m_server->lastRequest().header("if-range").isEmpty());
        // The continued download replaces the "earlier" file that stood at the target.
        QCOMPARE(readFile(target), body);
    }
}

void TestFileDownloader::keptPartIsRemovedOnRequestOnly()
{
    m_server->setRoute("GET", "/static/k.bin", LocalHttpServer::Reply::file(content(30000)).closingAfter(6000));
    const QString target = m_dir->filePath("k.bin");
    writeFile(target, "earlier");
    // Looks like a kept part by its name alone. removeKeptPart() must return false and leave it,
    // because no transfer recorded it; the content is checked again further down.
    const QString other = m_dir->filePath("own.bin");
    writeFile(other + ".part", "the user's own file");
    QVERIFY(!FileDownloader::removeKeptPart(other)); // not kept by a transfer

    FileDownloader downloader(nullptr, QSet<QString>{FileDownloadResumePolicy::normalizeCdnPrefix(m_server->url("/static"))});
    downloader.setTargetUrl(QUrl(m_server->url("/static/k.bin")));
    downloader.setFileLocation(target);
    Events events(downloader);
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    QCOMPARE(readFile(target + ".part").size(), 6000);
    // Takes the target's name, not the part's, and returns true only when it removed a kept part.
    // The file at the target itself is untouched.
    QVERIFY(FileDownloader::removeKeptPart(target));
    QVERIFY(!QFile::exists(target + ".part"));
    QCOMPARE(readFile(target), QByteArray("earlier"));
    QCOMPARE(readFile(other + ".part"), QByteArray("the user's own file"));
    // A second call finds nothing left and says so.
    QVERIFY(!FileDownloader::removeKeptPart(target));
}

void TestFileDownloader::httpErrorWritesNothing()
{
    m_server->setRoute("GET", "/missing.bin", LocalHttpServer::Reply::failing(404));
    const QString target = m_dir->filePath("missing.bin");
    FileDownloader downloader(QUrl(m_server->url("/missing.bin")));
    downloader.setFileLocation(target);
    Events events(downloader);
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    QCOMPARE(events.seen, QStringList{"error"});
    QCOMPARE(events.errorCode, 203); // QNetworkReply::ContentNotFoundError
    // The body of an error reply must not end up in the target, nor leave a part behind.
    QVERIFY(!QFile::exists(target));
    QVERIFY(!QFile::exists(target + ".part"));
}

void TestFileDownloader::refusesFileNamesLeavingTheFolder_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("mustNotExist");
    // Resolves to a file one level above the test's folder. Both columns are relative to that
    // folder.
    QTest::newRow("parent folder") << "inner/../../escape.bin" << "../escape.bin";
    // For this row and the next the folder "inner" is what must not appear: the name has to be
    // refused before missing folders are created.
    QTest::newRow("name is ..") << "inner/.." << "inner";
    QTest::newRow("no file name") << "inner/" << "inner";
    // On Unix a backslash is an ordinary character in a name, so an accepted download would create
    // one file with this literal name.
    QTest::newRow("backslash parent") << "inner\\..\\escape.bin" << "inner\\..\\escape.bin";
}

void TestFileDownloader::refusesFileNamesLeavingTheFolder()
{
    QFETCH(QString, relative);
    QFETCH(QString, mustNotExist);
    m_server->setRoute("GET", "/x.bin", LocalHttpServer::Reply::file("payload"));
    FileDownloader downloader(QUrl(m_server->url("/x.bin")));
    downloader.setFileLocation(m_dir->path() + "/" + relative);
    Events events(downloader);
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    QCOMPARE(events.seen, QStringList{"error"});
    QCOMPARE(events.errorCode, int(FileDownloader::RefusedFileNameError));
    // The name is judged before anything is sent, so the server sees no request at all.
    QCOMPARE(m_server->requestCount(), 0);
    QVERIFY(!QFileInfo::exists(m_dir->path() + "/" + mustNotExist));
}

void TestFileDownloader::refusesNonHttpAddresses()
{
    QTemporaryFile local;
    QVERIFY(local.open());
    local.write("local secret");
    // Closing flushes the text but keeps the file on disk until the object is destroyed, so the
    // URL points to a readable file during the test.
    local.close();
    FileDownloader downloader(QUrl::fromLocalFile(local.fileName()));
    Events events(downloader);
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    QCOMPARE(events.seen, QStringList{"error"});
    QCOMPARE(events.errorCode, 301); // QNetworkReply::ProtocolUnknownError
    QVERIFY(downloader.downloadedData().isEmpty());
}

void TestFileDownloader::httpsToAPlainPortFails()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt finds no TLS library (OpenSSL 3 is a dependency)");
    // The server on this port speaks plain HTTP, so the TLS handshake cannot succeed and no
    // certificate is ever seen.
    FileDownloader downloader(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(m_server->port())));
    Events events(downloader);
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    QCOMPARE(events.seen, QStringList({"ssl", "error"}));
    QCOMPARE(events.errorCode, 6);
    // A list of just -1 tells of a failed handshake without any certificate error.
    // certificateErrorsAreNotIgnored checks the opposite case, where real QSslError values come
    // and -1 does not.
    QCOMPARE(events.sslErrors, QList<int>{-1});
}

void TestFileDownloader::certificateErrorsAreNotIgnored()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt finds no TLS library (OpenSSL 3 is a dependency)");
    SelfSignedTlsServer tls;
    // Port 0 lets the system pick a free one, which serverPort() then reports.
    QVERIFY(tls.listen(QHostAddress::LocalHost, 0));
    FileDownloader downloader(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(tls.serverPort())));
    Events events(downloader);
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    QCOMPARE(events.seen, QStringList({"ssl", "error"}));
    QCOMPARE(events.errorCode, 6);
    QVERIFY(events.sslErrors.contains(int(QSslError::SelfSignedCertificate)));
    QVERIFY(!events.sslErrors.contains(-1));
    QVERIFY(downloader.downloadedData().isEmpty());
}

void TestFileDownloader::abortEndsSilentlyAndAllowsARestart()
{
    m_server->addOneShot("GET", "/a.bin", LocalHttpServer::Reply::hanging());
    m_server->setRoute("GET", "/a.bin", LocalHttpServer::Reply::file("second"));
    const QString target = m_dir->filePath("a.bin");
    FileDownloader downloader(QUrl(m_server->url("/a.bin")));
    downloader.setFileLocation(target);
    Events events(downloader);
    downloader.startDownload();
    // Waits until the request has reached the server, so that the abort hits a transfer under way
    // and uses up the hanging one-shot; otherwise the restart could get it.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(), 1, 20000);
    downloader.abortDownload();
    QVERIFY(!downloader.isRunning());

    // Restarts without returning to the event loop, so anything left over from the aborted
    // transfer would arrive during the second one.
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    // Gives signals still queued a chance to arrive before the list is compared. The single
    // "finished" then shows that abortDownload() added nothing.
    QCoreApplication::processEvents();
    QCOMPARE(events.seen, QStringList{"finished"});
    QCOMPARE(readFile(target), QByteArray("second"));
}

void TestFileDownloader::destroyingARunningDownloaderRemovesThePart()
{
    m_server->setRoute("GET", "/h.bin", LocalHttpServer::Reply::hanging());
    const QString target = m_dir->filePath("h.bin");
    // On the heap, so that the test can destroy it in the middle of the transfer.
    auto* downloader = new FileDownloader(QUrl(m_server->url("/h.bin")));
    downloader->setFileLocation(target);
    downloader->startDownload();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(), 1, 20000);
    // The part exists from the start of the transfer, before any of the body has come.
    QVERIFY(QFile::exists(target + ".part"));
    delete downloader;
    // Polls rather than checks once, which allows the removal to finish shortly after the
    // destructor has returned.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(target + ".part"), 20000);
    QVERIFY(!QFile::exists(target));
}

void TestFileDownloader::sizeLimitFollowsTheSetting()
{
    QVERIFY(FileDownloader::downloadingWholeFileSizeNotOverLimit());
    // With a limit of 0 the check fails, and taking the setting back makes it pass again: the
    // value is read at each call, not once.
    setWebProxySetting("DownloadingSizeLimit", 0);
    QVERIFY(!FileDownloader::downloadingWholeFileSizeNotOverLimit());
    setWebProxySetting("DownloadingSizeLimit", QVariant());
    QVERIFY(FileDownloader::downloadingWholeFileSizeNotOverLimit());
}

void TestFileDownloader::secondDownloadToABusyTargetFails()
{
    const QByteArray body = content(30000);
    m_server->setRoute("GET", "/static/first.bin", LocalHttpServer::Reply::hanging());
    m_server->setRoute("GET", "/static/second.bin", LocalHttpServer::Reply::file(body));
    const QString prefix = FileDownloadResumePolicy::normalizeCdnPrefix(m_server->url("/static"));
    const QString target = m_dir->filePath("shared.bin");
    // Under a resumable prefix, yet with no record of which reply it came from, so it cannot be
    // continued.
    writeFile(target + ".part", "earlier part of the first");

    FileDownloader first(nullptr, QSet<QString>{prefix});
    first.setTargetUrl(QUrl(m_server->url("/static/first.bin")));
    first.setFileLocation(target);
    Events firstEvents(first);
    first.startDownload();
    // The first must hold the part before the second tries for it.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(), 1, 20000);

    FileDownloader second(nullptr, QSet<QString>{prefix});
    second.setTargetUrl(QUrl(m_server->url("/static/second.bin")));
    second.setFileLocation(target);
    Events secondEvents(second);
    second.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(secondEvents.ended(), 20000);
    QCOMPARE(secondEvents.seen, QStringList{"error"});
    QCOMPARE(secondEvents.errorCode, int(FileDownloader::TargetInUseError));
    // Still the one request of the first: the second is turned away before it contacts the server.
    QCOMPARE(m_server->requestCount(), 1);
    QVERIFY(!QFile::exists(target));
    // The first started the part afresh (nothing tells what began it); the second wrote nothing.
    QCOMPARE(readFile(target + ".part"), QByteArray());
    QVERIFY(first.isRunning());

    // Once the first has ended the target is free again.
    first.abortDownload();
    secondEvents.seen.clear();
    second.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(secondEvents.ended(), 20000);
    QCOMPARE(secondEvents.seen, QStringList{"finished"});
    QCOMPARE(readFile(target), body);
    // The first was aborted, not failed, so it must have stayed silent to the end.
    QVERIFY(firstEvents.seen.isEmpty());
}

void TestFileDownloader::partLockedElsewhereIsLeftAlone()
{
    // A transfer of another process holds the part's lock.
    m_server->setRoute("GET", "/p.bin", LocalHttpServer::Reply::file(content(1000)));
    const QString target = m_dir->filePath("p.bin");
    writeFile(target + ".part", "another process writes this");
    // The lock taken below belongs to this open file description, so a separate open of the same
    // file conflicts with it even within one process. That lets the test play the other process
    // itself.
    const int fd = ::open(QFile::encodeName(target + ".part").constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);

    FileDownloader downloader(QUrl(m_server->url("/p.bin")));
    downloader.setFileLocation(target);
    Events events(downloader);
    downloader.startDownload();
    // The descriptor stays open until the attempt has ended, since closing it releases the lock.
    // It is closed before the checks, which may return early.
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    ::close(fd);
    QCOMPARE(events.seen, QStringList{"error"});
    QCOMPARE(events.errorCode, int(FileDownloader::TargetInUseError));
    // Opening the part must not truncate it before the lock is won, or the other writer's data
    // would be gone.
    QCOMPARE(readFile(target + ".part"), QByteArray("another process writes this"));
    QVERIFY(!QFile::exists(target));
}

void TestFileDownloader::refusesToWriteThroughALink_data()
{
    QTest::addColumn<QString>("linkSuffix"); // the name that is a link: target or part
    QTest::addColumn<bool>("resumable");
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<bool>("hard"); // a second name of the victim, not a symbolic link
    QTest::newRow("part") << ".part" << false << false << false;
    QTest::newRow("part of a resumable download") << ".part" << true << false << false;
    QTest::newRow("dangling part") << ".part" << false << true << false;
    // The empty suffix makes the target itself the link.
    QTest::newRow("target") << "" << false << false << false;
    QTest::newRow("hard-linked part") << ".part" << false << false << true;
    QTest::newRow("hard-linked part of a resumable download") << ".part" << true << false << true;
}

void TestFileDownloader::refusesToWriteThroughALink()
{
    QFETCH(QString, linkSuffix);
    QFETCH(bool, resumable);
    QFETCH(bool, dangling);
    QFETCH(bool, hard);
    m_server->setRoute("GET", "/static/l.bin", LocalHttpServer::Reply::file(content(5000)));
    const QString victim = m_dir->filePath("victim.txt");
    // In the dangling row the victim is never created, so the link leads nowhere; writing through
    // it would bring the file into being.
    if (!dangling)
        writeFile(victim, "must stay");
    const QString target = m_dir->filePath("l.bin");
    const QString link = target + linkSuffix;
    // A hard link is a second name of the same file and does not show as a link by its type, so it
    // needs a case of its own beside the symbolic link.
    if (hard)
        QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()), 0);
    else
        QVERIFY(QFile::link(victim, link));

    QSet<QString> prefixes;
    if (resumable)
        prefixes << FileDownloadResumePolicy::normalizeCdnPrefix(m_server->url("/static"));
    FileDownloader downloader(nullptr, prefixes);
    downloader.setTargetUrl(QUrl(m_server->url("/static/l.bin")));
    downloader.setFileLocation(target);
    Events events(downloader);
    downloader.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
    QCOMPARE(events.seen, QStringList{"error"});
    // Hard links are reported with the same code as symbolic ones, and in all rows before a
    // request is sent.
    QCOMPARE(events.errorCode, int(FileDownloader::SymbolicLinkError));
    QCOMPARE(m_server->requestCount(), 0);
    if (hard) {
        QCOMPARE(readFile(link), QByteArray("must stay"));
    } else {
        // The link must also survive as it was: neither replaced by a regular file nor pointed
        // elsewhere.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), victim);
    }
    QCOMPARE(QFileInfo::exists(victim), !dangling);
    if (!dangling)
        QCOMPARE(readFile(victim), QByteArray("must stay"));
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too, to be
    // sure that nothing at all stands at the target.
    if (!linkSuffix.isEmpty())
        QVERIFY(!QFileInfo(target).exists() && !QFileInfo(target).isSymLink());
}

// Starts a QCoreApplication, enough for the event loop without any display. The moc file is
// included because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestFileDownloader)
#include "tst_file_downloader.moc"
