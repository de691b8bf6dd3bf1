#pragma once

#include <QString>

#include "zolbase_export.h"

// Small text checks of the client's forms.
class ZOLBASE_EXPORT ZolUtilsHelper
{
public:
    // A mainland mobile number: 11 digits beginning with 1, nothing around them.
    static bool isTelephone(const QString& text);
};
