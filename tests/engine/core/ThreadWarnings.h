#pragma once

#include "TestLogForward.h"

// Qt's warnings of an object used from a thread it does not belong to (a
// timer stopped, a child made, an object deleted elsewhere), collected from
// every thread; other messages go on to the handler installed before.

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>

namespace enginetest {

class ThreadWarnings
{
public:
    static void install()
    {
        previous() = qInstallMessageHandler(&handle);
    }

    static QStringList seen()
    {
        QMutexLocker locker(&mutex());
        return lines();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        static const char* const kMarks[] = {
            "cannot be stopped from another thread",
            "cannot be started from another thread",
            "Cannot create children for a parent that is in a different thread",
            "Cannot send events to objects owned by a different thread",
            "cannot be enabled or disabled from another thread",
        };
        for (const char* mark : kMarks) {
            if (message.contains(QLatin1String(mark))) {
                QMutexLocker locker(&mutex());
                lines().append(message);
            }
        }
        // The floods log a line a message: only warnings and worse go on.
        if (type == QtInfoMsg || type == QtDebugMsg)
            return;
        if (previous())
            forwardTestLog(previous(), type, context, message);
        else
            fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }

    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static QMutex& mutex()
    {
        static QMutex lock;
        return lock;
    }
    static QStringList& lines()
    {
        static QStringList list;
        return list;
    }
};

} // namespace enginetest
