#pragma once

#include <QString>

#include "zolcoreengine_export.h"

// Address helpers for the client; never instantiated.
class ZOLCOREENGINE_EXPORT CoreEngineUtil
{
public:
    // A path the service hands out becomes an address on the chosen
    // content-delivery node's dynamic site; a text starting with "http" (any
    // case) is returned unchanged. Needs the engine to exist.
    static QString formatUrl(const QString& url);

private:
    CoreEngineUtil();
};
