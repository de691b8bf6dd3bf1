// Check-in replies, upgrade pushes and the grey-release rules.
#include "loginobject.h"
#include "loginobject_p.h"

#include <algorithm>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSysInfo>
#include <QVector>

#include "ConditionEvaluator.h"
#include "CoreEngine.h"
#include "EngineLog.h"
#include "SettingLocalAccount.h"
#include "ZolBaseUtils.h"
#include "ZolSettings.h"
#include "ZolSimpleGreyConfigs.h"
#include "ZolUtils.h"
#include "ZolVersionNumber.h"
#include "ZolWindowsVersion.h"

namespace ZolEngine {

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/loginobject_checkin";

// These reply codes get a text or treatment of their own in responseCheckIn; any other non-zero
// code ends up with the unknown-code text.
constexpr uint kCodeHighestSupported = 0x01040001;
constexpr uint kCodeClientTypeNotSupported = 0x01040002;
constexpr uint kCodeForceUpgrade = 0x01040003;
constexpr uint kCodeSilentError4 = 0x01040004;
constexpr uint kCodeSilentError5 = 0x01040005;

// parseCheckInReply returns one of these and responseCheckIn switches on it.
constexpr int kDecisionError = -1;
constexpr int kDecisionNone = 0;
constexpr int kDecisionForce = 1;
constexpr int kDecisionSuggest = 2;
constexpr int kDecisionSilent = 3;

constexpr int kUidTextLimit = 15;
constexpr char kConfigKey[] = "config";
// Error texts of the evaluator are at most this long.
constexpr int kLoggedErrorLength = 256;

// A rule's value as a log line shows it: compact JSON, strings quoted.
QString loggableValue(const QJsonValue& value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return ConditionEvaluator::loggable(QString::fromUtf8(text.mid(1, text.size() - 2)));
}

// Malformed text, or a root that is not an object, gives an empty object, so callers simply find
// no keys.
QJsonObject jsonObjectOf(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// A download link's file name split at "_"; empty when the link (an empty one
// included) has no "/".
QStringList fileNameParts(const QString& link)
{
    const int slash = link.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    // Empty parts are kept so that positions hold: "a__c_1.2" still has its fourth part at index
    // 3.
    return link.mid(slash + 1).split(QLatin1Char('_'), Qt::KeepEmptyParts);
}

// The version field of a download link: the fourth "_" part of its file name.
bool linkVersionField(const QString& link, QString* field)
{
    // For "dl/a_b_c_1.2.3_x.exe" the field is "1.2.3"; with three parts or fewer the result is
    // false and the caller's field stays as it was.
    const QStringList parts = fileNameParts(link);
    if (parts.size() <= 3)
        return false;
    *field = parts.at(3);
    return true;
}

// The match is on the exact text. A value that is not an array counts as an empty list, so it
// never matches.
bool listHolds(const QJsonObject& info, const QString& key, const QString& text)
{
    if (!info.contains(key))
        return false;
    const QJsonArray list = info.value(key).toArray();
    for (const QJsonValue& element : list) {
        if (element.toString() == text)
            return true;
    }
    return false;
}

// Each node adds its two texts on separate lines and then a blank line, in the order of the reply.
QString releaseNotes(const std::vector<CheckIn::VersionNode>& nodes)
{
    QString notes;
    for (const CheckIn::VersionNode& node : nodes) {
        notes += QString::fromStdString(node.GetFirst()) + QLatin1Char('\n') + QString::fromStdString(node.GetSecond())
                 + QStringLiteral("\n\n");
    }
    return notes;
}

} // namespace

// --- state ---------------------------------------------------------------------------

bool LoginObject::isNeedShowUpgradeSuggest() const
{
    // Turns true when responseCheckIn emits signalCheckInSuggest, but not for a suggestion that it
    // passes over, as on a reconnect.
    return d->upgradeSuggestShown.load(std::memory_order_acquire);
}

// Written for forced as well as suggested upgrades. The copy is made under the mutex because the
// object's thread may be replacing the text.
QString LoginObject::upgradeSuggestVersion() const
{
    QMutexLocker locker(&d->upgradeMutex);
    return d->suggestVersion;
}

// Also written for the highest-supported error, which leaves the suggested version alone, so a
// link here does not imply a version from the same reply.
QString LoginObject::upgradeSuggestDownload() const
{
    QMutexLocker locker(&d->upgradeMutex);
    return d->suggestDownload;
}

// Set by a check-in reply that forces an upgrade. A pushed upgrade emits signalCheckInForce
// without setting this flag.
bool LoginObject::isForceUpgrade() const
{
    return d->forceUpgrade.load(std::memory_order_acquire);
}

// Holds the text of a forced upgrade or of the highest-supported error; the other error texts go
// out with signalCheckInError alone.
QString LoginObject::getUpgradeMessage() const
{
    QMutexLocker locker(&d->upgradeMutex);
    return d->upgradeMessage;
}

bool LoginObject::isVersionNotSupport() const
{
    return d->versionNotSupported.load(std::memory_order_acquire);
}

void LoginObject::queueConfigPass(const QJsonObject& info)
{
    const quint64 uid = d->uid.load(std::memory_order_acquire);
    queueConfigPass(info, uid != 0 ? QString::number(uid) : QString());
}

void LoginObject::queueConfigPass(const QJsonObject& info, const QString& uid)
{
    if (!info.contains(QLatin1String(kConfigKey)) || d->rulePassesStopped.load(std::memory_order_acquire))
        return;
    QMutexLocker locker(&d->configPassMutex);
    const bool queued = d->queuedConfigPass.has_value();
    d->queuedConfigPass = Private::ConfigPass{info, uid};
    if (!queued)
        QMetaObject::invokeMethod(this, [this]() { runQueuedConfigPass(); }, Qt::QueuedConnection);
}

void LoginObject::runQueuedConfigPass()
{
    std::optional<Private::ConfigPass> pass;
    {
        QMutexLocker locker(&d->configPassMutex);
        pass.swap(d->queuedConfigPass);
    }
    if (pass && !d->rulePassesStopped.load(std::memory_order_acquire))
        parseConfigInfos(pass->info, pass->uid);
}

void LoginObject::stopRulePasses()
{
    d->rulePassesStopped.store(true, std::memory_order_release);
    QMutexLocker locker(&d->configPassMutex);
    d->queuedConfigPass.reset();
}

// --- check-in reply ----------------------------------------------------------------------

int LoginObject::parseCheckInReply(uint& code, QByteArray upgradeInfo, QString& version, QString& downloadLink)
{
    const QJsonObject info = jsonObjectOf(upgradeInfo);
    setUpdateInfo(info);
    queueConfigPass(info);

    if (code == kCodeForceUpgrade)
        return kDecisionForce;
    if (code != 0)
        return kDecisionError;

    ZOL_ENGINE_INFO(kLogFile) << "Cpu Architecture:" << QSysInfo::currentCpuArchitecture();
    const QString win10Key = QStringLiteral("win10UpgradeAddr");
    if (ZolBaseUtils::isWin64() && ZolWindowsVersion::isWin10OrGreater() && info.contains(win10Key)) {
        const QString win10Link = info.value(win10Key).toString();
        ZOL_ENGINE_INFO(kLogFile) << "win10UpgradeAddr:" << ZolEngine::log::loggableUrl(win10Link)
                                  << ZolEngine::log::loggableUrl(downloadLink);
        downloadLink = win10Link;
        QString field;
        if (linkVersionField(downloadLink, &field)) {
            version = field;
            ZOL_ENGINE_INFO(kLogFile) << "win10 versionShouldUpgradeTo:" << version;
        }
    }

    const QString ownVersion = QCoreApplication::applicationVersion();
    if (listHolds(info, QStringLiteral("forceUpgrade"), ownVersion)) {
        code = kCodeForceUpgrade;
        return kDecisionForce;
    }

    const ZolVersionNumber target = ZolVersionNumber::fromString(version);
    const ZolVersionNumber own = ZolVersionNumber::applicationVersion();
    if (target.majorVersion() > own.majorVersion()
        || (target.majorVersion() == own.majorVersion() && target.minorVersion() > own.minorVersion()))
        return kDecisionSuggest;

    if (listHolds(info, QStringLiteral("suggestUpgrade"), ownVersion))
        return kDecisionSuggest;

    QString field;
    if (linkVersionField(downloadLink, &field) && field != ownVersion) {
        version = field;
        ZOL_ENGINE_INFO(kLogFile) << "versionShouldUpgradeTo:" << version;
        return kDecisionSilent;
    }
    return kDecisionNone;
}

void LoginObject::responseCheckIn(std::shared_ptr<CheckIn::Response> response)
{
    if (!response)
        return;
    CoreEngine* const facade = engine();
    if (facade)
        facade->clearBasicBreakdown();

    uint code = response->GetResponseCode();
    QString version = QString::fromStdString(response->GetCurrentVersion());
    QString link = QString::fromStdString(response->GetUpgradeAddress());
    const QByteArray info = response->GetUpgradeInfo();
    ZOL_ENGINE_INFO(kLogFile) << "respCode" << QString::number(code, 16) << version;

    if (facade)
        facade->setServerVersionInfo(ZolUtils::extractVersionFromDownloadUrl(link), link);

    const int decision = parseCheckInReply(code, info, version, link);

    d->lastDownloadLink = link;
    const QString linkVersion = ZolUtils::extractVersionFromDownloadUrl(link);
    if (facade)
        facade->setNewVersionInfo(linkVersion, link);
    ZOL_ENGINE_INFO(kLogFile) << "parse code:" << decision << version
                              << "downloadLink:" << ZolEngine::log::loggableUrl(link) << linkVersion;

    const QString notes = releaseNotes(response->GetVersionList());
    bool loginNeeded = false;
    const LoginReason reason = loginReason();

    switch (decision) {
    case kDecisionError: {
        QString text;
        switch (code) {
        case kCodeHighestSupported: {
            text = qtTrId("ID_loginobject_HighestSupportedUpgrade").arg(version);
            d->versionNotSupported.store(true, std::memory_order_release);
            QMutexLocker locker(&d->upgradeMutex);
            d->upgradeMessage = text;
            d->suggestDownload = link;
            break;
        }
        case kCodeClientTypeNotSupported:
            text = qtTrId("ID_loginobject_ClientTypeNotSupportedUpgrade").arg(version);
            break;
        case kCodeSilentError4:
        case kCodeSilentError5:
            break;
        default:
            text = qtTrId("ID_loginobject_UnknownResponseCode");
            break;
        }
        d->checkinComplete.store(false, std::memory_order_release);
        ZOL_ENGINE_INFO(kLogFile) << text;
        emit signalCheckInError(code, text, link);
        break;
    }
    case kDecisionForce: {
        d->checkinComplete.store(false, std::memory_order_release);
        const QString text = qtTrId("ID_loginobject_FindNewVersionUpgrade").arg(version);
        d->forceUpgrade.store(true, std::memory_order_release);
        {
            QMutexLocker locker(&d->upgradeMutex);
            d->upgradeMessage = text;
            d->suggestVersion = version;
            d->suggestDownload = link;
        }
        emit signalCheckInForce(code, text, version, link, notes);
        break;
    }
    case kDecisionSuggest:
        d->checkinComplete.store(true, std::memory_order_release);
        if (d->prepare.load(std::memory_order_acquire) && reason != LoginReasonReconnect
            && reason != LoginReasonHuawei) {
            emit signalCheckInSuggest(code, version, link, notes);
            d->upgradeSuggestShown.store(true, std::memory_order_release);
            QMutexLocker locker(&d->upgradeMutex);
            d->suggestVersion = version;
            d->suggestDownload = link;
        } else {
            loginNeeded = true;
        }
        break;
    case kDecisionSilent:
        emit signalCheckInSilent(code, version, link, notes);
        Q_FALLTHROUGH();
    case kDecisionNone:
        d->checkinComplete.store(true, std::memory_order_release);
        emit signalCheckInOK();
        loginNeeded = isLogined();
        break;
    default:
        // Outside text that may hold signed links: its size only.
        ZOL_ENGINE_WARNING(kLogFile) << "parse checkin response error! upgradeInfo:" << info.size() << "bytes";
        break;
    }

    if (d->prepare.exchange(false, std::memory_order_acq_rel)) {
        ZOL_ENGINE_INFO(kLogFile) << "Has Sended signalPrepareCheckedFinished";
        emit signalPrepareCheckedFinished();
    }

    if (d->loginAfterCheckin.load(std::memory_order_acquire) && loginNeeded) {
        const LoginReason current = loginReason();
        requestLogin(current >= LoginReasonReconnect && current <= LoginReasonAuthToken);
    }
}

// --- upgrade push ----------------------------------------------------------------------------

bool LoginObject::processUpgradeInfoUpdated(const QString& compatibleVersion, const QString& upgradeInfo)
{
    // An own version below the compatible one forces the upgrade whatever the list says: own 6.1
    // against compatible 6.2 gives true. An equal or higher version is forced only if listed.
    if (ZolVersionNumber::compare(ZolVersionNumber::applicationVersion(), ZolVersionNumber::fromString(compatibleVersion))
        < 0)
        return true;
    return listHolds(jsonObjectOf(upgradeInfo.toUtf8()), QStringLiteral("forceUpgrade"),
                     QCoreApplication::applicationVersion());
}

void LoginObject::responseUpgradeInfoInform(std::shared_ptr<UpgradeInfoUpdatedInform> inform)
{
    if (!inform || inform->GetResponseCode() != 0)
        return;
    const QString text = QString::fromStdString(inform->GetUpgradeInfo());
    const QJsonObject info = jsonObjectOf(text.toUtf8());
    // Stored and queued whether or not anyone is signed in; just the reaction below depends on
    // that.
    setUpdateInfo(info);
    queueConfigPass(info);

    if (isLogined()) {
        if (processUpgradeInfoUpdated(QString::fromStdString(inform->GetCompatibleVersion()), text)) {
            const QString link = QString::fromStdString(inform->GetUpgradeAddress());
            // The push has no check-in code and no release notes, hence the 0 and the empty text.
            emit signalCheckInForce(0, qtTrId("ID_Pelorin_Need_Upgrade"), ZolUtils::extractVersionFromDownloadUrl(link),
                                    link, QString());
        }
    } else {
        // Without a sign-in nothing is emitted; the check-in is only marked as not complete.
        d->checkinComplete.store(false, std::memory_order_release);
    }
}

// --- grey-release rules ------------------------------------------------------------------------

int LoginObject::parseGrayUpgradeInfo(const QJsonObject& upgradeInfo, QString& version, QString& downloadLink)
{
    QStringList parts = fileNameParts(downloadLink);
    if (parts.size() < 4)
        return 0;

    const QString grayKey = QStringLiteral("grayUpgrade");
    if (upgradeInfo.contains(grayKey)) {
        const Account account = getAccount();
        QString uid = account.account;
        if (account.type == UserLogin::AccountTelephone) {
            QVector<UserAccountInfo> accounts;
            SettingLocalAccount::readLocalAccount(accounts);
            const auto found = std::find_if(accounts.cbegin(), accounts.cend(), [&](const UserAccountInfo& a) {
                return a.account == account.account;
            });
            if (found == accounts.cend())
                return 0;
            uid = QString::number(found->uid);
        }
        ZOL_ENGINE_INFO(kLogFile) << "my uid is" << ":" << uid;
        if (uid.size() > kUidTextLimit) {
            uid = uid.right(kUidTextLimit);
            ZOL_ENGINE_WARNING(kLogFile) << "my uid string is longer than 15,so truncation it ,the new uid is"
                                         << ":" << uid;
        }

        const QString ownVersion = QCoreApplication::applicationVersion();
        ConditionEvaluator evaluator(uid, &d->rulePassesStopped);
        const QJsonArray rules = upgradeInfo.value(grayKey).toArray();
        for (const QJsonValue& value : rules) {
            const QJsonObject rule = value.toObject();
            const QString condition = rule.value(QStringLiteral("condition")).toString();
            const QString target = rule.value(QStringLiteral("targetVersion")).toString();
            ZOL_ENGINE_INFO(kLogFile) << "my version is: " << ownVersion;
            ZOL_ENGINE_INFO(kLogFile) << "condition: " << ConditionEvaluator::loggable(condition)
                                      << "targetVersion: " << ConditionEvaluator::loggable(target)
                                      << "isBeta: " << false;
            QString error;
            const ConditionEvaluator::Outcome outcome = evaluator.decide(condition, &error);
            if (outcome == ConditionEvaluator::Error) {
                ZOL_ENGINE_WARNING(kLogFile) << "condition parse failed"
                                             << ":" << ConditionEvaluator::loggable(error, kLoggedErrorLength);
                continue;
            }
            ZOL_ENGINE_INFO(kLogFile) << "condition is ok: " << (outcome == ConditionEvaluator::True);
            if (outcome != ConditionEvaluator::True)
                continue;

            version = target;
            parts[3] = target;
            const QString folder = downloadLink.left(downloadLink.lastIndexOf(QLatin1Char('/')));
            downloadLink = ZolBaseUtils::urlSplicing({folder, parts.join(QLatin1Char('_'))});
            ZOL_ENGINE_INFO(kLogFile) << "versionShouldUpgradeTo: " << ConditionEvaluator::loggable(version)
                                      << "downloadLink: " << ConditionEvaluator::loggable(downloadLink, 1024);
            return 1;
        }
    }
    ZOL_ENGINE_INFO(kLogFile) << "Cpu Architecture GrayUpgrade:" << QSysInfo::currentCpuArchitecture();
    return 0;
}

void LoginObject::parseConfigInfos(const QJsonObject& info, const QString& uid)
{
    const QString configKey = QLatin1String(kConfigKey);
    if (!info.contains(configKey))
        return;

    // Decided first and applied together: a pass cut half-way leaves the
    // configuration as the last whole pass made it.
    QVector<QPair<QString, QVariant>> holding;
    ConditionEvaluator evaluator(uid, &d->rulePassesStopped);
    const QJsonArray rules = info.value(configKey).toArray();
    for (const QJsonValue& value : rules) {
        const QJsonObject rule = value.toObject();
        const QString key = rule.value(QStringLiteral("key")).toString();
        const QJsonValue setting = rule.value(QStringLiteral("value"));
        const QString shownKey = ConditionEvaluator::loggable(key);
        ZOL_ENGINE_INFO(kLogFile) << shownKey << loggableValue(setting);

        const QString conditionKey = QStringLiteral("condition");
        if (!rule.contains(conditionKey))
            continue;
        const QString condition = rule.value(conditionKey).toString();
        if (uid.isEmpty() && condition.toLower().contains(QLatin1String("uid")))
            continue;

        QString error;
        const ConditionEvaluator::Outcome outcome = evaluator.decide(condition, &error);
        if (d->rulePassesStopped.load(std::memory_order_acquire)) {
            ZOL_ENGINE_INFO(kLogFile) << "config pass stopped";
            return;
        }
        if (outcome == ConditionEvaluator::Error) {
            ZOL_ENGINE_WARNING(kLogFile) << "condition parse failed"
                                         << ":" << ConditionEvaluator::loggable(error, kLoggedErrorLength);
            continue;
        }
        const bool holds = outcome == ConditionEvaluator::True;
        ZOL_ENGINE_INFO(kLogFile) << "key: " << shownKey << " condition is ok: " << holds
                                  << " condition:" << ConditionEvaluator::loggable(condition)
                                  << " value:" << loggableValue(setting);
        if (holds)
            holding.append({key, setting.toVariant()});
    }

    ZolSettings* const settings = ZolSettings::instance(QString());
    ZolSimpleGreyConfigs* const greyConfigs = ZolSimpleGreyConfigs::instance();
    settings->clearBackgroundConfig();
    for (const auto& entry : qAsConst(holding)) {
        settings->setBackgroundConfig(entry.first, entry.second);
        greyConfigs->insertConfig(entry.first, entry.second);
    }
    greyConfigs->setInitied(true);
    settings->backgroundConfigFinish();
}

} // namespace ZolEngine
