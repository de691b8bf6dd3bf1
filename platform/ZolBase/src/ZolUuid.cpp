/*
 * Produces UUID text in the hyphenated form without surrounding braces.
 */
#include "ZolUuid.h"

#include <QUuid>

namespace ZolBaseUtils {

QString createUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace ZolBaseUtils
