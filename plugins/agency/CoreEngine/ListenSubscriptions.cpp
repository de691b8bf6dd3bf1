/*
 * Gathers the hidden listener objects below a root and deletes them, having first moved to the
 * root's thread when called from elsewhere.
 */
#include "ListenSubscriptions.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <cstring>
#include <typeinfo>

namespace ZolEngine {

namespace {

// listen() makes its subscriptions as objects of the class template
// listen_detail::ListenerSubscription, which has no meta-object of its own.
bool isListenSubscription(QObject* object)
{
    // A class without its own meta-object reports its base's, so this test drops objects of other
    // QObject classes before the type name is searched.
    if (object->metaObject() != &QObject::staticMetaObject)
        return false;
    return std::strstr(typeid(*object).name(), "ListenerSubscription") != nullptr;
}

} // namespace

void endListenSubscriptions(QObject* root)
{
    if (!root)
        return;
    QThread* const rootThread = root->thread();
    if (rootThread && rootThread->isRunning() && QThread::currentThread() != rootThread) {
        QMetaObject::invokeMethod(
            root, [root]() { endListenSubscriptions(root); }, Qt::BlockingQueuedConnection);
        return;
    }
    // Deleting one subscription can destroy another that is its child; the guarded pointer then
    // reads null, and deleting null does nothing.
    QList<QPointer<QObject>> subscriptions;
    const QList<QObject*> descendants = root->findChildren<QObject*>(QString(), Qt::FindChildrenRecursively);
    for (QObject* object : descendants) {
        if (isListenSubscription(object))
            subscriptions.append(object);
    }
    for (const QPointer<QObject>& subscription : subscriptions)
        delete subscription.data();
}

} // namespace ZolEngine
