#pragma once

#include <QtGlobal>

#include <string>
#include <variant>
#include <vector>

namespace zol::serverproxy {

// A setting as the proxy keeps it; std::monostate is "no value".
using ConfigValue = std::variant<std::monostate, bool, qint64, quint64, std::string, std::vector<std::string>>;

} // namespace zol::serverproxy
