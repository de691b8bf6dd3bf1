#pragma once

#include <atomic>
#include <string>

#include "ServerProxy/IPAddress.h"

// An address kept by the proxy and read by any thread: written on the proxy
// thread when a gateway answers, read by the engine and the client. Reads
// and writes of the one 32-bit value are atomic.
class SharedIPAddress {
public:
    constexpr SharedIPAddress() = default;
    SharedIPAddress(const SharedIPAddress&) = delete;
    SharedIPAddress& operator=(const SharedIPAddress&) = delete;

    IPAddress load() const { return IPAddress(m_value.load(std::memory_order_acquire)); }
    void store(const IPAddress& address) { m_value.store(address.toUInt(), std::memory_order_release); }

    SharedIPAddress& operator=(const IPAddress& address)
    {
        store(address);
        return *this;
    }
    operator IPAddress() const { return load(); }

    unsigned int toUInt() const { return load().toUInt(); }
    std::string toString() const { return load().toString(); }

private:
    std::atomic<unsigned int> m_value{0};
};
