#pragma once

#include <memory>
#include <vector>

#include <QtGlobal>

#include "zolcoreengine_export.h"

struct SysMsgInfo;

namespace ZolEngine {

class CoreEngine;

// For tests only: runs the engine's grey-upgrade handling of one batch on the
// engine thread, blocking, and returns the ids it hands back to be marked
// read. The handling itself is not in the engine's meta-object.
class ZOLCOREENGINE_EXPORT GrayUpgradeTestAccess
{
public:
    static std::vector<quint64> run(CoreEngine* engine, const std::vector<std::shared_ptr<SysMsgInfo>>& msgs);
};

} // namespace ZolEngine
