#pragma once

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cstdio>

// Hands a captured message on to the handler installed before. QtTest's own
// handler reads the running test function's name and data tag, which its
// thread changes between functions: a line from another thread then reads
// freed text. Lines of other threads are printed here instead, one at a time.
inline void forwardTestLog(QtMessageHandler previous, QtMsgType type, const QMessageLogContext& context,
                           const QString& message)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        if (previous)
            previous(type, context, message);
        return;
    }
    static QMutex printing;
    static const char* const kinds[] = {"QDEBUG", "QWARN ", "QCRIT ", "QFATAL", "QINFO "};
    const int kind = int(type) >= 0 && int(type) < 5 ? int(type) : 0;
    QMutexLocker lock(&printing);
    std::fprintf(stderr, "%s (thread %s): %s\n", kinds[kind],
                 qPrintable(QThread::currentThread()->objectName()), qPrintable(message));
    if (type == QtFatalMsg && previous)
        previous(type, context, message);
}
