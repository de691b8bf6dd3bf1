#include "ServerProxy/messages/Diagnostics.h"

#include <limits>

CollectClientStatisticLog::CollectClientStatisticLog(quint8 type, const std::string& nameText,
                                                     const std::string& extensionText,
                                                     const std::string& descriptionText, quint8 first,
                                                     quint8 second, quint8 third, unsigned int length,
                                                     const char* data)
    : logType(type), name(nameText), extension(extensionText), description(descriptionText), flag1(first),
      flag2(second), flag3(third)
{
    // A QByteArray holds at most INT_MAX bytes; a larger count cannot come
    // from a real buffer and is refused rather than truncated silently.
    if (data && length > 0 && length <= unsigned(std::numeric_limits<int>::max()))
        content = QByteArray(data, int(length));
}
