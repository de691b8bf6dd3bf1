#include "CoreEngineUtil.h"

#include "CoreEngine.h"
#include "CoreEngineUrlFormat.h"

QString CoreEngineUtil::formatUrl(const QString& url)
{
    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    // After release() there is no node to join with: the path alone.
    return ZolEngine::detail::formatUrlOnBase(url, engine ? engine->cdnDynamicUrl() : QString());
}
