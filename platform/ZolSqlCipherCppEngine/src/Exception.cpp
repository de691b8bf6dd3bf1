/*
 * Keeps both result codes beside the message that std::runtime_error stores.
 */
#include "SQLite/Exception.h"

namespace SQLite {

Exception::Exception(const std::string& message, int errorCode, int extendedErrorCode)
    : std::runtime_error(message)
    , m_errorCode(errorCode)
    , m_extendedErrorCode(extendedErrorCode)
{
}

} // namespace SQLite
