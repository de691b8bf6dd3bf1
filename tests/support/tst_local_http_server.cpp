/*
 * Tests LocalHttpServer over real TCP connections by sending raw request bytes and comparing the
 * answers with the replies set up for each route. Simple cases go through request(), which opens a
 * connection, sends the bytes and hands over to readResponse(). Tests that need several answers
 * from one connection, or must see it close, hold their own QTcpSocket. The client side blocks in
 * the waitFor calls and runs no event loop, so the server has to work on another thread. Each test
 * builds its own server, so routes and counts do not carry over.
 */
#include <QTcpSocket>
#include <QtTest>

#include "LocalHttpServer.h"

namespace {

struct RawResponse
{
    // Stays 0 when the status line has no readable number, which matches none of the expected
    // codes.
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

// Reads one response from a socket whose peer runs on another thread.
bool readResponse(QTcpSocket& socket, RawResponse* response, QByteArray* buffer)
{
    // The buffer belongs to the caller because one read can bring in bytes of the next response.
    // Pass the same buffer to every call on a connection, or those bytes are lost.
    int headerEnd = -1;
    while ((headerEnd = buffer->indexOf("\r\n\r\n")) < 0) {
        if (!socket.waitForReadyRead(5000))
            return false;
        *buffer += socket.readAll();
    }
    // Lines end in CRLF, so splitting at the line feed leaves a carriage return that trimmed()
    // removes from header values. For "HTTP/1.1 200 OK" the second word gives 200.
    const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
    response->status = lines.value(0).split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        response->headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Without a Content-Length the length is 0 and the body stays empty, so replies that end by
    // closing need their own read loop.
    const int length = response->headers.value("content-length").toInt();
    while (buffer->size() < headerEnd + 4 + length) {
        // A timeout or a close here still returns true with the shorter body, leaving the caller's
        // comparison to notice it. The limit applies to each wait, not to the whole body.
        if (!socket.waitForReadyRead(5000))
            break;
        *buffer += socket.readAll();
    }
    response->body = buffer->mid(headerEnd + 4, length);
    // Drops just this response, so the buffer then starts with the next one, if any of it has
    // arrived.
    buffer->remove(0, qMin(buffer->size(), headerEnd + 4 + length));
    return true;
}

bool request(quint16 port, const QByteArray& raw, RawResponse* response)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return false;
    // write() only queues the data. The waits in readResponse() send it.
    socket.write(raw);
    QByteArray buffer;
    return readResponse(socket, response, &buffer);
}

} // namespace

class TestLocalHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void recordsAndAnswersRoutes();
    void unknownRouteIs404();
    void oneShotsComeBeforeTheStandingReply();
    void keepsTheConnectionForTheNextRequest();
    void servesByteRanges_data();
    void servesByteRanges();
    void closesMidBody();
    void delayedReplyStillComes();
    void ifRangeOtherThanTheETagServesAll_data();
    void ifRangeOtherThanTheETagServesAll();
    void streamsAGeneratedBody();
    void streamsWithoutALengthUntilClose();
};

void TestLocalHttpServer::recordsAndAnswersRoutes()
{
    LocalHttpServer server;
    server.setRoute("POST", "/api/x", LocalHttpServer::Reply::api(1, QString(), {{"k", 7}}));
    RawResponse response;
    // The form body is 13 bytes long, as announced. Its plus sign decodes to a space and %26 to an
    // ampersand, which gives "a b&c" below.
    QVERIFY(request(server.port(),
                    "POST /api/x?a=1&b=two HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Test: yes\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 13\r\n\r\nname=a+b%26c&",
                    &response));
    QCOMPARE(response.status, 200);
    QCOMPARE(QJsonDocument::fromJson(response.body).object().value("data").toObject().value("k").toInt(), 7);

    QCOMPARE(server.requestCount(), 1);
    const LocalHttpServer::Request recorded = server.lastRequest();
    QCOMPARE(recorded.method, QByteArray("POST"));
    QCOMPARE(recorded.path, QString("/api/x"));
    QCOMPARE(recorded.query.queryItemValue("b"), QString("two"));
    // The name is sent as X-Test and asked for as x-TEST, so the lookup must ignore case.
    QCOMPARE(recorded.header("x-TEST"), QByteArray("yes"));
    QCOMPARE(recorded.form().value("name"), QString("a b&c"));
}

void TestLocalHttpServer::unknownRouteIs404()
{
    LocalHttpServer server;
    server.setRoute("GET", "/known", LocalHttpServer::Reply::text("x"));
    RawResponse response;
    // The path is known, but only for GET: a route matches on method and path together.
    QVERIFY(request(server.port(), "POST /known HTTP/1.1\r\nContent-Length: 0\r\n\r\n", &response));
    QCOMPARE(response.status, 404);
}

void TestLocalHttpServer::oneShotsComeBeforeTheStandingReply()
{
    LocalHttpServer server;
    server.setRoute("GET", "/r", LocalHttpServer::Reply::text("standing"));
    server.addOneShot("GET", "/r", LocalHttpServer::Reply::failing(503));
    server.addOneShot("GET", "/r", LocalHttpServer::Reply::text("second"));
    QStringList seen;
    // Each pass opens a new connection, so the one-shots must be used up in the order added across
    // connections, not per connection.
    for (int i = 0; i < 3; ++i) {
        RawResponse response;
        QVERIFY(request(server.port(), "GET /r HTTP/1.1\r\n\r\n", &response));
        seen << QString::number(response.status) + ":" + QString::fromLatin1(response.body);
    }
    QCOMPARE(seen, QStringList({"503:Service Unavailable", "200:second", "200:standing"}));
}

void TestLocalHttpServer::keepsTheConnectionForTheNextRequest()
{
    LocalHttpServer server;
    server.setRoute("GET", "/a", LocalHttpServer::Reply::text("one"));
    server.setRoute("GET", "/b", LocalHttpServer::Reply::text("two"));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    // Both requests in one write: the second waits for the first answer.
    socket.write("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    QByteArray buffer;
    RawResponse first, second;
    QVERIFY(readResponse(socket, &first, &buffer));
    QVERIFY(readResponse(socket, &second, &buffer));
    QCOMPARE(first.body, QByteArray("one"));
    QCOMPARE(second.body, QByteArray("two"));
    // Shows that the second answer did not come over a new connection.
    QCOMPARE(server.connectionCount(), 1);
}

void TestLocalHttpServer::servesByteRanges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentRange");

    // An empty range means that no Range header is sent.
    QTest::newRow("none") << QByteArray() << 200 << QByteArray("0123456789") << QByteArray();
    QTest::newRow("closed") << QByteArray("bytes=2-5") << 206 << QByteArray("2345") << QByteArray("bytes 2-5/10");
    QTest::newRow("open end") << QByteArray("bytes=7-") << 206 << QByteArray("789") << QByteArray("bytes 7-9/10");
    // The last 3 of 10 bytes start at offset 7, so this equals the open range from 7.
    QTest::newRow("suffix") << QByteArray("bytes=-3") << 206 << QByteArray("789") << QByteArray("bytes 7-9/10");
    // The last valid offset is 9, so an end of 99 is cut to 9.
    QTest::newRow("end past size") << QByteArray("bytes=8-99") << 206 << QByteArray("89")
                                   << QByteArray("bytes 8-9/10");
    // Offset 10 is the first one past the content, so nothing can be served and Content-Range
    // gives only the size.
    QTest::newRow("start past size") << QByteArray("bytes=10-") << 416 << QByteArray() << QByteArray("bytes */10");
    QTest::newRow("multiple ranges serve all") << QByteArray("bytes=0-1,4-5") << 200 << QByteArray("0123456789")
                                               << QByteArray();
}

void TestLocalHttpServer::servesByteRanges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentRange);

    LocalHttpServer server;
    server.setRoute("GET", "/f.bin", LocalHttpServer::Reply::file("0123456789"));
    QByteArray raw = "GET /f.bin HTTP/1.1\r\n";
    if (!range.isEmpty())
        raw += "Range: " + range + "\r\n";
    raw += "\r\n";
    RawResponse response;
    QVERIFY(request(server.port(), raw, &response));
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, body);
    // A missing header reads as an empty array, which is what the rows answered with 200 expect.
    QCOMPARE(response.headers.value("content-range"), contentRange);
}

void TestLocalHttpServer::closesMidBody()
{
    LocalHttpServer server;
    // The header still promises 10 bytes while only 4 are sent.
    server.setRoute("GET", "/cut", LocalHttpServer::Reply::file("0123456789").closingAfter(4));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET /cut HTTP/1.1\r\n\r\n");
    QByteArray received;
    // Reads until the peer closes, since readResponse() would not show whether the connection
    // ended.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        received += socket.readAll();
    // Takes data that arrived together with the close, after which the loop no longer reads.
    received += socket.readAll();
    QVERIFY(received.contains("Content-Length: 10\r\n"));
    QVERIFY(received.endsWith("\r\n\r\n0123"));
    // Tells a real close from a wait that merely timed out.
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
}

void TestLocalHttpServer::delayedReplyStillComes()
{
    LocalHttpServer server;
    server.setRoute("GET", "/slow", LocalHttpServer::Reply::text("late").withDelay(50));
    RawResponse response;
    QVERIFY(request(server.port(), "GET /slow HTTP/1.1\r\n\r\n", &response));
    QCOMPARE(response.body, QByteArray("late"));
}

void TestLocalHttpServer::ifRangeOtherThanTheETagServesAll_data()
{
    QTest::addColumn<QByteArray>("ifRange");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    const QByteArray etag = LocalHttpServer::etagOf("0123456789");
    QTest::newRow("no If-Range") << QByteArray() << 206 << QByteArray("789");
    QTest::newRow("the ETag") << etag << 206 << QByteArray("789");
    QTest::newRow("another ETag") << LocalHttpServer::etagOf("changed") << 200 << QByteArray("0123456789");
    QTest::newRow("a date") << QByteArray("Sat, 26 Dec 2026 10:00:00 GMT") << 200 << QByteArray("0123456789");
}

void TestLocalHttpServer::ifRangeOtherThanTheETagServesAll()
{
    QFETCH(QByteArray, ifRange);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    LocalHttpServer server;
    server.setRoute("GET", "/f.bin", LocalHttpServer::Reply::file("0123456789"));
    // The range is the same in every row, so only If-Range decides between 206 with "789" and 200
    // with everything.
    QByteArray raw = "GET /f.bin HTTP/1.1\r\nRange: bytes=7-\r\n";
    if (!ifRange.isEmpty())
        raw += "If-Range: " + ifRange + "\r\n";
    RawResponse response;
    QVERIFY(request(server.port(), raw + "\r\n", &response));
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, body);
    QCOMPARE(response.headers.value("etag"), LocalHttpServer::etagOf("0123456789"));
}

void TestLocalHttpServer::streamsAGeneratedBody()
{
    LocalHttpServer server;
    // The extra 17 bytes keep the size from being a multiple of a usual block size, so a short
    // last piece is covered too.
    const qint64 size = 3 * 1024 * 1024 + 17;
    server.setRoute("GET", "/big", LocalHttpServer::Reply::streamed(size));
    server.setRoute("GET", "/next", LocalHttpServer::Reply::text("next"));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET /big HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
    QByteArray buffer;
    RawResponse response;
    QVERIFY(readResponse(socket, &response, &buffer));
    QCOMPARE(response.headers.value("content-length").toLongLong(), size);
    QCOMPARE(response.body, LocalHttpServer::streamedContent(0, size));
    // The connection serves the request that waited behind the stream.
    QVERIFY(readResponse(socket, &response, &buffer));
    QCOMPARE(response.body, QByteArray("next"));
}

void TestLocalHttpServer::streamsWithoutALengthUntilClose()
{
    LocalHttpServer server;
    // With false the reply carries no Content-Length, and only the close marks the end of the
    // body.
    server.setRoute("GET", "/big", LocalHttpServer::Reply::streamed(200000, false));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET /big HTTP/1.1\r\n\r\n");
    QByteArray received;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        received += socket.readAll();
    received += socket.readAll();
    const int headerEnd = received.indexOf("\r\n\r\n");
    QVERIFY(headerEnd > 0);
    QVERIFY(!received.left(headerEnd).toLower().contains("content-length"));
    QCOMPARE(received.mid(headerEnd + 4), LocalHttpServer::streamedContent(0, 200000));
    // The content depends on the absolute offset alone: ten bytes made from 1000 equal those cut
    // out of a longer run.
    QCOMPARE(LocalHttpServer::streamedContent(1000, 10), LocalHttpServer::streamedContent(0, 1010).mid(1000));
}

// Runs the tests under a QCoreApplication, without a GUI. The moc include after it is needed
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestLocalHttpServer)
#include "tst_local_http_server.moc"
