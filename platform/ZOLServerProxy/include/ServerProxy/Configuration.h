#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "ServerProxy/ConfigValue.h"
#include "zolserverproxy_export.h"

// The proxy's settings, stored by its host through four installed functions.
// Every operation may run on any thread; an installed function is copied out
// under the lock and called outside it, so it may itself use Configuration.
class ZOLSERVERPROXY_EXPORT Configuration {
public:
    using ConfigValue = zol::serverproxy::ConfigValue;
    using ReadConfigFunction = std::function<ConfigValue(const std::string& key, const ConfigValue& defaultValue)>;
    using WriteConfigFunction = std::function<void(const std::string& key, const ConfigValue& value)>;
    using RemoveConfigFunction = std::function<void(const std::string& key)>;
    using IsOverriddenByIniFunction = std::function<bool(const std::string& key)>;

    static Configuration& instance();

    void setReadConfigFunction(ReadConfigFunction function);
    void setWriteConfigFunction(WriteConfigFunction function);
    void setRemoveConfigFunction(RemoveConfigFunction function);
    void setIsOverriddenByIniFunction(IsOverriddenByIniFunction function);

    // Without a read function the default comes back; otherwise whatever the
    // function returns.
    ConfigValue read(const std::string& key, const ConfigValue& defaultValue = ConfigValue()) const;
    // Without a function: nothing is stored, nothing is removed, not overridden.
    void write(const std::string& key, const ConfigValue& value) const;
    void remove(const std::string& key) const;
    bool isOverriddenByIni(const std::string& key) const;

private:
    Configuration() = default;

    mutable std::mutex m_mutex; // guards the four functions
    ReadConfigFunction m_read;
    WriteConfigFunction m_write;
    RemoveConfigFunction m_remove;
    IsOverriddenByIniFunction m_isOverridden;
};
