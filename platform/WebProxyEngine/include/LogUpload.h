#pragma once

#include <QString>
#include <QtGlobal>

#include "webproxyengine_export.h"

// Upload of the client's log files on request of the service.
class WEBPROXYENGINE_EXPORT LogUpload
{
public:
    // Starts a multipart POST of the log files to dynamicUrl + uploadPath()
    // and returns at once; the outcome is only logged. The telephone text is
    // sent, never logged.
    static void uploadDebugFiles(quint64 uid, const QString& telephone, const QString& dynamicUrl,
                                 qint64 createTime, const QString& extra);

    // "WebProxy/LogDirectory"; by default "logs" under the application-data folder.
    static QString logDirectory();
    static QString uploadPath();
    // At most this many bytes of log files go into one upload (newest files first).
    static qint64 maximumUploadBytes();
};
