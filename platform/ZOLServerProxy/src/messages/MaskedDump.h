#pragma once

#include <QVariantMap>

#include <initializer_list>
#include <string>

class MessageProcessor;

namespace zol::serverproxy::detail {

// "<name> <fields as compact JSON>", the named fields shown as "***" whenever
// they hold a value; `extra` is added after the masking.
std::string maskedDump(const char* name, QVariantMap fields, std::initializer_list<const char*> secretFields,
                       const QVariantMap& extra);

// The readable form of MessageProcessor::Dump(), masked the same way.
std::string maskedDump(const MessageProcessor& message, std::initializer_list<const char*> secretFields);

} // namespace zol::serverproxy::detail
