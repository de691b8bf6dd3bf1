/*
 * Answers HTTP requests on a worker thread that runs its own event loop, one response per
 * connection. The constructor starts the thread and blocks on a semaphore until the listening port
 * is stored, so baseUrl() has its number from the start. The request list and the path modes sit
 * in one mutex-guarded struct shared with the thread: its socket handler logs a request and looks
 * up the mode in one locked step, while setMode() and requests() take the same lock from outside.
 */
#include "EchoServer.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

class EchoServer::Thread : public QThread
{
public:
    explicit Thread(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    quint16 port = 0;
    QSemaphore ready;

protected:
    void run() override
    {
        // Created inside run() so that the server and its sockets belong to this thread and exec()
        // delivers their signals.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Released after port is written; the constructor's acquire() makes that plain field
        // readable from the other thread.
        ready.release();
        exec();
    }

private:
    void answer(QTcpSocket* socket)
    {
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        socket->setProperty("buffer", buffer);
        // A header may arrive in pieces, so bytes gather in a property until the blank line; the
        // flag stops later bytes from causing a second response.
        if (!buffer.contains("\r\n\r\n") || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        const QUrl target(QString::fromLatin1(requestLine.value(1)));
        Request request{target.path(), QUrlQuery(target).queryItemValue(QStringLiteral("echo"))};
        Mode mode = Echo;
        {
            QMutexLocker lock(&m_shared->lock);
            m_shared->requests.append(request);
            mode = m_shared->modes.value(request.path, Echo);
        }
        QByteArray body = request.echo.toUtf8();
        if (mode == Newline)
            body += '\n';
        else if (mode == Upper)
            body = body.toUpper();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    std::shared_ptr<Shared> m_shared;
};

EchoServer::EchoServer() : m_shared(std::make_shared<Shared>()), m_thread(new Thread(m_shared))
{
    m_thread->start();
    m_thread->ready.acquire();
    m_port = m_thread->port;
}

EchoServer::~EchoServer()
{
    // wait() must follow quit(), as destroying a running QThread is fatal.
    m_thread->quit();
    m_thread->wait();
}

QString EchoServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void EchoServer::setMode(const QString& path, Mode mode)
{
    QMutexLocker lock(&m_shared->lock);
    m_shared->modes.insert(path, mode);
}

QList<EchoServer::Request> EchoServer::requests() const
{
    QMutexLocker lock(&m_shared->lock);
    return m_shared->requests;
}
