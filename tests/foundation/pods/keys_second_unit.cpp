// A second unit holding its own copies of the keys.
#include "DynamicConfigKeys.h"

const QString* secondUnitKeyAddress()
{
    return &DynamicConfigKeys::ippt_offline_HuiDu;
}

QStringList secondUnitKeys()
{
    return DynamicConfigKeys::allKeys();
}
