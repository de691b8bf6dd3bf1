/*
 * Writes the address in dotted decimal, highest byte first: 0x7F000001 gives 127.0.0.1.
 */
#include "ServerProxy/IPAddress.h"

std::string IPAddress::toString() const
{
    return std::to_string((m_address >> 24) & 0xFF) + '.' + std::to_string((m_address >> 16) & 0xFF) + '.'
           + std::to_string((m_address >> 8) & 0xFF) + '.' + std::to_string(m_address & 0xFF);
}
