#include "CoreEngineImpl.h"
#include "CoreEngineImplCommon.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QOperatingSystemVersion>
#include <QReadLocker>
#include <QRegularExpression>
#include <QWriteLocker>

#include "EngineLog.h"
#include "ZolSettings.h"
#include "ZolTime.h"
#include "ZolUtils.h"
#include "ZolVersionNumber.h"
#include "loginobject.h"
#include "StateStore.h"
#include "sysmsgmanager.h"

namespace ZolEngine {

using detail::appendixObject;
using detail::jsonUnsigned;
using detail::kLogFile;

namespace {

// This client build's platform in grey-upgrade messages and reminder rules.
const QString kPlatformTag = QStringLiteral("win_64");

constexpr quint16 kGrayUpgradeChannel = 7;
constexpr quint32 kGrayUpgradeTag = 14;

// The setting under this key holds the dismissal records as the text of one JSON array.
const QString kNoRemindersKey = QStringLiteral("noReminders");

// A JSON value as text: strings as they are, numbers and booleans printed.
QString jsonText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble() || value.isBool())
        return value.toVariant().toString();
    return QString();
}

// A number or numeric text that is the integer 1.
bool jsonIsOne(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble() == 1.0;
    // Text must parse as a whole integer: \" 1 \" passes, \"1.0\" does not. A JSON true is neither
    // number nor text and ends as false.
    if (value.isString()) {
        bool ok = false;
        return value.toString().trimmed().toLongLong(&ok) == 1 && ok;
    }
    return false;
}

// Compares the four parts instead of the text. It is used to find the running version in a
// message's force list.
bool sameVersion(const ZolVersionNumber& a, const ZolVersionNumber& b)
{
    return a.majorVersion() == b.majorVersion() && a.minorVersion() == b.minorVersion()
        && a.microVersion() == b.microVersion() && a.buildVersion() == b.buildVersion();
}

// A grey-upgrade candidate: tag 14 and an appendix object with the three
// required keys. Values are converted leniently.
bool readGrayCandidate(const SysMsgInfo& msg, GrayUpgradeMsgInfo& info)
{
    QJsonObject object;
    if (msg.tag != kGrayUpgradeTag || !appendixObject(msg.appendix, object))
        return false;
    if (!object.contains(QLatin1String("clientType")) || !object.contains(QLatin1String("expiryDate"))
        || !object.contains(QLatin1String("grayInfo")))
        return false;

    // Nothing is written to info until the tag and all three keys have been checked, so a rejected
    // message leaves it untouched.
    info.msgId = msg.msgId;
    // A value that is not a string becomes empty here, so a numeric clientType can never equal the
    // platform tag.
    info.clientType = object.value(QLatin1String("clientType")).toString();
    info.expiryDate = ZolTime::parseDate(object.value(QLatin1String("expiryDate")).toString());
    const QJsonObject grayInfo = object.value(QLatin1String("grayInfo")).toObject();
    info.grayVersion = grayInfo.value(QLatin1String("grayVersion")).toString();
    info.grayUrl = grayInfo.value(QLatin1String("grayUrl")).toString();
    // Collapses to two values: the number 1 or the text \"1\" gives 1, and anything else, a
    // missing key included, gives 0.
    info.reminderType = object.contains(QLatin1String("reminderType"))
            && jsonIsOne(object.value(QLatin1String("reminderType")))
        ? 1
        : 0;
    const QJsonArray forceList = object.value(QLatin1String("forceList")).toArray();
    for (const QJsonValue& entry : forceList)
        info.forceList.append(entry.toString());
    return true;
}

// Whether a reminder's rules aim it at this client.
bool reminderTargetsClient(const QJsonObject& reminder)
{
    // A missing rules key excludes the client, whereas an empty rules object includes every
    // client. Once rules has content, this platform must be listed in it.
    if (!reminder.contains(QLatin1String("rules")))
        return false;
    const QJsonObject rules = reminder.value(QLatin1String("rules")).toObject();
    if (rules.isEmpty())
        return true;
    if (!rules.contains(kPlatformTag))
        return false;

    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    const QString osVersion = QStringLiteral("%1.%2.%3")
                                  .arg(os.majorVersion())
                                  .arg(os.minorVersion())
                                  .arg(os.microVersion());
    const QString appVersion = QCoreApplication::applicationVersion();

    const QJsonArray platformRules = rules.value(kPlatformTag).toArray();
    // The rules are joined by AND: one mismatch rejects the client. Elements that are not objects
    // and rules of another type are passed over, so a list holding nothing else accepts the
    // client.
    for (const QJsonValue& element : platformRules) {
        if (!element.isObject())
            continue;
        const QJsonObject rule = element.toObject();
        const QString type = rule.value(QLatin1String("type")).toString();
        const QString* subject = nullptr;
        if (type == QLatin1String("clientVersion"))
            subject = &appVersion;
        else if (type == QLatin1String("platformVersion"))
            subject = &osVersion;
        else
            continue;
        // The match is not anchored: a rule of 10 accepts 10.0.1 but also 6.10.0, so a rule that
        // must fit the whole version needs ^ and $. A pattern that does not compile rejects the
        // client.
        const QRegularExpression expression(rule.value(QLatin1String("rule")).toString());
        if (!expression.isValid() || !expression.match(*subject).hasMatch())
            return false;
    }
    return true;
}

// A null date is before every day.
bool expiredOn(const GrayUpgradeMsgInfo& msg, const QDate& today)
{
    // The expiry day itself is already too late: a message expiring on the 10th is last valid on
    // the 9th. Writing the test as a negated \"later than\" makes a null date count as expired.
    return !(msg.expiryDate > today);
}

bool grayVersionApplies(const GrayUpgradeMsgInfo& msg, const ZolVersionNumber& running,
                        const ZolVersionNumber& offered)
{
    // Equality is enough on both sides. With 3.2 running and 3.3 offered, a grey 3.2 fails against
    // the offer and a grey 3.3 passes. A client already running the grey version still matches,
    // which lets isOnGrayVersion recognise it.
    const ZolVersionNumber gray = ZolVersionNumber::fromString(msg.grayVersion);
    return !gray.lessThan(running) && gray.moreThanEqual(offered);
}

} // namespace

// --- versions and upgrades ---------------------------------------------------------------------

int CoreEngineImpl::requestUpgradeInfo()
{
    // The returned 0 is constant and says nothing about the outcome; replies of this request type
    // are handled in onGetUpgradeInfo.
    GetUpgradeInfo request;
    request.send();
    return 0;
}

bool CoreEngineImpl::haveNewVersionFlag()
{
    return m_haveNewVersionFlag;
}

void CoreEngineImpl::setHaveNewVersionFlag(bool flag)
{
    // The signal goes out on every call, even when the value stays the same, so callers that set
    // the flag twice also notify twice.
    m_haveNewVersionFlag = flag;
    emit signalHaveNewVersionFlagChange();
}

bool CoreEngineImpl::hasNewVersion()
{
    // This is a plain text comparison: any difference counts, including an offered version lower
    // than the running one. refreshNewVersionFlag compares by order instead.
    const QString offered = readLocked(m_newVersion);
    // Nothing offered (yet, or by an empty answer) is no new version.
    return !offered.isEmpty() && offered != QCoreApplication::applicationVersion();
}

bool CoreEngineImpl::needUpgrade()
{
    // A stored grey offer settles the answer alone. A client already on the grey version needs no
    // upgrade, even if hasNewVersion would say otherwise.
    if (hasGrayUpgrade())
        return !isOnGrayVersion();
    return hasNewVersion();
}

void CoreEngineImpl::setNewVersionInfo(const QString& version, const QString& link)
{
    // The result is carried out of the locked block so that a directly connected slot can call
    // newVersionInfo, which takes the same lock. A new link with an unchanged version is stored
    // but not signalled.
    bool changed = false;
    {
        QWriteLocker locker(&m_dataLock);
        changed = version != m_newVersion;
        m_newVersion = version;
        m_newVersionLink = link;
    }
    if (changed)
        emit singalNewVersionChanged();
}

void CoreEngineImpl::newVersionInfo(QString& version, QString& link)
{
    // Both values are read under one lock, so the link always belongs to the version returned with
    // it.
    QReadLocker locker(&m_dataLock);
    version = m_newVersion;
    link = m_newVersionLink;
}

void CoreEngineImpl::setServerVersionInfo(const QString& version, const QString& link)
{
    QWriteLocker locker(&m_dataLock);
    m_serverVersion = version;
    m_serverVersionLink = link;
}

void CoreEngineImpl::serverVersionInfo(QString& version, QString& link)
{
    QReadLocker locker(&m_dataLock);
    version = m_serverVersion;
    link = m_serverVersionLink;
}

void CoreEngineImpl::onGetUpgradeInfo(std::shared_ptr<GetUpgradeInfo::Response> response)
{
    // A null response is dropped silently, while a failed one still emits finishGetUpgradeInfo
    // with its code, so listeners learn that the request has ended.
    if (!response)
        return;
    const uint code = response->GetResponseCode();
    QString version = QString::fromStdString(response->GetCurrentVersion());
    const QString compatibleVersion = QString::fromStdString(response->GetCompatibleVersion());
    QString link = QString::fromStdString(response->GetUpgradeAddress());
    const QString upgradeInfo = QString::fromStdString(response->GetUpgradeInfo());

    // A failed reply carries no valid answer: it replaces nothing stored.
    if (code != 0) {
        ZOL_LOG_RESPONSE_FAULT(response);
        emit finishGetUpgradeInfo(qulonglong(code), version, compatibleVersion, link, upgradeInfo);
        return;
    }

    // The stored version is taken from the download link, not from the reply's current version,
    // which only goes to the login object and the final signal.
    setServerVersionInfo(ZolUtils::extractVersionFromDownloadUrl(link), link);

    // Text that is not a JSON object gives empty rules, and the login object is still called with
    // them.
    const QJsonObject rules = QJsonDocument::fromJson(upgradeInfo.toUtf8()).object();
    // The server pair is stored before this call and the new-version pair after it. version and
    // link are not const, so the lines below use whatever they hold once the call returns.
    if (LoginObject* const login = loginObject())
        login->parseGrayUpgradeInfo(rules, version, link);
    StateStore::instance().setGreyUpdateDownloadUrl(link);

    setNewVersionInfo(ZolUtils::extractVersionFromDownloadUrl(link), link);
    emit finishGetUpgradeInfo(qulonglong(code), version, compatibleVersion, link, upgradeInfo);
}

void CoreEngineImpl::onUpgradeInfoUpdatedInform(std::shared_ptr<UpgradeInfoUpdatedInform> inform)
{
    if (!inform || inform->GetResponseCode() != 0)
        return;
    const QString link = QString::fromStdString(inform->GetUpgradeAddress());
    const QString version = ZolUtils::extractVersionFromDownloadUrl(link);
    // Only the server pair is updated; the new-version pair behind hasNewVersion keeps its value.
    setServerVersionInfo(version, link);

    setHaveNewVersionFlag(version != QCoreApplication::applicationVersion());
    // The difference test above is final only when the running version is older. With 3.3 running
    // and 3.2 announced, the flag is first set to true and then replaced by the grey state, which
    // is false when there is no grey offer.
    const bool runningOlder = ZolVersionNumber::applicationVersion().lessThan(ZolVersionNumber::fromString(version));
    if (!runningOlder)
        setHaveNewVersionFlag(hasGrayUpgrade() && !isOnGrayVersion());
}

void CoreEngineImpl::refreshNewVersionFlag(bool silent)
{
    setHaveNewVersionFlag(true);
    if (hasGrayUpgrade()) {
        setHaveNewVersionFlag(!isOnGrayVersion());
        return;
    }
    QString version;
    QString link;
    newVersionInfo(version, link);
    if (silent)
        ZOL_ENGINE_INFO(kLogFile) << "setHaveNewVersionFlag:" << version << ZolEngine::log::loggableUrl(link);
    if (!ZolVersionNumber::applicationVersion().lessThan(ZolVersionNumber::fromString(version)))
        setHaveNewVersionFlag(false);
}

// --- grey upgrade ----------------------------------------------------------------------------------

bool CoreEngineImpl::hasGrayUpgrade()
{
    return readLocked(m_hasGrayUpgrade);
}

bool CoreEngineImpl::isGrayUpgradeForced()
{
    return readLocked(m_grayUpgradeForced);
}

bool CoreEngineImpl::isOnGrayVersion()
{
    // The text is copied under the lock and parsed after it. Without a stored offer the answer is
    // false, whatever version is running.
    QString grayVersion;
    {
        QReadLocker locker(&m_dataLock);
        if (!m_hasGrayUpgrade)
            return false;
        grayVersion = m_grayVersion;
    }
    return ZolVersionNumber::fromString(grayVersion).fullVersion()
        == ZolVersionNumber::applicationVersion().fullVersion();
}

void CoreEngineImpl::grayUpgradeInfo(QString& version, QString& url, quint8& reminderType)
{
    // One lock covers all three values, so they come from the same accepted message.
    QReadLocker locker(&m_dataLock);
    version = m_grayVersion;
    url = m_grayUrl;
    reminderType = m_grayReminderType;
}

bool CoreEngineImpl::platformClientType(const GrayUpgradeMsgInfo& msg) const
{
    return msg.clientType == kPlatformTag;
}

bool CoreEngineImpl::isGrayMsgExpired(const GrayUpgradeMsgInfo& msg) const
{
    return expiredOn(msg, ZolTime::getDateTime().date());
}

bool CoreEngineImpl::isGrayMsgApplicable(const GrayUpgradeMsgInfo& msg)
{
    // Applies the same three tests as the batch in handleGrayUpgradeMessages, but reads the clock
    // and the versions anew on each call.
    if (!platformClientType(msg) || isGrayMsgExpired(msg))
        return false;
    return grayVersionApplies(msg, ZolVersionNumber::applicationVersion(),
                              ZolVersionNumber::fromString(readLocked(m_newVersion)));
}

// Takes a batch, stores at most one grey offer, requests a delete for the obsolete messages at the
// front and returns the ids the caller must mark read. Take ids 10 read, 11 expired, 12 and 14
// applicable and unread: the run is 10 and 11, 12 joins it, 14 becomes the offer, the delete names
// 12 and nothing is left to mark read. Were 12 numbered 13, the delete would name 11 and 13 would
// be returned.
std::vector<quint64> CoreEngineImpl::handleGrayUpgradeMessages(const std::vector<SysMsgInfoPtr>& msgs)
{
    struct Candidate
    {
        GrayUpgradeMsgInfo info;
        bool read = false;
        bool expired = false;
        bool applicable = false;
    };

    // Null entries are dropped first because the sort dereferences its elements. Ascending ids are
    // required below: the run grows from the front and the newest message is the last.
    std::vector<SysMsgInfoPtr> sorted;
    sorted.reserve(msgs.size());
    std::copy_if(msgs.begin(), msgs.end(), std::back_inserter(sorted), [](const SysMsgInfoPtr& msg) { return bool(msg); });
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SysMsgInfoPtr& a, const SysMsgInfoPtr& b) { return a->msgId < b->msgId; });

    // Positions of the obsolete run count candidates only, so that the delete
    // always names a message that was examined.
    // One reading of the clock and the versions for the whole batch.
    const QDate today = ZolTime::getDateTime().date();
    const ZolVersionNumber running = ZolVersionNumber::applicationVersion();
    const ZolVersionNumber offered = ZolVersionNumber::fromString(readLocked(m_newVersion));
    std::vector<Candidate> candidates;
    for (const SysMsgInfoPtr& msg : sorted) {
        Candidate candidate;
        // Messages that are not candidates take no further part: they neither end the obsolete run
        // nor get returned as read.
        if (!readGrayCandidate(*msg, candidate.info))
            continue;
        candidate.read = (msg->msgFlags & 0x01) != 0;
        candidate.expired = expiredOn(candidate.info, today);
        candidate.applicable = platformClientType(candidate.info) && !candidate.expired
            && grayVersionApplies(candidate.info, running, offered);
        candidates.push_back(std::move(candidate));
    }

    // The newest candidate for this platform decides whether there is an offer.
    bool hasOffer = false;
    // If the newest one is read, expired or not applicable, there is no offer, even when older
    // messages would qualify.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        if (platformClientType(it->info)) {
            hasOffer = it->applicable && !it->read;
            break;
        }
    }

    size_t n = 0; // length of the obsolete run at the front
    bool liveMet = false;
    // Both lists point into candidates, so that vector must not grow or be reordered from here on.
    std::vector<const GrayUpgradeMsgInfo*> fresh;
    std::vector<const GrayUpgradeMsgInfo*> stale;
    for (const Candidate& candidate : candidates) {
        if (candidate.applicable && !candidate.read)
            fresh.push_back(&candidate.info);
        if (candidate.expired && !candidate.read)
            stale.push_back(&candidate.info);
        // Only an unbroken run at the front counts. An unexpired, unread message ends it even when
        // it is meant for another platform; expired unread ones behind it are marked read instead.
        if (!liveMet) {
            if (candidate.expired || candidate.read)
                ++n;
            else
                liveMet = true;
        }
    }

    if (n > 0) {
        // Messages up to the end of the run are covered by the delete and need no read mark as
        // well.
        const quint64 runEnd = candidates[n - 1].info.msgId;
        stale.erase(std::remove_if(stale.begin(), stale.end(),
                                   [runEnd](const GrayUpgradeMsgInfo* info) { return info->msgId <= runEnd; }),
                    stale.end());
    }

    // An older applicable message whose id follows the run's last id without
    // a gap joins the delete; the others are marked read. The newest stays.
    for (size_t i = 0; i + 1 < fresh.size(); ++i) {
        if (n > 0 && n <= candidates.size() && fresh[i]->msgId == candidates[n - 1].info.msgId + 1)
            ++n;
        else
            stale.push_back(fresh[i]);
    }

    if (!fresh.empty() && hasOffer) {
        // With hasOffer set, the last fresh entry is the newest candidate for this platform,
        // because applicable already includes the platform test.
        const GrayUpgradeMsgInfo& accepted = *fresh.back();
        bool forced = false;
        // The upgrade is forced only for clients whose running version appears in the message's
        // list.
        for (const QString& entry : accepted.forceList) {
            if (sameVersion(ZolVersionNumber::fromString(entry), running)) {
                forced = true;
                break;
            }
        }
        {
            // The five fields change together under one lock, so a reader never sees a mix of two
            // offers. A batch without an offer skips this block and leaves the stored one in
            // place.
            QWriteLocker locker(&m_dataLock);
            m_hasGrayUpgrade = true;
            m_grayVersion = accepted.grayVersion;
            m_grayUrl = accepted.grayUrl;
            m_grayReminderType = accepted.reminderType;
            m_grayUpgradeForced = forced;
        }
        emit signalGrayUpgradeInfo(accepted.grayVersion, accepted.grayUrl);
    }

    // Sent for every batch, with or without an offer, and before the delete request.
    emit signalParseGrayUpdateInfoFinish();

    if (n > 0) {
        emit SysMsgManager::instance()->signalsDeleteChannelMsgs(
            {{kGrayUpgradeChannel, candidates[n - 1].info.msgId}});
    }

    std::vector<quint64> toRead;
    toRead.reserve(stale.size());
    for (const GrayUpgradeMsgInfo* info : stale)
        toRead.push_back(info->msgId);
    return toRead;
}

// --- client reminders ------------------------------------------------------------------------------

std::vector<ZolEngine::ReminderMsgInfo> CoreEngineImpl::remindMsgs()
{
    return readLocked(m_remindMsgs);
}

void CoreEngineImpl::handleReminderMsg()
{
    // Without a login object the update info is empty, which clears the list and ends without a
    // signal.
    const QJsonObject updateInfo = m_loginObject ? m_loginObject->getUpdateInfo() : QJsonObject();
    bool selected = false;
    {
        QWriteLocker locker(&m_dataLock);
        // Each run selects afresh: a reminder is listed once.
        m_remindMsgs.clear();
        if (!updateInfo.contains(QLatin1String("reminders")))
            return;

        const QJsonArray reminders = updateInfo.value(QLatin1String("reminders")).toArray();
        ZOL_ENGINE_INFO(kLogFile) << QString::fromUtf8(QJsonDocument(reminders).toJson(QJsonDocument::Compact));
        // Must come before the isNoReminder calls, which search the list loaded here. The write
        // lock is already held, as the load needs.
        loadNoReminders();

        const QDate today = QDate::currentDate();
        for (const QJsonValue& element : reminders) {
            if (!element.isObject())
                continue;
            const QJsonObject reminder = element.toObject();
            const QString msgId = reminder.value(QLatin1String("msgId")).toString();
            const QString exp = jsonText(reminder.value(QLatin1String("exp")));
            const QString freq = jsonText(reminder.value(QLatin1String("freq")));

            const QDate expiry = QDate::fromString(exp, Qt::ISODate);
            if (!expiry.isValid()) {
                ZOL_ENGINE_INFO(kLogFile) << "date is invalid" << exp;
                continue;
            }
            // As with grey messages, a reminder is no longer shown on its expiry day.
            if (today >= expiry)
                continue;
            if (isNoReminder(msgId, freq, exp)) {
                ZOL_ENGINE_INFO(kLogFile) << "isNoReminder" << msgId << freq << exp;
                continue;
            }
            // This mark does not filter anything here; it is passed on with the selected reminder.
            const bool noRemind = jsonIsOne(reminder.value(QLatin1String("noRemind")));
            if (!reminderTargetsClient(reminder))
                continue;
            m_remindMsgs.push_back(ReminderMsgInfo{msgId, freq, exp, noRemind});
        }
        // Remembered for use after the lock is released, so that a slot can call remindMsgs. An
        // empty selection sends no signal.
        selected = !m_remindMsgs.empty();
    }
    if (selected)
        emit signalRemindMsgs();
}

// Updates the record with this msgId or appends a new one, then rewrites the whole list to the
// settings.
void CoreEngineImpl::writeNoReminderInfo(ZolEngine::ReminderMsgInfo info, QDateTime popTime, bool noRemind)
{
    QWriteLocker locker(&m_dataLock);
    // Without a load the stored records would be overwritten by this one.
    if (!m_noRemindersLoaded)
        loadNoReminders();

    const qint64 popSeconds = popTime.toSecsSinceEpoch();
    const int noRem = noRemind ? 1 : 0;
    bool found = false;
    for (int i = 0; i < m_noReminders.size(); ++i) {
        // This is a copy of the array element, so the changes take effect only through the replace
        // below. An existing record keeps its exp.
        QJsonObject record = m_noReminders.at(i).toObject();
        if (jsonText(record.value(QLatin1String("msgId"))) != info.msgId)
            continue;
        record.insert(QStringLiteral("popDT"), popSeconds);
        record.insert(QStringLiteral("noRem"), noRem);
        m_noReminders.replace(i, record);
        found = true;
        break;
    }
    if (!found) {
        // exp is stored because loadNoReminders uses it to drop the record later; a record without
        // a valid date does not survive the next load.
        m_noReminders.append(QJsonObject{{QStringLiteral("msgId"), info.msgId},
                                         {QStringLiteral("exp"), info.exp},
                                         {QStringLiteral("popDT"), popSeconds},
                                         {QStringLiteral("noRem"), noRem}});
    }

    const QString text = QString::fromUtf8(QJsonDocument(m_noReminders).toJson(QJsonDocument::Compact));
    ZOL_ENGINE_INFO(kLogFile) << "writeNoReminderInfo:" << text;
    ZolSettings::instance(QString())->setSetting(kNoRemindersKey, text, true);
}

// Replaces the list in memory with the stored one, removes outdated records and writes the result
// back. It takes no lock itself: handleReminderMsg and writeNoReminderInfo call it with the write
// lock held.
void CoreEngineImpl::loadNoReminders()
{
    ZolSettings* const settings = ZolSettings::instance(QString());
    const QString stored = settings->getSetting(kNoRemindersKey, QVariant()).toString();
    // Missing or unreadable text gives an empty list, which still counts as loaded.
    m_noReminders = QJsonDocument::fromJson(stored.toUtf8()).array();
    m_noRemindersLoaded = true;

    const QDate today = QDate::currentDate();
    // The index advances only past a record that is kept, because removeAt moves the next one into
    // the current position.
    for (int i = 0; i < m_noReminders.size();) {
        const QJsonObject record = m_noReminders.at(i).toObject();
        const QString msgId = jsonText(record.value(QLatin1String("msgId")));
        const QString freq = jsonText(record.value(QLatin1String("freq")));
        const QString exp = jsonText(record.value(QLatin1String("exp")));
        const QDate expiry = QDate::fromString(exp, Qt::ISODate);
        if (!expiry.isValid()) {
            ZOL_ENGINE_INFO(kLogFile) << "date is invalid: " << msgId << freq << exp;
            m_noReminders.removeAt(i);
        } else if (today >= expiry) {
            ZOL_ENGINE_INFO(kLogFile) << "delete: " << msgId << freq << exp;
            m_noReminders.removeAt(i);
        } else {
            ++i;
        }
    }

    settings->setSetting(kNoRemindersKey,
                         QString::fromUtf8(QJsonDocument(m_noReminders).toJson(QJsonDocument::Compact)), true);
}

// Tells whether a reminder is suppressed, going by the first record with its msgId. The frequency
// comes from the reminder, not from the record. It reads m_noReminders without locking, so the
// caller must hold the lock.
bool CoreEngineImpl::isNoReminder(const QString& msgId, const QString& freq, const QString& exp) const
{
    Q_UNUSED(exp)
    for (const QJsonValue& value : m_noReminders) {
        const QJsonObject record = value.toObject();
        if (jsonText(record.value(QLatin1String("msgId"))) != msgId)
            continue;
        if (jsonIsOne(record.value(QLatin1String("noRem"))))
            return true;
        const QDateTime popped =
            QDateTime::fromSecsSinceEpoch(qint64(jsonUnsigned(record.value(QLatin1String("popDT")))));
        // A \"once\" reminder is suppressed as soon as its recorded pop time has passed; a time
        // still ahead does not suppress it.
        if (freq == QLatin1String("once"))
            return QDateTime::currentDateTime() > popped;
        // A \"daily\" one is suppressed for the calendar day, not for 24 hours: shown at 23:50, it
        // may appear again at 00:10.
        if (freq == QLatin1String("daily"))
            return QDate::currentDate() == popped.date();
        return false;
    }
    return false;
}

} // namespace ZolEngine
