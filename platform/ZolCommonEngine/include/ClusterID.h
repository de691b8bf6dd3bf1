#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <vector>

#include "zolcommonengine_export.h"

namespace ZolEngine {

// Kind of a group. Other values may be stored; the engine only singles out
// the assistant groups.
enum ClusterType : int {
    ClusterTypeNone = 0,
    ClusterTypeAssistant = 4,
};

// A group: its id and its type. Two groups are the same only when both agree;
// groups order by type, then by id.
class ZOLCOMMONENGINE_EXPORT ClusterID
{
public:
    constexpr ClusterID() = default;
    constexpr ClusterID(quint64 id, ClusterType type) : m_id(id), m_type(type) {}

    constexpr quint64 id() const { return m_id; }
    constexpr ClusterType type() const { return m_type; }

    // "<id>:<type>", both in decimal.
    QString toString() const;

    friend constexpr bool operator==(const ClusterID& a, const ClusterID& b)
    {
        return a.m_id == b.m_id && a.m_type == b.m_type;
    }
    friend constexpr bool operator!=(const ClusterID& a, const ClusterID& b) { return !(a == b); }
    friend constexpr bool operator<(const ClusterID& a, const ClusterID& b)
    {
        return a.m_type != b.m_type ? int(a.m_type) < int(b.m_type) : a.m_id < b.m_id;
    }
    friend constexpr bool operator>(const ClusterID& a, const ClusterID& b) { return b < a; }
    friend constexpr bool operator<=(const ClusterID& a, const ClusterID& b) { return !(b < a); }
    friend constexpr bool operator>=(const ClusterID& a, const ClusterID& b) { return !(a < b); }

private:
    quint64 m_id = 0;
    ClusterType m_type = ClusterTypeNone;
};

ZOLCOMMONENGINE_EXPORT uint qHash(const ClusterID& cluster, uint seed = 0) noexcept;

// Registers "ZolEngine::ClusterID" and "std::vector<ZolEngine::ClusterID>" for
// queued connections. The library does it when it is loaded; calling it again
// is harmless.
ZOLCOMMONENGINE_EXPORT void registerClusterIdMetaTypes();

} // namespace ZolEngine

namespace std {
template <> struct hash<ZolEngine::ClusterID>
{
    std::size_t operator()(const ZolEngine::ClusterID& cluster) const noexcept
    {
        return std::hash<quint64>()(cluster.id()) ^ (std::size_t(unsigned(cluster.type())) * 0x9E3779B97F4A7C15ull);
    }
};
} // namespace std

Q_DECLARE_METATYPE(ZolEngine::ClusterID)
