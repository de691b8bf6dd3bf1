#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <memory>

// A small HTTP server for the echo tests, on 127.0.0.1 and a free port, on
// its own thread. Every GET is answered 200 with the request's "echo" query
// parameter as the body, changed as the path's mode says. Every member may
// be called from any thread.
class EchoServer
{
public:
    enum Mode {
        Echo,    // the parameter as it came
        Newline, // followed by "\n"
        Upper,   // in upper case
    };

    struct Request
    {
        QString path;
        QString echo;
    };

    EchoServer();
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    // The mode of one path (without the query); Echo unless set.
    void setMode(const QString& path, Mode mode);
    QList<Request> requests() const;

private:
    struct Shared
    {
        mutable QMutex lock;
        QHash<QString, Mode> modes;
        QList<Request> requests;
    };
    class Thread;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<Thread> m_thread;
    quint16 m_port = 0;
};
