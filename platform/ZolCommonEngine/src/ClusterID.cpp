/*
 * Gives group ids a text form and a hash, and registers them with Qt's meta-type system during
 * static initialisation.
 */
#include "ClusterID.h"

#include <QHashFunctions>

namespace ZolEngine {

QString ClusterID::toString() const
{
    return QStringLiteral("%1:%2").arg(m_id).arg(int(m_type));
}

uint qHash(const ClusterID& cluster, uint seed) noexcept
{
    return ::qHash(qMakePair(cluster.id(), int(cluster.type())), seed);
}

void registerClusterIdMetaTypes()
{
    qRegisterMetaType<ClusterID>("ZolEngine::ClusterID");
    qRegisterMetaType<std::vector<ClusterID>>("std::vector<ZolEngine::ClusterID>");
}

namespace {
// The comma expression runs the registration and leaves 0 as the value.
[[maybe_unused]] const int registeredAtLoad = (registerClusterIdMetaTypes(), 0);
}

} // namespace ZolEngine
