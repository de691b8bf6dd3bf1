#include "ZolUtilsHelper.h"

#include <QRegularExpression>

bool ZolUtilsHelper::isTelephone(const QString& text)
{
    // Anchored to the very end: "$" alone would also accept a trailing newline.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("1[0-9]{10}")));
    return pattern.match(text).hasMatch();
}
