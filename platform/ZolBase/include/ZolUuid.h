#pragma once

#include <QString>

#include "zolbase_export.h"

namespace ZolBaseUtils {

// A new random identifier, 36 characters in the 8-4-4-4-12 form, without braces.
ZOLBASE_EXPORT QString createUuid();

} // namespace ZolBaseUtils
