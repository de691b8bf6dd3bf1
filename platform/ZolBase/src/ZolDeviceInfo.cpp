/*
 * Answers with the system's display name from QSysInfo and, on Linux, the DMI product name; a DMI
 * file that is unreadable or blank gives "Unknown".
 */
#include "ZolDeviceInfo.h"

#include <QFile>
#include <QSysInfo>

QString ZolDeviceInfo::osDistributionInfo()
{
    return QSysInfo::prettyProductName();
}

QString ZolDeviceInfo::deviceModel()
{
#if defined(Q_OS_LINUX)
    QFile file(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (file.open(QIODevice::ReadOnly)) {
        const QString model = QString::fromUtf8(file.read(256)).trimmed();
        if (!model.isEmpty())
            return model;
    }
#endif
    return QStringLiteral("Unknown");
}
