#include "LocalHttpServer.h"

#include <QCryptographicHash>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace {

using Header = QPair<QByteArray, QByteArray>;

constexpr int kMaxHeaderBytes = 64 * 1024;
// 64 MiB, which also keeps the body length within the int that QByteArray calls below are given.
constexpr qint64 kMaxBodyBytes = qint64(64) << 20;
// A streamed reply is written in chunks of this size while less than
// kStreamAhead bytes wait in the socket.
constexpr qint64 kStreamChunk = 64 * 1024;
constexpr qint64 kStreamAhead = 1024 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Keys look like "GET /a". The method is matched without regard to case, the path exactly and
// without its query.
QString routeKey(const QByteArray& method, const QString& path)
{
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

// Form decoding: "+" is a space, then percent escapes.
QString formDecode(const QByteArray& text)
{
    QByteArray bytes = text;
    // This comes before the percent escapes, so an escaped plus survives: "a%2Bb+c" becomes "a+b
    // c".
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

} // namespace

// Routes and the journal; every access under `lock`.
struct LocalHttpServer::Shared
{
    mutable QMutex lock;
    QHash<QString, Reply> routes;
    // Replies used up one at a time, in the order they were added, before the fixed route applies.
    QHash<QString, QList<Reply>> oneShots;
    QList<Request> requests;
    int connections = 0;

    Reply replyFor(const Request& request)
    {
        QMutexLocker locker(&lock);
        const QString key = routeKey(request.method, request.path);
        auto shots = oneShots.find(key);
        // A used-up list stays in the hash, so finding the key is not enough.
        if (shots != oneShots.end() && !shots->isEmpty())
            return shots->takeFirst();
        const auto route = routes.constFind(key);
        if (route != routes.constEnd())
            return *route;
        return Reply::text("not found", 404);
    }
};

// Lives on the server thread: accepts connections and answers them.
class LocalHttpServer::Worker : public QTcpServer
{
public:
    explicit Worker(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    ~Worker() override
    {
        // Before the members go: a socket's destroyed() reaches m_connections.
        const auto sockets = findChildren<QTcpSocket*>();
        for (QTcpSocket* socket : sockets) {
            socket->disconnect(this);
            delete socket;
        }
    }

protected:
    // Takes the descriptor directly, so QTcpServer's own queue of pending connections is not used.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        {
            QMutexLocker locker(&m_shared->lock);
            ++m_shared->connections;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { parse(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pumpStream(socket); });
        // Deleted later, not here, because the signal may arrive while a method further up the
        // stack still uses the socket.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The pointer serves just as a key here; the socket behind it is already being destroyed.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.remove(socket); });
    }

private:
    struct Connection
    {
        // Received bytes not parsed yet: part of a request, or several requests in a row.
        QByteArray buffer;
        bool busy = false; // a reply is pending (delayed, hanging or streaming)
        qint64 streamNext = 0;
        qint64 streamEnd = -1; // >= 0 while a streamed reply is being written
        bool streamClose = false;
    };

    // Runs when data arrives and again when a pending reply is done. A buffer may hold several
    // requests, so the loop goes on until one is incomplete or a reply keeps the connection busy.
    void parse(QTcpSocket* socket)
    {
        Connection& connection = m_connections[socket];
        connection.buffer += socket->readAll();
        while (!connection.busy) {
            if (!connection.buffer.isEmpty() && (connection.buffer[0] < 'A' || connection.buffer[0] > 'Z')) {
                refuse(socket, 400); // not HTTP (a TLS hello, say)
                return;
            }
            const int headerEnd = connection.buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0) {
                if (connection.buffer.size() > kMaxHeaderBytes)
                    refuse(socket, 431);
                return;
            }
            Request request;
            qint64 length = 0;
            if (!parseHead(connection.buffer.left(headerEnd), &request, &length)) {
                // The cause shows in what parseHead left behind. No method means an unreadable
                // start line, a negative length a transfer coding, and anything else a length that
                // was not accepted.
                refuse(socket, request.method.isEmpty() ? 400 : (length < 0 ? 411 : 413));
                return;
            }
            // Nothing has been removed yet, so the head is simply read again when more data
            // arrives. A head of 100 bytes with a body of 20 needs 124 bytes, 4 of them for the
            // blank line.
            if (connection.buffer.size() < headerEnd + 4 + length)
                return; // the body is still coming
            request.body = connection.buffer.mid(headerEnd + 4, int(length));
            connection.buffer.remove(0, headerEnd + 4 + int(length));
            {
                // Recorded before the answer, so a client that has its reply can rely on the
                // request being listed. The scope ends before replyFor, which takes the same lock.
                QMutexLocker locker(&m_shared->lock);
                m_shared->requests.append(request);
            }
            answer(socket, request, m_shared->replyFor(request));
        }
    }

    // False for a request that cannot be read: *length is then -1 for an
    // unsupported transfer coding, or the refused size.
    static bool parseHead(const QByteArray& head, Request* request, qint64* length)
    {
        // Lines are split at the line feed; trimming them removes the carriage return.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        if (start.size() != 3 || !start[2].startsWith("HTTP/1."))
            return false;
        const QByteArray target = start[1];
        const int queryAt = target.indexOf('?');
        // Set after the start line has been checked, because parse takes an empty method to mean a
        // bad start line.
        request->method = start[0].toUpper();
        // The path keeps its percent escapes, so a route has to be written in the same form.
        request->path = QString::fromLatin1(queryAt < 0 ? target : target.left(queryAt));
        if (queryAt >= 0)
            request->query.setQuery(QString::fromLatin1(target.mid(queryAt + 1)));
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            // Skips lines without a colon or without a name before it.
            if (colon <= 0)
                continue;
            // Repeated headers are kept in order, and header() returns the first of them.
            request->headers.append(Header(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()));
        }
        // Chunked bodies are not decoded, so their end could not be found.
        if (request->hasHeader("transfer-encoding")) {
            *length = -1;
            return false;
        }
        bool ok = true;
        const QByteArray lengthText = request->header("content-length");
        *length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
        // Text that is no number, a negative value and a value above the limit get the same result
        // here, a length just over the limit.
        if (!ok || *length < 0 || *length > kMaxBodyBytes) {
            *length = kMaxBodyBytes + 1;
            return false;
        }
        return true;
    }

    void refuse(QTcpSocket* socket, int status)
    {
        Reply reply = Reply::text(reasonPhrase(status), status);
        reply.headers.append(Header("Connection", "close"));
        // The empty request is not a HEAD, so the reason is sent as a body as well.
        write(socket, Request(), reply);
        socket->disconnectFromHost();
        // Stops parse from reading on, since the start of a next request is no longer known.
        m_connections[socket].busy = true;
    }

    void answer(QTcpSocket* socket, const Request& request, const Reply& reply)
    {
        if (reply.hang) {
            // Nothing is written, and the connection stays open and busy until one side ends it.
            m_connections[socket].busy = true;
            return;
        }
        if (reply.delayMs <= 0) {
            write(socket, request, reply);
            return;
        }
        m_connections[socket].busy = true;
        QPointer<QTcpSocket> guard(socket);
        // The timer is bound to the socket and does not fire once that is gone. Request and reply
        // are copied, as the caller's are gone by then.
        QTimer::singleShot(reply.delayMs, socket, [this, guard, request, reply] {
            if (!guard)
                return;
            // Cleared before write, which may set it again for a stream or a cut-off reply. The
            // check afterwards depends on this order.
            m_connections[guard].busy = false;
            write(guard, request, reply);
            if (guard && !m_connections.value(guard).busy)
                parse(guard); // requests that arrived meanwhile
        });
    }

    void write(QTcpSocket* socket, const Request& request, const Reply& reply)
    {
        int status = reply.status;
        QByteArray body = reply.body;
        // For "/x?echo=a%20b" the body becomes "a b".
        if (reply.echo)
            body = request.query.queryItemValue(QStringLiteral("echo"), QUrl::FullyDecoded).toUtf8();
        QList<QPair<QByteArray, QByteArray>> headers = reply.headers;
        if (reply.ranges) {
            headers.append(Header("Accept-Ranges", "bytes"));
            const QByteArray ifRange = request.header("if-range");
            // A range counts when If-Range is absent or equals the current ETag. Otherwise the
            // whole body goes out with the original status, so a client does not join parts of
            // different content.
            if (ifRange.isEmpty() || ifRange == headerOf(headers, "etag"))
                applyRange(request.header("range"), &status, &body, &headers);
        }
        // A streamed reply has no body in memory and leaves here with its own head.
        if (reply.streamBytes >= 0) {
            writeStreamHead(socket, request, reply, headers);
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        bool hasType = false;
        for (const auto& header : headers) {
            if (header.first.compare("content-type", Qt::CaseInsensitive) == 0)
                hasType = true;
            out += header.first + ": " + header.second + "\r\n";
        }
        if (!hasType)
            out += "Content-Type: application/octet-stream\r\n";
        // States the size of the complete body, even when HEAD or closeAfterBytes sends less of
        // it.
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        if (request.method == "HEAD") {
            socket->write(out);
            return;
        }
        if (reply.closeAfterBytes >= 0) {
            // With a body of 100 bytes and a limit of 40, the head promises 100 and the client
            // sees the connection end after 40.
            socket->write(out + body.left(int(qMin<qint64>(reply.closeAfterBytes, body.size()))));
            m_connections[socket].busy = true;
            socket->disconnectFromHost(); // after the bytes are written
            return;
        }
        socket->write(out + body);
    }

    // Returns the first match. An absent header and an empty one look the same to the caller.
    static QByteArray headerOf(const QList<Header>& headers, const QByteArray& name)
    {
        for (const auto& header : headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                return header.second;
        }
        return QByteArray();
    }

    void writeStreamHead(QTcpSocket* socket, const Request& request, const Reply& reply, const QList<Header>& headers)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        for (const auto& header : headers)
            out += header.first + ": " + header.second + "\r\n";
        if (headerOf(headers, "content-type").isEmpty())
            out += "Content-Type: application/octet-stream\r\n";
        // Without a length, the end of the connection marks the end of the body.
        if (reply.streamWithLength)
            out += "Content-Length: " + QByteArray::number(reply.streamBytes) + "\r\n";
        else
            out += "Connection: close\r\n";
        socket->write(out + "\r\n");
        if (request.method == "HEAD")
            return;
        Connection& connection = m_connections[socket];
        connection.busy = true;
        connection.streamNext = 0;
        connection.streamEnd = reply.streamBytes;
        connection.streamClose = !reply.streamWithLength;
        // Writes the first chunks; bytesWritten then calls pumpStream again as the socket drains.
        pumpStream(socket);
    }

    void pumpStream(QTcpSocket* socket)
    {
        auto found = m_connections.find(socket);
        // bytesWritten also fires for ordinary replies, which have no stream to continue.
        if (found == m_connections.end() || found->streamEnd < 0)
            return;
        Connection& connection = *found;
        // Keeps a large stream from piling up in memory when the client reads slowly. The last
        // chunk may exceed the mark by less than its own size.
        while (connection.streamNext < connection.streamEnd && socket->bytesToWrite() < kStreamAhead) {
            // A stream of 100000 bytes goes out as 65536 and then 34464.
            const qint64 length = qMin(kStreamChunk, connection.streamEnd - connection.streamNext);
            socket->write(LocalHttpServer::streamedContent(connection.streamNext, length));
            connection.streamNext += length;
        }
        if (connection.streamNext < connection.streamEnd)
            return;
        // Marks the stream as finished first, so later bytesWritten signals return at the top.
        connection.streamEnd = -1;
        if (connection.streamClose) {
            socket->disconnectFromHost(); // after the bytes are written
            return;
        }
        connection.busy = false;
        QPointer<QTcpSocket> guard(socket);
        // Deferred to the event loop because pumpStream can run inside parse, by way of write, and
        // a direct call would nest one parse in another.
        QTimer::singleShot(0, socket, [this, guard] {
            if (guard && !m_connections.value(guard).busy)
                parse(guard); // requests that arrived meanwhile
        });
    }

    // One range "bytes=a-b", "bytes=a-" or "bytes=-n"; anything else serves the whole body.
    static void applyRange(const QByteArray& range, int* status, QByteArray* body,
                           QList<QPair<QByteArray, QByteArray>>* headers)
    {
        static const QRegularExpression form(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
        const QRegularExpressionMatch match = form.match(QString::fromLatin1(range.trimmed()));
        // Leaves the body and status alone, also for "bytes=-", which matches the pattern but
        // names no position.
        if (range.isEmpty() || !match.hasMatch() || (match.captured(1).isEmpty() && match.captured(2).isEmpty()))
            return;
        const qint64 size = body->size();
        qint64 first = 0;
        qint64 last = size - 1;
        if (match.captured(1).isEmpty()) {
            // "bytes=-200" of 1000 bytes starts at 800. A suffix longer than the body starts at 0.
            first = qMax<qint64>(0, size - match.captured(2).toLongLong());
        } else {
            first = match.captured(1).toLongLong();
            if (!match.captured(2).isEmpty())
                last = qMin(last, match.captured(2).toLongLong());
        }
        // "bytes=1000-" of 1000 bytes ends here, as does a range that runs backwards or one on an
        // empty body.
        if (first >= size || first > last) {
            *status = 416;
            body->clear();
            headers->append(Header("Content-Range", "bytes */" + QByteArray::number(size)));
            return;
        }
        *status = 206;
        *body = body->mid(int(first), int(last - first + 1));
        // Both ends are inclusive: "bytes=100-199" of 1000 bytes yields 100 bytes and "bytes
        // 100-199/1000".
        headers->append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last)
                                              + '/' + QByteArray::number(size)});
    }

    std::shared_ptr<Shared> m_shared;
    QHash<QTcpSocket*, Connection> m_connections;
};

class LocalHttpServer::Thread : public QThread
{
public:
    explicit Thread(std::shared_ptr<Shared> shared) : m_shared(std::move(shared))
    {
        setObjectName(QStringLiteral("LocalHttpServer"));
    }

    // Written before ready is released and read after it is acquired. It stays 0 when listening
    // failed.
    quint16 port = 0;
    QSemaphore ready;

protected:
    void run() override
    {
        // Created inside run, so the worker and its sockets belong to this thread, and they are
        // destroyed on it when exec returns.
        Worker worker(m_shared);
        // Port 0 lets the system pick a free one, so test programs running side by side do not
        // collide.
        if (worker.listen(QHostAddress::LocalHost, 0))
            port = worker.serverPort();
        // Released on failure too, otherwise the constructor would wait forever.
        ready.release();
        exec();
    }

private:
    std::shared_ptr<Shared> m_shared;
};

LocalHttpServer::Reply LocalHttpServer::Reply::text(const QByteArray& body, int status, const QByteArray& contentType)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append(Header("Content-Type", contentType));
    return reply;
}

LocalHttpServer::Reply LocalHttpServer::Reply::json(const QJsonObject& object, int status)
{
    return text(QJsonDocument(object).toJson(QJsonDocument::Compact), status, "application/json");
}

// The HTTP status is 200 even for a non-zero errNo; the error travels in the JSON, as
// {"data":{},"error_info":{"errno":5,"error":"x"}}.
LocalHttpServer::Reply LocalHttpServer::Reply::api(int errNo, const QString& error, const QJsonObject& data)
{
    QJsonObject reply;
    reply.insert(QStringLiteral("error_info"),
                 QJsonObject{{QStringLiteral("errno"), errNo}, {QStringLiteral("error"), error}});
    reply.insert(QStringLiteral("data"), data);
    return json(reply);
}

LocalHttpServer::Reply LocalHttpServer::Reply::file(const QByteArray& content)
{
    Reply reply = text(content, 200, "application/octet-stream");
    // Together with the ETag this lets a client resume a download, as write compares the tag with
    // If-Range.
    reply.ranges = true;
    reply.headers.append(Header("ETag", etagOf(content)));
    return reply;
}

LocalHttpServer::Reply LocalHttpServer::Reply::streamed(qint64 size, bool withLength)
{
    Reply reply = text(QByteArray(), 200, "application/octet-stream");
    // A negative size becomes 0, since a negative streamBytes means that the reply is not
    // streamed.
    reply.streamBytes = qMax<qint64>(0, size);
    reply.streamWithLength = withLength;
    return reply;
}

// A byte depends on its absolute offset alone. Chunks of any size therefore fit together, and a
// test can compute the expected bytes of any part.
QByteArray LocalHttpServer::streamedContent(qint64 offset, qint64 length)
{
    QByteArray bytes(int(qMax<qint64>(0, length)), Qt::Uninitialized);
    char* out = bytes.data();
    for (qint64 i = 0; i < length; ++i) {
        const quint64 at = quint64(offset + i);
        // The shifted terms break up the 256-byte period of the first one: offset 0 gives 0, but
        // offset 1024 gives 13.
        out[i] = char(quint8(at * 7 + (at >> 10) * 13 + (at >> 20)));
    }
    return bytes;
}

QByteArray LocalHttpServer::etagOf(const QByteArray& content)
{
    // The first 20 hex digits in quotes, so equal content has an equal tag.
    return '"' + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex().left(20) + '"';
}

LocalHttpServer::Reply LocalHttpServer::Reply::echoing()
{
    Reply reply = text(QByteArray(), 200, "text/html");
    reply.echo = true;
    return reply;
}

LocalHttpServer::Reply LocalHttpServer::Reply::failing(int code)
{
    return text(reasonPhrase(code), code);
}

LocalHttpServer::Reply LocalHttpServer::Reply::hanging()
{
    Reply reply;
    reply.hang = true;
    return reply;
}

LocalHttpServer::Reply& LocalHttpServer::Reply::withHeader(const QByteArray& name, const QByteArray& value)
{
    // Appends without replacing, so a header of the same name that is already there is sent as
    // well.
    headers.append(Header(name, value));
    return *this;
}

LocalHttpServer::Reply& LocalHttpServer::Reply::withDelay(int ms)
{
    delayMs = ms;
    return *this;
}

LocalHttpServer::Reply& LocalHttpServer::Reply::closingAfter(qint64 bodyBytes)
{
    // 0 sends the head and no body before the connection closes.
    closeAfterBytes = bodyBytes;
    return *this;
}

QByteArray LocalHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

// Tells a header with an empty value from a missing one, which header() cannot do.
bool LocalHttpServer::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QMap<QString, QString> LocalHttpServer::Request::form() const
{
    // A repeated name keeps its last value.
    QMap<QString, QString> fields;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        // Splits at the first equals sign, so "c=x=y" gives "x=y". A name without one gets a null
        // string.
        const int equals = pair.indexOf('=');
        if (equals < 0)
            fields.insert(formDecode(pair), QString());
        else
            fields.insert(formDecode(pair.left(equals)), formDecode(pair.mid(equals + 1)));
    }
    return fields;
}

QJsonObject LocalHttpServer::Request::json() const
{
    // A body that is no JSON, or whose top level is no object, gives an empty object.
    return QJsonDocument::fromJson(body).object();
}

// The thread is built from m_shared, so that member has to be initialised first.
LocalHttpServer::LocalHttpServer() : m_shared(std::make_shared<Shared>()), m_thread(new Thread(m_shared))
{
    m_thread->start();
    // Blocks until run has tried to listen; after that the port can be read without a lock.
    m_thread->ready.acquire();
    if (m_thread->port == 0)
        qFatal("LocalHttpServer: cannot listen on 127.0.0.1");
}

LocalHttpServer::~LocalHttpServer()
{
    m_thread->quit();
    // Waits until the worker and its sockets are gone. A QThread must not be destroyed while it
    // runs.
    m_thread->wait();
}

quint16 LocalHttpServer::port() const
{
    return m_thread->port;
}

QString LocalHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString LocalHttpServer::url(const QString& path) const
{
    return baseUrl() + path;
}

void LocalHttpServer::setRoute(const QByteArray& method, const QString& path, const Reply& reply)
{
    QMutexLocker locker(&m_shared->lock);
    // Replaces an earlier reply for the same method and path, while addOneShot queues behind
    // earlier ones.
    m_shared->routes.insert(routeKey(method, path), reply);
}

void LocalHttpServer::addOneShot(const QByteArray& method, const QString& path, const Reply& reply)
{
    QMutexLocker locker(&m_shared->lock);
    m_shared->oneShots[routeKey(method, path)].append(reply);
}

// Removes the replies but keeps the recorded requests.
void LocalHttpServer::clearRoutes()
{
    QMutexLocker locker(&m_shared->lock);
    m_shared->routes.clear();
    m_shared->oneShots.clear();
}

QList<LocalHttpServer::Request> LocalHttpServer::requests() const
{
    QMutexLocker locker(&m_shared->lock);
    return m_shared->requests;
}

QList<LocalHttpServer::Request> LocalHttpServer::requestsTo(const QString& path) const
{
    QList<Request> matching;
    // Works on the copy that requests() returns, so the lock is not held during the search.
    for (const Request& request : requests()) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

int LocalHttpServer::requestCount() const
{
    QMutexLocker locker(&m_shared->lock);
    return m_shared->requests.size();
}

LocalHttpServer::Request LocalHttpServer::lastRequest() const
{
    QMutexLocker locker(&m_shared->lock);
    // Without any request this is an empty one, with an empty method and path.
    return m_shared->requests.isEmpty() ? Request() : m_shared->requests.last();
}

void LocalHttpServer::clearRequests()
{
    QMutexLocker locker(&m_shared->lock);
    m_shared->requests.clear();
}

// Counts accepted connections, not requests, so two requests over one kept-open connection add 1.
// Clearing the requests does not reset it.
int LocalHttpServer::connectionCount() const
{
    QMutexLocker locker(&m_shared->lock);
    return m_shared->connections;
}
