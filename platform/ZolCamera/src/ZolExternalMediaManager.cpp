#include "ZolExternalMediaManager.h"

ZolExternalMediaManager* ZolExternalMediaManager::instance()
{
    // Never destroyed: receivers may still be connected at process exit.
    static ZolExternalMediaManager* const manager = new ZolExternalMediaManager;
    return manager;
}

ZolExternalMediaManager::ZolExternalMediaManager() = default;
ZolExternalMediaManager::~ZolExternalMediaManager() = default;
