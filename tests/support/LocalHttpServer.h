#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <memory>

// A small HTTP/1.1 server for tests, on 127.0.0.1 and a free port.
//
// It runs on its own thread, so it answers whatever the test thread does
// meanwhile (QSignalSpy::wait, QTRY_*, or a blocking call). Every member may
// be called from any thread.
//
// Requests are answered from scripted routes (method and path, without the
// query): first the one-shot replies queued for the route, in order, then
// the route's standing reply; anything else gets 404. Every complete request
// is recorded, also the ones that are never answered.
class LocalHttpServer
{
public:
    struct Reply
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Serve the body as a file: a "Range: bytes=..." request gets 206
        // with that part, an unsatisfiable one 416; with an "If-Range" that
        // is not the reply's ETag the whole body comes with 200.
        bool ranges = false;
        // Answer with streamedContent(0, streamBytes), made as the connection
        // drains, so the server never holds the body; without a length the
        // connection closes after it.
        qint64 streamBytes = -1;
        bool streamWithLength = true;
        // Wait this long before answering.
        int delayMs = 0;
        // Never answer (the connection stays open until the server goes).
        bool hang = false;
        // Send the headers (with the full Content-Length) and only this many
        // body bytes, then close the connection.
        qint64 closeAfterBytes = -1;
        // Answer with the request's "echo" query parameter as the body.
        bool echo = false;

        static Reply text(const QByteArray& body, int status = 200, const QByteArray& contentType = "text/plain");
        static Reply json(const QJsonObject& object, int status = 200);
        // {"error_info":{"errno":errNo,"error":error},"data":data}
        static Reply api(int errNo, const QString& error = QString(), const QJsonObject& data = QJsonObject());
        // With ranges and an ETag derived from the content.
        static Reply file(const QByteArray& content);
        static Reply streamed(qint64 size, bool withLength = true);
        // The status code with its reason phrase as the body.
        static Reply failing(int status);
        static Reply hanging();
        // 200 with the "echo" query parameter as the body.
        static Reply echoing();

        Reply& withHeader(const QByteArray& name, const QByteArray& value);
        Reply& withDelay(int ms);
        Reply& closingAfter(qint64 bodyBytes);
    };

    struct Request
    {
        QByteArray method;
        QString path; // as sent, without the query
        QUrlQuery query;
        QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
        QByteArray body;

        // The first header of that name (any case), or empty.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
        // The body read as application/x-www-form-urlencoded.
        QMap<QString, QString> form() const;
        QJsonObject json() const;
    };

    // The bytes [offset, offset + length) of every streamed reply.
    static QByteArray streamedContent(qint64 offset, qint64 length);
    // The ETag that file() gives `content`.
    static QByteArray etagOf(const QByteArray& content);

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    // baseUrl() + path (path starts with "/").
    QString url(const QString& path) const;

    // The standing reply of a route, replacing an earlier one.
    void setRoute(const QByteArray& method, const QString& path, const Reply& reply);
    // A reply used once, before the standing one.
    void addOneShot(const QByteArray& method, const QString& path, const Reply& reply);
    void clearRoutes();

    QList<Request> requests() const;
    QList<Request> requestsTo(const QString& path) const;
    int requestCount() const;
    // The last request; an empty one when there was none.
    Request lastRequest() const;
    void clearRequests();

    // Connections accepted so far.
    int connectionCount() const;

private:
    struct Shared;
    class Worker;
    class Thread;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<Thread> m_thread;
};
