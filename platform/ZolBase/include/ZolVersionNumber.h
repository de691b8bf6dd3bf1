#pragma once

#include <QString>

#include "zolbase_export.h"

// A client version major.minor.micro.build, ordered numerically part by part.
class ZOLBASE_EXPORT ZolVersionNumber
{
public:
    ZolVersionNumber() = default;
    ZolVersionNumber(int major, int minor, int micro = 0, int build = 0);

    // Lenient: a leading "v" is skipped, each dot-separated part counts by its
    // leading digits (none gives 0), missing parts are 0 and parts after the
    // fourth are ignored. Text without any digit gives the null version 0.0.0.0.
    static ZolVersionNumber fromString(const QString& text);
    // QCoreApplication::applicationVersion(), parsed.
    static ZolVersionNumber applicationVersion();
    // Negative when a is older than b, 0 when equal, positive when newer.
    static int compare(const ZolVersionNumber& a, const ZolVersionNumber& b);

    int majorVersion() const { return m_major; }
    int minorVersion() const { return m_minor; }
    int microVersion() const { return m_micro; }
    int buildVersion() const { return m_build; }
    bool isNull() const;

    // "major.minor.micro.build".
    QString fullVersion() const;

    bool lessThan(const ZolVersionNumber& other) const { return compare(*this, other) < 0; }
    bool lessThanEqual(const ZolVersionNumber& other) const { return compare(*this, other) <= 0; }
    bool moreThan(const ZolVersionNumber& other) const { return compare(*this, other) > 0; }
    bool moreThanEqual(const ZolVersionNumber& other) const { return compare(*this, other) >= 0; }
    bool equal(const ZolVersionNumber& other) const { return compare(*this, other) == 0; }

    friend bool operator==(const ZolVersionNumber& a, const ZolVersionNumber& b) { return compare(a, b) == 0; }
    friend bool operator!=(const ZolVersionNumber& a, const ZolVersionNumber& b) { return compare(a, b) != 0; }
    friend bool operator<(const ZolVersionNumber& a, const ZolVersionNumber& b) { return compare(a, b) < 0; }
    friend bool operator<=(const ZolVersionNumber& a, const ZolVersionNumber& b) { return compare(a, b) <= 0; }
    friend bool operator>(const ZolVersionNumber& a, const ZolVersionNumber& b) { return compare(a, b) > 0; }
    friend bool operator>=(const ZolVersionNumber& a, const ZolVersionNumber& b) { return compare(a, b) >= 0; }

private:
    int m_major = 0;
    int m_minor = 0;
    int m_micro = 0;
    int m_build = 0;
};
