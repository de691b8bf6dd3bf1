#include "ZolBaseUtils.h"

#include <QFile>
#include <QSettings>

namespace ZolBaseUtils {

QString getProcessorName()
{
#if defined(Q_OS_WIN)
    const QSettings key(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"),
                        QSettings::NativeFormat);
    return key.value(QStringLiteral("ProcessorNameString")).toString().simplified();
#elif defined(Q_OS_LINUX)
    // The "model name" of the first processor. Files under /proc report the
    // size 0, so atEnd() is no guide: read lines until one comes back empty.
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    constexpr qint64 kMaxLineBytes = 4096;
    for (;;) {
        const QByteArray bytes = file.readLine(kMaxLineBytes);
        if (bytes.isEmpty())
            break;
        const QString line = QString::fromUtf8(bytes);
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed() == QLatin1String("model name"))
            return line.mid(colon + 1).simplified();
    }
    return QString();
#else
    return QString();
#endif
}

} // namespace ZolBaseUtils
