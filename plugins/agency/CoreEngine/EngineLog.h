#pragma once

#include <QDebug>
#include <QLoggingCategory>
#include <QMessageLogger>
#include <QString>
#include <QUrl>

#include <cstring>

// Log lines of the engine carry their source file (a path relative to the
// repository, without extension), line and function in every build type.
// Texts are written unquoted.
//
// Each line goes to the engine's category of its source file, so that a client
// can silence or route them with QLoggingCategory rules ("zol.login.info=false").
namespace ZolEngine::log {

// The category of a source file, by the start of its name; zol.engine for the rest.
// The categories are never destroyed: lines written while statics are torn
// down still find them.
inline const QLoggingCategory& categoryOf(const char* sourceFile)
{
    struct Rule
    {
        const char* prefix;
        const QLoggingCategory* category;
    };
    static const QLoggingCategory* const engine = new QLoggingCategory("zol.engine");
    static const QLoggingCategory* const login = new QLoggingCategory("zol.login");
    static const QLoggingCategory* const sysmsg = new QLoggingCategory("zol.sysmsg");
    static const Rule rules[] = {
        {"loginobject", login},
        {"serverlistcontrol", login},
        {"cdnlistcontrol", login},
        {"CoreEngineImpl_sysmsg", sysmsg},
        {"sysmsgmanager", sysmsg},
        {"CoreEngineImpl_profile", new QLoggingCategory("zol.profile")},
        {"CoreEngineImpl_versions", new QLoggingCategory("zol.versions")},
        {"AvatarManager", new QLoggingCategory("zol.avatar")},
        {"CacheArchive", new QLoggingCategory("zol.cache")},
        {"TaskPool", new QLoggingCategory("zol.taskpool")},
    };
    const char* const slash = std::strrchr(sourceFile, '/');
    const char* const name = slash ? slash + 1 : sourceFile;
    for (const Rule& rule : rules) {
        if (std::strncmp(name, rule.prefix, std::strlen(rule.prefix)) == 0)
            return *rule.category;
    }
    return *engine;
}

// The category of a line written in `compiledFile` (__FILE__) under the log
// source name `sourceFile`: a part of that source kept in a file of its own
// ("CoreEngineImpl_profile.cpp" for "CoreEngineImpl") has the part's category.
inline const QLoggingCategory& categoryOf(const char* sourceFile, const char* compiledFile)
{
    const char* const sourceSlash = std::strrchr(sourceFile, '/');
    const char* const source = sourceSlash ? sourceSlash + 1 : sourceFile;
    const char* const compiledSlash = std::strrchr(compiledFile, '/');
    const char* const compiled = compiledSlash ? compiledSlash + 1 : compiledFile;
    const std::size_t length = std::strlen(source);
    if (std::strncmp(compiled, source, length) == 0 && compiled[length] == '_')
        return categoryOf(compiled);
    return categoryOf(sourceFile);
}

// An address for a log line: signed links carry tokens in their user info,
// query and fragment, which are left out.
inline QString loggableUrl(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

inline QString loggableUrl(const QString& url)
{
    return loggableUrl(QUrl(url, QUrl::TolerantMode));
}

} // namespace ZolEngine::log

#define ZOL_ENGINE_INFO(sourceFile)                           \
    QMessageLogger(sourceFile, __LINE__, Q_FUNC_INFO)             \
        .info(ZolEngine::log::categoryOf(sourceFile, __FILE__)) \
        .noquote()
#define ZOL_ENGINE_WARNING(sourceFile)                           \
    QMessageLogger(sourceFile, __LINE__, Q_FUNC_INFO)                \
        .warning(ZolEngine::log::categoryOf(sourceFile, __FILE__)) \
        .noquote()
