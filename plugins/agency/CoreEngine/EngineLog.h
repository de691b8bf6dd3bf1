#pragma once

#include <QDebug>
#include <QLoggingCategory>
#include <QMessageLogger>

#include <cstring>

// Log lines of the engine carry their source file (a path relative to the
// repository, without extension), line and function in every build type.
// Texts are written unquoted.
//
// Each line goes to the engine's category of its source file, so that a client
// can silence or route them with QLoggingCategory rules ("zol.login.info=false").
namespace ZolEngine::log {

// The category of a source file, by the start of its name; zol.engine for the rest.
inline const QLoggingCategory& categoryOf(const char* sourceFile)
{
    static const QLoggingCategory engine("zol.engine");
    static const QLoggingCategory login("zol.login");
    static const QLoggingCategory sysmsg("zol.sysmsg");
    static const QLoggingCategory profile("zol.profile");
    static const QLoggingCategory versions("zol.versions");
    static const QLoggingCategory avatar("zol.avatar");
    static const QLoggingCategory cache("zol.cache");
    static const QLoggingCategory taskpool("zol.taskpool");
    struct Rule
    {
        const char* prefix;
        const QLoggingCategory* category;
    };
    static const Rule rules[] = {
        {"loginobject", &login},
        {"serverlistcontrol", &login},
        {"cdnlistcontrol", &login},
        {"CoreEngineImpl_sysmsg", &sysmsg},
        {"sysmsgmanager", &sysmsg},
        {"CoreEngineImpl_profile", &profile},
        {"CoreEngineImpl_versions", &versions},
        {"AvatarManager", &avatar},
        {"CacheArchive", &cache},
        {"TaskPool", &taskpool},
    };
    const char* const slash = std::strrchr(sourceFile, '/');
    const char* const name = slash ? slash + 1 : sourceFile;
    for (const Rule& rule : rules) {
        if (std::strncmp(name, rule.prefix, std::strlen(rule.prefix)) == 0)
            return *rule.category;
    }
    return engine;
}

} // namespace ZolEngine::log

#define ZOL_ENGINE_INFO(sourceFile) \
    QMessageLogger(sourceFile, __LINE__, Q_FUNC_INFO).info(ZolEngine::log::categoryOf(sourceFile)).noquote()
#define ZOL_ENGINE_WARNING(sourceFile) \
    QMessageLogger(sourceFile, __LINE__, Q_FUNC_INFO).warning(ZolEngine::log::categoryOf(sourceFile)).noquote()
