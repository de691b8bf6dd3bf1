#pragma once

#include <QString>

#include "zolutils_export.h"

namespace ZolUtils {

// The settings key (default store) naming the update program: an absolute
// path to an executable file. Unset by default, so nothing is started.
ZOLUTILS_EXPORT QString updateProgramSettingKey();

// Starts the configured update program detached, with the four texts as its
// arguments (a list, never through a shell). True only when it started; no
// program configured, a path that is not an executable file, or a failed
// start give false.
ZOLUTILS_EXPORT bool callUpdateProgram(const QString& version, const QString& downloadUrl, const QString& third,
                                       const QString& fourth);

// Processes that an update replaces, by process id. Ids below 1 and this
// process's own id are refused. Thread-safe.
ZOLUTILS_EXPORT bool registerWillBeUpdatedProcess(qint64 pid);
ZOLUTILS_EXPORT void unregisterWillBeUpdatedProcess(qint64 pid);

// Asks every registered process to end and forgets them. Processes are never
// chosen by name; with none registered nothing happens.
ZOLUTILS_EXPORT void killWillBeUpdatedProcess();

} // namespace ZolUtils
