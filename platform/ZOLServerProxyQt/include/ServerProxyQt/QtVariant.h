#pragma once

#include <QVariant>

#include "ServerProxy/ConfigValue.h"
#include "zolserverproxyqt_export.h"

namespace zol::serverproxy::qt {

// std::monostate <-> invalid QVariant, bool, qint64 <-> qlonglong,
// quint64 <-> qulonglong, std::string <-> QString (UTF-8),
// std::vector<std::string> <-> QStringList.
ZOLSERVERPROXYQT_EXPORT QVariant toQVariant(const ConfigValue& value);

// Other QVariant types: signed integers give qint64 and unsigned ones quint64;
// a double holding a whole number in range gives an integer, any other double
// its shortest exact text; QByteArray gives its bytes; a QVariantList gives
// the text of each element; a map gives compact JSON text; any other type
// that converts to text gives that text, and one that does not gives no value.
ZOLSERVERPROXYQT_EXPORT ConfigValue fromQVariant(const QVariant& value);

} // namespace zol::serverproxy::qt
