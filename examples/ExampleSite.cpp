#include "ExampleSite.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <cstdio>

#include "ZolNetworkConfig.h"

namespace {

// Applied separately to a header that has not ended yet and to the declared body length.
constexpr int kMaxRequestBytes = 64 * 1024;

// Any status other than 200 and 404 gets the reason "Bad Request". Content-Length counts the
// body's bytes, so text must be encoded before it is passed in.
QByteArray response(int status, const QByteArray& type, const QByteArray& body)
{
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type
           + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The service's envelope: errno 1 is success.
QByteArray envelope(int errorNumber, const QString& error, const QJsonObject& data)
{
    const QJsonObject root{{"error_info", QJsonObject{{"errno", errorNumber}, {"error", error}}}, {"data", data}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// A small picture for every avatar the site is asked for.
QByteArray avatarPng()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

QByteArray ExampleSite::handoutText()
{
    return QByteArrayLiteral("Welcome to the example lesson.\n").repeated(64);
}

ExampleSite::ExampleSite(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ExampleSite::onConnection);
}

bool ExampleSite::listen()
{
    // Port 0 lets the system pick a free port, which baseUrl() then reads back.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString ExampleSite::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void ExampleSite::onConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            // A client may leave before its request is complete; its bytes must go before the
            // socket that is their key.
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void ExampleSite::onReadyRead(QTcpSocket* socket)
{
    // A reference into the container, created empty on the first read. It must not be used after
    // m_pending.remove(socket).
    QByteArray& data = m_pending[socket];
    data += socket->readAll();
    const int headerEnd = data.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (data.size() > kMaxRequestBytes)
            socket->disconnectFromHost();
        return;
    }
    const QList<QByteArray> lines = data.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    qint64 length = 0;
    // Without a Content-Length, or with one that is not a number, the length stays or becomes 0
    // and the request counts as having no body.
    for (const QByteArray& line : lines) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    if (length < 0 || length > kMaxRequestBytes) {
        socket->write(response(400, "text/plain", "too large"));
        socket->disconnectFromHost();
        return;
    }
    // The 4 is the blank line's "\r\n\r\n". With headerEnd 120 and length 30, 154 bytes are
    // needed; until then the next readyRead continues here.
    if (data.size() - (headerEnd + 4) < length)
        return;

    const QByteArray method = requestLine.value(0);
    const QUrl target(QString::fromUtf8(requestLine.value(1)));
    std::printf("  -> site: %s %s\n", method.constData(), qPrintable(target.path()));
    std::fflush(stdout);
    socket->write(answer(method, target, data.mid(headerEnd + 4, int(length))));
    m_pending.remove(socket);
    // Closes only after the queued answer has been written out.
    socket->disconnectFromHost();
}

QByteArray ExampleSite::answer(const QByteArray& method, const QUrl& target, const QByteArray& body)
{
    const QUrlQuery query(target);
    if (query.hasQueryItem(QStringLiteral("echo")))
        return response(200, "text/plain", query.queryItemValue(QStringLiteral("echo")).toUtf8());

    if (method == "GET" && target.path().contains(QStringLiteral("/static/handouts/"))) {
        return target.path().endsWith(QStringLiteral("/welcome.txt"))
                   ? response(200, "text/plain", handoutText())
                   : response(404, "text/plain", "no such handout");
    }
    if (method == "GET" && target.path().contains(QStringLiteral("/static/avatar/"))) {
        static const QByteArray png = avatarPng();
        return target.path().endsWith(QStringLiteral(".png")) ? response(200, "image/png", png)
                                                              : response(404, "text/plain", "no such picture");
    }
    if (method == "POST" && target.path().endsWith(ZolNetworkConfig::tokenPath())) {
        // A token only for a signed-in user: the form names a user id.
        const QUrlQuery form(QString::fromUtf8(body));
        if (form.queryItemValue(QStringLiteral("UID")).toULongLong() == 0)
            return response(200, "application/json", envelope(2, QStringLiteral("no user"), {}));
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        emit tokenIssued();
        return response(200, "application/json", envelope(1, QString(), {{"token", token}}));
    }
    return response(200, "application/json", envelope(1, QString(), {}));
}
