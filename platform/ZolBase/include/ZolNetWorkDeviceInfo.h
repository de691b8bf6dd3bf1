#pragma once

#include "zolbase_export.h"

// Describes the machine's network connection for reports.
class ZOLBASE_EXPORT ZolNetWorkDeviceInfo
{
public:
    enum NetType : int {
        NetTypeNone = 0,     // no active interface besides loopback
        NetTypeOther = 1,    // active, neither wired nor wireless (tunnel, point-to-point, mobile)
        NetTypeWired = 2,    // Ethernet, virtual Ethernet adapters included
        NetTypeWireless = 3, // Wi-Fi
    };

    // The kind of the interface the machine reaches the network through:
    // the one of the default IPv4 route where the system tells it, else the
    // first interface that is up, running, not loopback and has an address.
    // One of the NetType values; may be called from any thread.
    static int getNetType();
};
