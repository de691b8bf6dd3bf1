/*
 * Provides three independent helpers: summing the file sizes in a folder tree, reading a version
 * out of a download link, and redirecting a front-end address to a debugging base taken from the
 * settings.
 */
#include "ZolUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "ZolBaseUtils.h"
#include "ZolSettings.h"

namespace ZolUtils {

qint64 dirFileSize(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return 0;
    qint64 total = 0;
    // Hidden and system entries must be named in the filter, since Qt leaves them out otherwise.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

QString extractVersionFromDownloadUrl(const QString& url)
{
    QString name = url;
    // Query and fragment go first, because a slash inside them would be mistaken for the last path
    // separator.
    const int cut = name.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0)
        name.truncate(cut);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty())
        return QString();

    // The client's own links carry the version as the fourth "_" field.
    const QStringList fields = name.split(QLatin1Char('_'), Qt::KeepEmptyParts);
    // Empty parts are kept so that positions hold: "Client__64_2.1.exe" still has "2.1" in fourth
    // place. "a_b_c_beta_2.5.zip" does not match here and gets "2.5" from the search below.
    if (fields.size() > 3) {
        static const QRegularExpression head(QStringLiteral("^\\d+(?:\\.\\d+)*"));
        const QRegularExpressionMatch match = head.match(fields.at(3));
        if (match.hasMatch())
            return match.captured(0);
    }
    // At least one dot is needed, so "Setup7.exe" gives the empty text.
    static const QRegularExpression dotted(QStringLiteral("\\d+(?:\\.\\d+)+"));
    const QRegularExpressionMatch match = dotted.match(name);
    return match.hasMatch() ? match.captured(0) : QString();
}

void handleToDebugUrlForFrontEnd(QString& path, QString& url)
{
    ZolSettings* const settings = ZolSettings::instance(QString());
    if (!settings->getSetting(QStringLiteral("debugFrontEnd/enabled"), false).toBool())
        return;
    const QString base = settings->getSetting(QStringLiteral("debugFrontEnd/baseUrl")).toString().trimmed();
    if (base.isEmpty())
        return;
    url = ZolBaseUtils::urlSplicing({base, path});
}

} // namespace ZolUtils
