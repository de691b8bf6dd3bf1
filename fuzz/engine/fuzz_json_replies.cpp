// JSON replies read by the engine's own handlers, in the instrumented engine
// library. The first byte picks the reader, the rest is the reply's text:
// - 0: a school-settings reply's data object, through the settings
//   manager's parser (school id 1001);
// - 1: the check-in reply's upgrade information with its configuration
//   rules, through the sign-in object's rule pass;
// - 2: the upgrade information with its grey-release rules, through the same
//   object's grey-upgrade reading, from a download link in a known folder;
// - 3: an avatar description (the avatar address JSON), through the address
//   builder, for each size;
// - 4: the user-guidance records as stored in the settings, read by a new
//   signal hub.
// Rule conditions that are not constants go to the evaluator, which is not
// there: they are errors and their rules are skipped.
//
// Oracles beyond no sanitizer report: a grey upgrade's new link stays in the
// folder of the link it came from; the settings parser keeps the school's
// object as it was received; an avatar address that is not absolute lies
// under the avatar host.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QFile>
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QtGlobal>

#include "FuzzHome.h"
#include "SchoolSettingManager.h"
#include "ZolBaseUtils.h"
#include "ZolSettings.h"
#include "imsignalobject.h"
#include "SchoolSettingRecords.h"
#include "loginobject.h"

namespace {

QCoreApplication* application = nullptr;
ZolEngine::LoginObject* login = nullptr;

const QString kFolder = QStringLiteral("https://127.0.0.1/download/client");
const QString kLink = kFolder + QStringLiteral("/zol_client_x64_5.0.0_setup.exe");

void schoolSettings(const QByteArray& text)
{
    const QJsonObject data = QJsonDocument::fromJson(text).object();
    const QSharedPointer<Org::SchoolSettingInfo> info = Org::SchoolSettingManager::getShoolSettingInfo(1001, data);
    if (!info || info->getRawResponse() != data.value(QStringLiteral("1001")).toObject())
        std::abort();
}

void checkInRules(const QByteArray& text)
{
    login->parseConfigInfos(QJsonDocument::fromJson(text).object(), QStringLiteral("42"));
}

void greyUpgrade(const QByteArray& text)
{
    QString version;
    QString link = kLink;
    if (login->parseGrayUpgradeInfo(QJsonDocument::fromJson(text).object(), version, link) != 1)
        return;
    // The new file lies directly in the folder of the old one.
    const QUrl url(link);
    const QString path = QDir::cleanPath(url.path(QUrl::FullyDecoded));
    if (!url.isValid() || url.host() != QLatin1String("127.0.0.1") || !link.startsWith(kFolder + QLatin1Char('/'))
        || !path.startsWith(QStringLiteral("/download/client/"))
        || path.indexOf(QLatin1Char('/'), int(sizeof("/download/client/")) - 1) >= 0)
        std::abort();
}

void avatarAddress(const QByteArray& text)
{
    const QString host = QStringLiteral("https://127.0.0.1/avatar");
    for (const ZolBaseUtils::AvatarSizeType size :
         {ZolBaseUtils::AvatarSmall, ZolBaseUtils::AvatarMedium, ZolBaseUtils::AvatarLarge}) {
        const QString url = ZolBaseUtils::generateAvatarUrl(QString::fromUtf8(text), host, size);
        const bool absolute = !QUrl(url).isRelative() || url.startsWith(QLatin1String("//"));
        if (!url.isEmpty() && !absolute && !url.startsWith(host + QLatin1Char('/')))
            std::abort();
    }
}

void userGuidance(const QByteArray& text)
{
    ZolSettings::instance(QString())->setSetting(QStringLiteral("UserGuidanceInfo"), QString::fromUtf8(text), false);
    ImSignalObject* hub = ImSignalObject::instance();
    QString welcomes;
    hub->loadUserGuidanceClusterInfo(1001, welcomes);
    ImSignalObject::release();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzhome::useOwnHome();
    application = new QCoreApplication(*argc, *argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("5.0.0"));
    login = new ZolEngine::LoginObject(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    switch (data[0] % 5) {
    case 0: schoolSettings(text); break;
    case 1: checkInRules(text); break;
    case 2: greyUpgrade(text); break;
    case 3: avatarAddress(text); break;
    default: userGuidance(text); break;
    }
    QCoreApplication::sendPostedEvents();
    return 0;
}
