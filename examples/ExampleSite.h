#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// The example's content site on 127.0.0.1: answers a node echo request
// ("...?echo=<text>") with the text, a token request (a form POST with the
// user's id) with a fresh token, an avatar path on a node's static site with a
// small PNG, "<node>/static/handouts/welcome.txt" with handoutText(), and any
// other request with an API success envelope, printing each request. Lives on
// the thread that runs it.
class ExampleSite : public QObject
{
    Q_OBJECT

public:
    explicit ExampleSite(QObject* parent = nullptr);
    bool listen();
    QString baseUrl() const;
    // The body of the handout the session downloads.
    static QByteArray handoutText();

signals:
    // A token was handed out for the signed-in user.
    void tokenIssued();

private:
    void onConnection();
    void onReadyRead(QTcpSocket* socket);
    QByteArray answer(const QByteArray& method, const QUrl& target, const QByteArray& body);

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending; // bytes of requests not yet complete
};
