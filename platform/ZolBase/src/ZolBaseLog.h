#pragma once

#include <QLoggingCategory>

// The category of the library's log lines; never destroyed, so that lines
// written while statics are torn down still find it.
inline const QLoggingCategory& lcZolBase()
{
    static const QLoggingCategory* const category = new QLoggingCategory("zol.base");
    return *category;
}
