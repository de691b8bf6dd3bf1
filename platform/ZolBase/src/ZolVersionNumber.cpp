/*
 * Parses dotted version text into four numbers and compares them from major down to build. Parsing
 * has no failure result: missing or non-numeric parts become 0, so unreadable text gives the null
 * version.
 */
#include "ZolVersionNumber.h"

#include <QCoreApplication>
#include <QStringList>

#include <limits>

namespace {

// Leading decimal digits of part; large values stop at INT_MAX.
int leadingNumber(const QString& part)
{
    qint64 value = 0;
    for (const QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        // Clamped after each digit, so the 64-bit product cannot overflow however long the text
        // is; "99999999999" gives 2147483647.
        value = qMin<qint64>(value * 10 + (c.unicode() - '0'), std::numeric_limits<int>::max());
    }
    return int(value);
}

int compareInt(int a, int b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

ZolVersionNumber::ZolVersionNumber(int major, int minor, int micro, int build)
    : m_major(major)
    , m_minor(minor)
    , m_micro(micro)
    , m_build(build)
{
}

ZolVersionNumber ZolVersionNumber::fromString(const QString& text)
{
    QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('v'), Qt::CaseInsensitive))
        trimmed.remove(0, 1);
    const QStringList parts = trimmed.split(QLatin1Char('.'));
    int numbers[4] = {0, 0, 0, 0};
    // Parts after the fourth are ignored, and each is read up to its first non-digit:
    // "v2.10.3-beta" gives 2, 10, 3, 0.
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        numbers[i] = leadingNumber(parts.at(i).trimmed());
    return ZolVersionNumber(numbers[0], numbers[1], numbers[2], numbers[3]);
}

ZolVersionNumber ZolVersionNumber::applicationVersion()
{
    return fromString(QCoreApplication::applicationVersion());
}

int ZolVersionNumber::compare(const ZolVersionNumber& a, const ZolVersionNumber& b)
{
    if (int c = compareInt(a.m_major, b.m_major))
        return c;
    if (int c = compareInt(a.m_minor, b.m_minor))
        return c;
    if (int c = compareInt(a.m_micro, b.m_micro))
        return c;
    return compareInt(a.m_build, b.m_build);
}

bool ZolVersionNumber::isNull() const
{
    return m_major == 0 && m_minor == 0 && m_micro == 0 && m_build == 0;
}

QString ZolVersionNumber::fullVersion() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(m_major).arg(m_minor).arg(m_micro).arg(m_build);
}
