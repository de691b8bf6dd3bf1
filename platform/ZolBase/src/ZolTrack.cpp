/*
 * Keeps a process-wide record of tracked events and the user facts that go with them. Each event
 * passed to track() is completed, stored in a bounded list, logged with masked values and handed
 * to the sink if one is set. The setters and getters share their state under m_lock, and getters
 * return copies, so a result does not change under the caller.
 */
#include "ZolTrack.h"

#include "ZolTime.h"
#include "ZolBaseLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QDebug>
#include <QMutexLocker>

namespace {

const QString kLoginEvent = QStringLiteral("Login");
const QString kLoginTypeProperty = QStringLiteral("login_type");

// Matches by substring and ignores case, so "userPhone" and "access_token" both count as secret.
bool isSecretProperty(const QString& name)
{
    static const char* const words[] = {"password", "passwd", "pwd", "secret", "token", "phone"};
    for (const char* word : words) {
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString propertiesForLog(const QVariantMap& properties)
{
    // Masks a copy; the stored event and the one given to the sink keep their real values.
    QVariantMap shown = properties;
    for (auto it = shown.begin(); it != shown.end(); ++it) {
        if (isSecretProperty(it.key()))
            it.value() = QStringLiteral("***");
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(shown)).toJson(QJsonDocument::Compact));
}

} // namespace

ZolTrack* ZolTrack::instance()
{
    // Created on first use and never deleted, so it stays usable while other static objects are
    // being destroyed.
    static ZolTrack* tracker = new ZolTrack();
    return tracker;
}

void ZolTrack::track(const QString& event, const QVariantMap& properties)
{
    Event record{event, properties, ZolTime::getMSecsSinceEpoch()};
    Sink sink;
    {
        QMutexLocker locker(&m_lock);
        // A pending login type is used up by the next Login event. After
        // setLaterTrackLoginType("sms"), the first Login without a login_type gets "sms" and a
        // second one gets nothing. A login_type the caller passed wins, but the pending one is
        // cleared all the same.
        if (event == kLoginEvent && m_laterLogin) {
            if (!record.properties.contains(kLoginTypeProperty))
                record.properties.insert(kLoginTypeProperty, m_laterLoginType);
            m_laterLogin = false;
            m_laterLoginType.clear();
        }
        m_events.append(record);
        // Drops the oldest events first, so the list never holds more than MaxRecordedEvents once
        // the lock is released.
        while (m_events.size() > MaxRecordedEvents)
            m_events.removeFirst();
        // Copied so that the sink runs without m_lock held and may call back into the tracker; a
        // sink replaced meanwhile can still receive this event.
        sink = m_sink;
    }
    qCInfo(lcZolBase).noquote() << "track" << record.name << propertiesForLog(record.properties);
    if (sink)
        sink(record);
}

void ZolTrack::setLaterTrackLoginType(const QString& loginType)
{
    QMutexLocker locker(&m_lock);
    m_laterLogin = true;
    m_laterLoginType = loginType;
}

bool ZolTrack::isLaterTrackLogin() const
{
    QMutexLocker locker(&m_lock);
    return m_laterLogin;
}

QString ZolTrack::laterTrackLoginType() const
{
    QMutexLocker locker(&m_lock);
    return m_laterLoginType;
}

void ZolTrack::updateIp(const QString& clientIp, const AppStartTrackInfo& startInfo)
{
    {
        QMutexLocker locker(&m_lock);
        m_clientIp = clientIp;
        m_startInfo = startInfo;
    }
    qCInfo(lcZolBase).noquote() << "track updateIp" << clientIp << int(startInfo.type);
}

QString ZolTrack::clientIp() const
{
    QMutexLocker locker(&m_lock);
    return m_clientIp;
}

ZolTrack::AppStartTrackInfo ZolTrack::appStartTrackInfo() const
{
    QMutexLocker locker(&m_lock);
    return m_startInfo;
}

void ZolTrack::setSchoolInfo(bool hasSchool, const QString& schoolName, const QString& editionLabel)
{
    QMutexLocker locker(&m_lock);
    m_hasSchool = hasSchool;
    m_schoolName = schoolName;
    m_editionLabel = editionLabel;
}

bool ZolTrack::hasSchool() const
{
    QMutexLocker locker(&m_lock);
    return m_hasSchool;
}

QString ZolTrack::schoolName() const
{
    QMutexLocker locker(&m_lock);
    return m_schoolName;
}

QString ZolTrack::editionLabel() const
{
    QMutexLocker locker(&m_lock);
    return m_editionLabel;
}

void ZolTrack::setSink(Sink sink)
{
    QMutexLocker locker(&m_lock);
    m_sink = std::move(sink);
}

QList<ZolTrack::Event> ZolTrack::recordedEvents() const
{
    QMutexLocker locker(&m_lock);
    return m_events;
}

void ZolTrack::clearRecordedEvents()
{
    QMutexLocker locker(&m_lock);
    m_events.clear();
}
