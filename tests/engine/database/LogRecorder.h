/*
 * Collects Qt log messages in memory so that a test can count or search them afterwards. Qt's
 * handler is a plain function, so it finds the living recorder through a static pointer, and one
 * static mutex guards that pointer and the list.
 */
#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>

// Lines written through Qt's logger while it lives, from any thread.
class LogRecorder
{
public:
    struct Line
    {
        QtMsgType type;
        QString text;
    };

    LogRecorder()
    {
        QMutexLocker lock(&mutex());
        current() = this;
        // Installed under the lock: a message arriving now waits until construction is done.
        m_previous = qInstallMessageHandler(&LogRecorder::handler);
    }
    ~LogRecorder()
    {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(m_previous);
        // A handler call still waiting for the lock then finds no recorder and drops its line.
        current() = nullptr;
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    QList<Line> lines() const
    {
        QMutexLocker lock(&mutex());
        return m_lines;
    }

    int count(QtMsgType type, const QString& part = QString()) const
    {
        int n = 0;
        // Walks a copy, so the lock is not held meanwhile. An empty `part` matches every line of
        // the type.
        for (const Line& line : lines())
            n += line.type == type && line.text.contains(part);
        return n;
    }

    bool anyContains(const QString& part) const
    {
        for (const Line& line : lines()) {
            if (line.text.contains(part))
                return true;
        }
        return false;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        QMutexLocker lock(&mutex());
        if (LogRecorder* self = current())
            self->m_lines.append({type, text});
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static LogRecorder*& current()
    {
        static LogRecorder* c = nullptr;
        return c;
    }

    QtMessageHandler m_previous = nullptr;
    QList<Line> m_lines;
};
