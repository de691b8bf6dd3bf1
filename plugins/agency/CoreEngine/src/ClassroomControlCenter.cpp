/*
 * Creates the hub on first use behind an atomic pointer, returns the same object until release()
 * deletes it, and wires two AISignals requests to the hub's own signals. Creation and deletion
 * share one mutex, while later lookups only read the pointer.
 */
#include "ClassroomControlCenter.h"

#include <QAtomicPointer>
#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include "AISignals.h"

namespace {

QAtomicPointer<ClassroomControlCenter> g_instance;
QMutex g_creationLock;

} // namespace

ClassroomControlCenter* ClassroomControlCenter::instance()
{
    ClassroomControlCenter* hub = g_instance.loadAcquire();
    if (hub)
        return hub;
    QMutexLocker locker(&g_creationLock);
    // Checked again under the lock, because another thread may have created the hub since the
    // first read.
    hub = g_instance.loadAcquire();
    if (!hub) {
        hub = new ClassroomControlCenter();
        g_instance.storeRelease(hub);
    }
    return hub;
}

void ClassroomControlCenter::release()
{
    QMutexLocker locker(&g_creationLock);
    // The pointer is cleared before the destructor runs; without a hub, this deletes null, which
    // does nothing.
    delete g_instance.fetchAndStoreAcquire(nullptr);
}

ClassroomControlCenter::ClassroomControlCenter(QObject* parent) : QObject(parent)
{
    // The windows that use the hub live on the main thread; so does the hub.
    if (const QCoreApplication* const app = QCoreApplication::instance())
        moveToThread(app->thread());
    AISignals& ai = AISignals::instance();
    connect(&ai, &AISignals::signalShowVantoSettingsPage, this, &ClassroomControlCenter::signalOpenAISetting);
    connect(&ai, &AISignals::signalShowMicSettingsPage, this, &ClassroomControlCenter::signalOpenVoiceSetting);
}

ClassroomControlCenter::~ClassroomControlCenter() = default;
