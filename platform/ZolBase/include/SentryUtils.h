#pragma once

#include <QString>
#include <QtGlobal>

#include "zolbase_export.h"

// What the crash reporter attaches to a report about the session. Every
// member may be called from any thread.
class ZOLBASE_EXPORT SentryUtils
{
public:
    static void setUidTelCdn(quint64 uid, const QString& telephone, const QString& cdn);

    static quint64 uid();
    static QString telephone();
    static QString cdn();
};
