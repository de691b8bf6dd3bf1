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

inline const QLoggingCategory& engine()
{
    static const QLoggingCategory category("zol.engine");
    return category;
}
inline const QLoggingCategory& login()
{
    static const QLoggingCategory category("zol.login");
    return category;
}
inline const QLoggingCategory& sysmsg()
{
    static const QLoggingCategory category("zol.sysmsg");
    return category;
}
inline const QLoggingCategory& profile()
{
    static const QLoggingCategory category("zol.profile");
    return category;
}
inline const QLoggingCategory& versions()
{
    static const QLoggingCategory category("zol.versions");
    return category;
}
inline const QLoggingCategory& avatar()
{
    static const QLoggingCategory category("zol.avatar");
    return category;
}
inline const QLoggingCategory& cache()
{
    static const QLoggingCategory category("zol.cache");
    return category;
}
inline const QLoggingCategory& taskpool()
{
    static const QLoggingCategory category("zol.taskpool");
    return category;
}

// The category of a source file, by the start of its name.
inline const QLoggingCategory& categoryOf(const char* sourceFile)
{
    const char* const slash = std::strrchr(sourceFile, '/');
    const char* const name = slash ? slash + 1 : sourceFile;
    const auto startsWith = [name](const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; };
    if (startsWith("loginobject") || startsWith("serverlistcontrol") || startsWith("cdnlistcontrol"))
        return login();
    if (startsWith("CoreEngineImpl_sysmsg") || startsWith("sysmsgmanager"))
        return sysmsg();
    if (startsWith("CoreEngineImpl_profile"))
        return profile();
    if (startsWith("CoreEngineImpl_versions"))
        return versions();
    if (startsWith("AvatarManager"))
        return avatar();
    if (startsWith("CacheArchive"))
        return cache();
    if (startsWith("TaskPool"))
        return taskpool();
    return engine();
}

} // namespace ZolEngine::log

#define ZOL_ENGINE_INFO(sourceFile) \
    QMessageLogger(sourceFile, __LINE__, Q_FUNC_INFO).info(ZolEngine::log::categoryOf(sourceFile)).noquote()
#define ZOL_ENGINE_WARNING(sourceFile) \
    QMessageLogger(sourceFile, __LINE__, Q_FUNC_INFO).warning(ZolEngine::log::categoryOf(sourceFile)).noquote()
