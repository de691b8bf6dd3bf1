#pragma once

#include <initializer_list>
#include <string>

class MessageProcessor;

namespace zol::serverproxy::detail {

// The readable form of MessageProcessor::Dump() with the named fields shown
// as "***" whenever they hold a value.
std::string maskedDump(const MessageProcessor& message, std::initializer_list<const char*> secretFields);

} // namespace zol::serverproxy::detail
