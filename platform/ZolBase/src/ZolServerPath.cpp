#include "ZolBaseUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QStandardPaths>
#include <QWriteLocker>

namespace {

const QString kProduct = QStringLiteral("Pelorin");

struct ServerPathState
{
    // lock guards folder and productFolder.
    QReadWriteLock lock;
    QString folder;
    // The product data folder as first answered, kept for the process so that
    // what a store wrote is found again whatever changes the location later.
    QString productFolder;
};

ServerPathState& state()
{
    static ServerPathState s;
    return s;
}

} // namespace

namespace ZolBaseUtils {

QString productDataFolder()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString name = QCoreApplication::applicationName();
    if (name == kProduct)
        return location;
    if (name.isEmpty())
        return location + QLatin1Char('/') + kProduct;
    // The parent need not exist yet (a fresh profile): take it as a path.
    return QDir::cleanPath(QFileInfo(location).absolutePath() + QLatin1Char('/') + kProduct);
}

QString getServer2path()
{
    {
        QReadLocker locker(&state().lock);
        if (!state().folder.isEmpty())
            return state().folder;
        if (!state().productFolder.isEmpty())
            return state().productFolder;
    }
    QWriteLocker locker(&state().lock);
    if (!state().folder.isEmpty())
        return state().folder;
    if (state().productFolder.isEmpty())
        state().productFolder = productDataFolder();
    return state().productFolder;
}

void setServer2path(const QString& folder)
{
    QWriteLocker locker(&state().lock);
    state().folder = folder;
}

} // namespace ZolBaseUtils
