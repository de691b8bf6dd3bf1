/*
 * Holds one process-wide slot for each of the two service interfaces, as atomic pointers so that
 * lookup and registration may run on different threads. The slots do not own the providers, and a
 * later registration replaces the one before.
 */
#include "IHandyDataBaseService.h"
#include "IHttpDynamicConfigService.h"

#include <atomic>

namespace {

std::atomic<IHttpDynamicConfigService*> g_dynamicConfig{nullptr};
std::atomic<IHandyDataBaseService*> g_handyDataBase{nullptr};

template <class T>
void withdraw(std::atomic<T*>& slot, T* instance)
{
    // If A registers and then B, A's withdrawal finds B in the slot and leaves it there.
    T* expected = instance;
    slot.compare_exchange_strong(expected, nullptr);
}

} // namespace

IHttpDynamicConfigService* IHttpDynamicConfigService::httpDynamicConfigService()
{
    return g_dynamicConfig.load();
}

void IHttpDynamicConfigService::regHttpDynamicConfigInst(IHttpDynamicConfigService* instance)
{
    g_dynamicConfig.store(instance);
}

void IHttpDynamicConfigService::unregHttpDynamicConfigInst(IHttpDynamicConfigService* instance)
{
    withdraw(g_dynamicConfig, instance);
}

IHandyDataBaseService* IHandyDataBaseService::handyDataBaseService()
{
    return g_handyDataBase.load();
}

void IHandyDataBaseService::regHandyDataBaseService(IHandyDataBaseService* instance)
{
    g_handyDataBase.store(instance);
}

void IHandyDataBaseService::unregHandyDataBaseService(IHandyDataBaseService* instance)
{
    withdraw(g_handyDataBase, instance);
}
