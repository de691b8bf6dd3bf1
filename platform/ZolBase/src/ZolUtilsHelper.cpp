#include "ZolUtilsHelper.h"

#include <QRegularExpression>

bool ZolUtilsHelper::isTelephone(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^1[0-9]{10}$"));
    return pattern.match(text).hasMatch();
}
