/*
 * Installs a static handler for the object's lifetime and finds the live object through current().
 * One mutex guards that pointer and the recorded lines. Keep one capture at a time: there is a
 * single pointer, and the destructor sets it to null.
 */
#pragma once

#include "TestLogForward.h"

// Records the lines of Qt's message logger, from any thread, while it lives;
// the lines still reach the handler installed before it.

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QThread>
#include <QtGlobal>

struct QtLogLine
{
    QString text;
    QString threadName;
};

class QtLogCapture
{
public:
    QtLogCapture()
    {
        // Held until m_previous is set, so a line logged meanwhile on another thread waits and is
        // forwarded to the right handler.
        QMutexLocker lock(&mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&QtLogCapture::handler);
    }
    ~QtLogCapture()
    {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    QtLogCapture(const QtLogCapture&) = delete;
    QtLogCapture& operator=(const QtLogCapture&) = delete;

    // Lines that contain `part`, in the order written.
    QList<QtLogLine> containing(const QString& part) const
    {
        QMutexLocker lock(&mutex());
        QList<QtLogLine> found;
        for (const QtLogLine& line : m_lines) {
            if (line.text.contains(part))
                found.append(line);
        }
        return found;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // Copied under the lock and called after it: the mutex is not recursive, so a handler that
        // logs in turn would deadlock.
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&mutex());
            if (QtLogCapture* self = current()) {
                // Qt calls the handler on the thread that logs, so this names the writer.
                self->m_lines.append({text, QThread::currentThread()->objectName()});
                previous = self->m_previous;
            }
        }
        forwardTestLog(previous, type, context, text);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QtLogCapture*& current()
    {
        static QtLogCapture* c = nullptr;
        return c;
    }

    QtMessageHandler m_previous = nullptr;
    QList<QtLogLine> m_lines;
};
