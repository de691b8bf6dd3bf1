#pragma once

#include <QString>

#include "zolutils_export.h"

namespace ZolUtils {

// Total size in bytes of the regular files under `folder`, its sub-folders
// included; symbolic links are neither counted nor followed. 0 for a folder
// that does not exist.
ZOLUTILS_EXPORT qint64 dirFileSize(const QString& folder);

// The client version a download link names, taken from the link's file name
// (the text after the last "/", without query or fragment): the version at
// the head of the fourth "_" field ("Client_win_64_1.2.3.4.exe" gives
// "1.2.3.4"), else the first dotted run of numbers in the file name, else the
// empty text.
ZOLUTILS_EXPORT QString extractVersionFromDownloadUrl(const QString& url);

// Points `url` at the debugging front end: only when the default settings
// store holds "debugFrontEnd/enabled" true and a non-empty
// "debugFrontEnd/baseUrl", `url` becomes that base address joined with
// `path`. Otherwise neither text changes. `path` is never changed.
ZOLUTILS_EXPORT void handleToDebugUrlForFrontEnd(QString& path, QString& url);

} // namespace ZolUtils
