#pragma once

// Run-time registration of a pod and its shared pointer with Qt's meta-type
// system, so that both can travel in queued signals. Internal to the library.

#include <QMetaType>
#include <QSharedPointer>

namespace PodMetaTypes {

// Registers Pod and QSharedPointer<Pod> under the names of their
// Q_DECLARE_METATYPE declarations, once per process (thread-safe).
template <typename Pod>
void registerOnce()
{
    static const bool registered = (qRegisterMetaType<Pod>(), qRegisterMetaType<QSharedPointer<Pod>>(), true);
    Q_UNUSED(registered)
}

} // namespace PodMetaTypes
