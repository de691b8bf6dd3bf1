/*
 * A small value type for an IPv4 address, with the overloads that let it be a message field: it
 * travels as one quint32 and shows as text in the readable form.
 */
#pragma once

#include <QtGlobal>
#include <string>

#include "ServerProxy/Wire.h"
#include "zolserverproxy_export.h"

// An IPv4 address held as a number in host order (1.2.3.4 is 0x01020304).
class ZOLSERVERPROXY_EXPORT IPAddress {
public:
    // Not explicit, so a plain number converts to an address; the default is 0.
    IPAddress(unsigned int address = 0) : m_address(address) {}
    unsigned int toUInt() const { return m_address; }
    std::string toString() const;
    bool operator==(const IPAddress& other) const { return m_address == other.m_address; }
    bool operator!=(const IPAddress& other) const { return m_address != other.m_address; }

private:
    unsigned int m_address;
};

namespace zol::wire {
inline void write(Writer& w, const IPAddress& v) { write<quint32>(w, v.toUInt()); }
inline bool read(Reader& r, IPAddress& v)
{
    // Read into a local first, so a failed read leaves v unchanged.
    quint32 a = 0;
    if (!read(r, a))
        return false;
    v = IPAddress(a);
    return true;
}
inline QVariant toVariantImpl(const IPAddress& v, VariantTag) { return QString::fromStdString(v.toString()); }
} // namespace zol::wire
