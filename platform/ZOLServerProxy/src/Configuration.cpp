/*
 * Passes settings access on to four functions installed by the host program. Until one is
 * installed, reading gives the caller's default, writing and removing do nothing, and no key
 * counts as overridden. Each call copies its function under the mutex and runs the copy after
 * unlocking, so functions can be replaced from another thread at any time.
 */
#include "ServerProxy/Configuration.h"

#include <utility>

Configuration& Configuration::instance()
{
    // Never destroyed: the proxy may read settings while statics go away.
    static Configuration* configuration = new Configuration;
    return *configuration;
}

void Configuration::setReadConfigFunction(ReadConfigFunction function)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::swap(m_read, function); // the old one is destroyed outside the lock
}

void Configuration::setWriteConfigFunction(WriteConfigFunction function)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::swap(m_write, function);
}

void Configuration::setRemoveConfigFunction(RemoveConfigFunction function)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::swap(m_remove, function);
}

void Configuration::setIsOverriddenByIniFunction(IsOverriddenByIniFunction function)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::swap(m_isOverridden, function);
}

Configuration::ConfigValue Configuration::read(const std::string& key, const ConfigValue& defaultValue) const
{
    // The copy stays valid if the function is replaced during the call, and running it unlocked
    // lets it call back into Configuration without deadlock.
    ReadConfigFunction function;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        function = m_read;
    }
    return function ? function(key, defaultValue) : defaultValue;
}

void Configuration::write(const std::string& key, const ConfigValue& value) const
{
    WriteConfigFunction function;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        function = m_write;
    }
    if (function)
        function(key, value);
}

void Configuration::remove(const std::string& key) const
{
    RemoveConfigFunction function;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        function = m_remove;
    }
    if (function)
        function(key);
}

bool Configuration::isOverriddenByIni(const std::string& key) const
{
    IsOverriddenByIniFunction function;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        function = m_isOverridden;
    }
    // Without an installed function the answer is false.
    return function ? function(key) : false;
}
