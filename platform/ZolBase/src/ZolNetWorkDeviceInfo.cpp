/*
 * Tells which kind of network connection is in use: wired, wireless, other or none. On Linux
 * getNetType() asks the routing table first, since several interfaces can be up while one carries
 * the default route. Without a usable answer there, it takes the first active interface in Qt's
 * order. Nothing is cached, so each call looks at the current state.
 */
#include "ZolNetWorkDeviceInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QNetworkInterface>
#include <QString>

namespace {

bool isActive(const QNetworkInterface& iface)
{
    const QNetworkInterface::InterfaceFlags flags = iface.flags();
    // Loopback and interfaces without an address give no connection to a network, so counting them
    // would hide that the machine is offline.
    return iface.isValid() && flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)
           && !flags.testFlag(QNetworkInterface::IsLoopBack) && !iface.addressEntries().isEmpty();
}

#ifdef Q_OS_LINUX
// The interface of the first default route in /proc/net/route; empty when none.
QString defaultRouteInterface()
{
    QFile file(QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    // Files under /proc report the size 0, so atEnd() is no guide: read
    // lines until one comes back empty.
    constexpr int kMaxLines = 4096;
    constexpr qint64 kMaxLineBytes = 4096;
    file.readLine(kMaxLineBytes); // header
    for (int i = 0; i < kMaxLines; ++i) {
        const QByteArray line = file.readLine(kMaxLineBytes);
        if (line.isEmpty())
            break;
        const QList<QByteArray> columns = line.simplified().split(' ');
        // Iface Destination Gateway Flags ...; flag 0x1 is RTF_UP.
        if (columns.size() < 4 || columns.at(1) != "00000000")
            continue;
        bool ok = false;
        const uint routeFlags = columns.at(3).toUInt(&ok, 16);
        if (ok && (routeFlags & 0x1u))
            return QString::fromLocal8Bit(columns.at(0));
    }
    return QString();
}

bool isWirelessDevice(const QString& name)
{
    const QString base = QStringLiteral("/sys/class/net/") + name;
    return QFileInfo::exists(base + QStringLiteral("/wireless")) || QFileInfo::exists(base + QStringLiteral("/phy80211"));
}
#endif

int netTypeOf(const QNetworkInterface& iface)
{
#ifdef Q_OS_LINUX
    // Qt reports Wi-Fi adapters on Linux as Ethernet.
    if (isWirelessDevice(iface.name()))
        return ZolNetWorkDeviceInfo::NetTypeWireless;
#endif
    switch (iface.type()) {
    case QNetworkInterface::Wifi:
        return ZolNetWorkDeviceInfo::NetTypeWireless;
    case QNetworkInterface::Ethernet:
        return ZolNetWorkDeviceInfo::NetTypeWired;
    // Virtual interfaces such as tunnels end here: connected, but neither wired nor wireless.
    default:
        return ZolNetWorkDeviceInfo::NetTypeOther;
    }
}

} // namespace

int ZolNetWorkDeviceInfo::getNetType()
{
#ifdef Q_OS_LINUX
    const QString routed = defaultRouteInterface();
    if (!routed.isEmpty()) {
        // The routed interface may have vanished or lost its address since the table was read;
        // isActive() then rejects it and the search below decides.
        const QNetworkInterface iface = QNetworkInterface::interfaceFromName(routed);
        if (isActive(iface))
            return netTypeOf(iface);
    }
#endif
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (isActive(iface))
            return netTypeOf(iface);
    }
    return NetTypeNone;
}
