#pragma once

// What every engine fuzz target sets up first: a home folder of the run's own
// (settings, data, caches), no evaluator program, and no log output.

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdlib>

namespace fuzzhome {

inline void useOwnHome()
{
    static QTemporaryDir home;
    if (!home.isValid())
        std::abort();
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/share"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + "/cache"));
    qputenv("ZOL_CONDITION_EVALUATOR", QFile::encodeName(home.path() + "/no-evaluator"));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

} // namespace fuzzhome
