#pragma once

#include "TestLogForward.h"

// Every line of Qt's message logger, from any thread, with where and on
// which thread it was written; the lines still reach the handler installed
// before. One capture per process, installed by install().

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <functional>

struct CapturedLine
{
    QtMsgType type = QtDebugMsg;
    QString file;
    QString function;
    QString message;
    QThread* thread = nullptr; // identity only: it may be gone
    QString threadName;
};

class CapturedLog
{
public:
    using Watcher = std::function<void(const CapturedLine&)>;

    static void install()
    {
        QMutexLocker lock(&state().mutex);
        if (!state().installed) {
            state().previous = qInstallMessageHandler(&CapturedLog::handler);
            state().installed = true;
        }
    }

    static QList<CapturedLine> lines()
    {
        QMutexLocker lock(&state().mutex);
        return state().lines;
    }

    // Lines written from the source file `file` (as the engine names it),
    // whose message contains `part`.
    static QList<CapturedLine> from(const QString& file, const QString& part = QString())
    {
        QList<CapturedLine> found;
        for (const CapturedLine& line : lines()) {
            if (line.file == file && line.message.contains(part))
                found.append(line);
        }
        return found;
    }

    static QList<CapturedLine> containing(const QString& part)
    {
        QList<CapturedLine> found;
        for (const CapturedLine& line : lines()) {
            if (line.message.contains(part))
                found.append(line);
        }
        return found;
    }

    static void clear()
    {
        QMutexLocker lock(&state().mutex);
        state().lines.clear();
    }

    // Called on the writing thread for every line, outside the capture's
    // lock; an empty watcher removes it.
    static void setWatcher(Watcher watcher)
    {
        QMutexLocker lock(&state().mutex);
        state().watcher = std::move(watcher);
    }

private:
    struct State
    {
        QMutex mutex; // guards everything below
        bool installed = false;
        QtMessageHandler previous = nullptr;
        QList<CapturedLine> lines;
        Watcher watcher;
    };

    static State& state()
    {
        static State* const s = new State; // outlives late log lines
        return *s;
    }

    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        CapturedLine line;
        line.type = type;
        line.file = QString::fromUtf8(context.file ? context.file : "");
        line.function = QString::fromUtf8(context.function ? context.function : "");
        line.message = message;
        line.thread = QThread::currentThread();
        line.threadName = line.thread ? line.thread->objectName() : QString();
        QtMessageHandler previous = nullptr;
        Watcher watcher;
        {
            QMutexLocker lock(&state().mutex);
            state().lines.append(line);
            previous = state().previous;
            watcher = state().watcher;
        }
        if (watcher)
            watcher(line);
        forwardTestLog(previous, type, context, message);
    }
};
