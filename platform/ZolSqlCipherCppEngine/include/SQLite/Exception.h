#pragma once

#include <stdexcept>
#include <string>

#include "zolsqlciphercppengine_export.h"

namespace SQLite {

// A failed open or statement. The text is the engine's message and result code;
// it never holds a key.
class ZOLSQLCIPHERCPPENGINE_EXPORT Exception : public std::runtime_error
{
public:
    Exception(const std::string& message, int errorCode, int extendedErrorCode);

    int getErrorCode() const noexcept { return m_errorCode; }
    int getExtendedErrorCode() const noexcept { return m_extendedErrorCode; }

private:
    int m_errorCode;
    int m_extendedErrorCode;
};

} // namespace SQLite
