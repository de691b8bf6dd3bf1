#pragma once

#include "TestLogForward.h"

#include <QMutex>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>

#include <memory>

#include "LocalHttpServer.h"
#include "ZolNetworkResult.h"
#include "ZolNetworkTask.h"
#include "ZolSettings.h"

// Every log line of the process, from any thread, also passed on to stderr.
class CapturedLog
{
public:
    static void install()
    {
        QMutexLocker locker(&mutex());
        if (!previous())
            previous() = qInstallMessageHandler(&CapturedLog::handle);
    }
    static QString text()
    {
        QMutexLocker locker(&mutex());
        return lines().join(QLatin1Char('\n'));
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageHandler next = nullptr;
        {
            QMutexLocker locker(&mutex());
            lines().append(message);
            next = previous();
        }
        forwardTestLog(next, type, context, message);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
};

// Receives results on the thread it lives on and relays them, queued, to
// the test thread's spies.
class ResultSink : public QObject
{
    Q_OBJECT

public:
    std::shared_ptr<ZolNetworkResult> last;
    QThread* deliveredOn = nullptr;

    void take(std::shared_ptr<ZolNetworkResult> result)
    {
        last = std::move(result);
        deliveredOn = QThread::currentThread();
        emit arrived();
    }

signals:
    void arrived();
};

// Runs the task and waits (spinning the test thread's loop) for its result,
// continued on `sink`.
inline std::shared_ptr<ZolNetworkResult> runAndWait(const std::shared_ptr<ZolNetworkTask>& task, ResultSink& sink)
{
    QSignalSpy arrived(&sink, &ResultSink::arrived);
    task->run().then(&sink, [&sink](std::shared_ptr<ZolNetworkResult> result) { sink.take(std::move(result)); });
    // A fast reply may complete the future before then(): the continuation then runs inline.
    if (arrived.count() == 0 && !arrived.wait(20000))
        return nullptr;
    return sink.last;
}

inline void pointApiAt(const LocalHttpServer& server)
{
    ZolSettings::instance()->setSetting(QStringLiteral("WebProxy/ApiUrl"), server.baseUrl());
}

inline void setWebProxySetting(const QString& key, const QVariant& value)
{
    ZolSettings::instance()->setSetting(QStringLiteral("WebProxy/") + key, value);
}
