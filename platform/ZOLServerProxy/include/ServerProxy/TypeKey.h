#pragma once

#include <string>
#include <typeinfo>

#include "zolserverproxy_export.h"

namespace zol::serverproxy {

// Registry key and log name of a type: "class " and the demangled qualified
// name, e.g. "class GetSchoolInfo::Response". Every module forms the same text.
ZOLSERVERPROXY_EXPORT std::string typeKey(const std::type_info& type);

template <class T>
const std::string& typeKey()
{
    static const std::string key = typeKey(typeid(T));
    return key;
}

} // namespace zol::serverproxy
