/*
 * Gathers diagnostic data and passes it on as statistic requests, log lines and signals. HTTPS
 * failures collect in memory, one entry per error code; reporting writes hosts and codes to the
 * log and the codes to the settings. The stored codes must be loaded before failures are recorded,
 * or codes already reported count as new. The processor report goes through the general statistics
 * method and is marked done in the settings. Class time replies become two signals, first the ids
 * of those present, then the times.
 */
#include "CoreEngineImpl.h"
#include "CoreEngineImplCommon.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QStringList>
#include <QSysInfo>
#include <QThread>

#include "EngineLog.h"
#include "ZolBaseUtils.h"
#include "ZolSettings.h"

namespace ZolEngine {

using detail::kLogFile;

namespace {
constexpr char kHttpsErrorReasonKey[] = "HttpsErrorReason";
constexpr char kSendOsInfoKey[] = "SendOsInfo";
} // namespace

// --- diagnostics and statistics -----------------------------------------------------------------

bool CoreEngineImpl::sendStatisticLog(const QString& module, const QString& action, const QString& data)
{
    // Without a user id nothing is sent, and false lets a caller such as sendOsInfo try again
    // later.
    if (readLocked(m_userInfo.uid) == 0)
        return false;
    const ZolSettings* const settings = ZolSettings::instance(QString());
    // Any of the three switches can block the entry, and a missing one counts as true. For
    // "CoreEngine" and "os" the keys are "CoreEngine", "os" and "CoreEngine/os".
    for (const QString& key : {module, action, module + QLatin1Char('/') + action}) {
        if (!settings->getBackgroundConfig(key, true).toBool())
            return false;
    }
    ZOL_ENGINE_INFO(kLogFile) << "sendStatisticLog" << module << action << data;
    // The size counts UTF-8 bytes, not characters. The request gets a pointer into this array, so
    // the array has to outlive send().
    const QByteArray bytes = data.toUtf8();
    CollectClientStatisticLog request(0, module.toStdString(), std::string(), action.toStdString(), 1, 0, 0,
                                      uint(bytes.size()), bytes.constData());
    request.send();
    return true;
}

void CoreEngineImpl::addHttpsErrorReason(QString host, int errorCode)
{
    // The two containers belong to the engine thread; a caller elsewhere
    // hands the failure over to it.
    if (QThread::currentThread() != thread()) {
        // The lambda holds its own copy of the host, and Qt drops the queued call if the engine is
        // destroyed first.
        QMetaObject::invokeMethod(
            this, [this, host, errorCode]() { addHttpsErrorReason(host, errorCode); }, Qt::QueuedConnection);
        return;
    }
    // A code counts once whatever the host: after 601 for one host, 601 for a second host is not
    // recorded.
    if (m_httpsErrorCodes.contains(errorCode))
        return;
    m_httpsErrorCodes.insert(errorCode);
    m_httpsErrorReasons.insert(host, errorCode);
}

void CoreEngineImpl::loadHttpsErrorReasons()
{
    const QStringList codes =
        ZolSettings::instance(QString())->getSetting(QLatin1String(kHttpsErrorReasonKey), QStringList()).toStringList();
    for (const QString& code : codes)
        m_httpsErrorCodes.insert(code.toInt());
}

void CoreEngineImpl::sendHttpsErrorReason()
{
    if (m_httpsErrorReasons.isEmpty())
        return;
    QJsonObject reasons;
    bool certificateCode = false;
    for (const QString& host : m_httpsErrorReasons.uniqueKeys()) {
        QJsonArray codes;
        // values() gives the most recently recorded first.
        for (const int code : m_httpsErrorReasons.values(host)) {
            codes.append(code);
            m_httpsErrorCodes.insert(code);
            // Integer division picks the codes 600 to 699; a single one adds the current time to
            // the report.
            if (code / 100 == 6)
                certificateCode = true;
        }
        reasons.insert(host, codes);
    }
    if (certificateCode)
        reasons.insert(QStringLiteral("time_t"), QDateTime::currentSecsSinceEpoch());
    ZOL_ENGINE_INFO(kLogFile) << "send https error reasons log:"
                              << QString::fromUtf8(QJsonDocument(reasons).toJson(QJsonDocument::Compact));

    // The set also holds the codes loaded from the settings, so overwriting the stored list loses
    // none of them.
    QStringList stored;
    stored.reserve(m_httpsErrorCodes.size());
    for (const int code : qAsConst(m_httpsErrorCodes))
        stored.append(QString::number(code));
    ZolSettings::instance(QString())->setSetting(QLatin1String(kHttpsErrorReasonKey), stored, true);
}

// The flag is cleared only after sendStatisticLog returns true. A report held back by a switch or
// a missing user id therefore gets another chance at the next login.
void CoreEngineImpl::sendOsInfo()
{
    ZolSettings* const settings = ZolSettings::instance(QString());
    if (!settings->getSetting(QLatin1String(kSendOsInfoKey), true).toBool())
        return;
    if (ZolBaseUtils::isWin64())
        return;
    if (sendStatisticLog(QStringLiteral("CoreEngine"), QStringLiteral("os"), QSysInfo::currentCpuArchitecture()))
        settings->setSetting(QLatin1String(kSendOsInfoKey), false, true);
}

void CoreEngineImpl::onGetClassTimeStatistics(std::shared_ptr<GetClassTimeStatistics::Response> response)
{
    if (!response)
        return;
    std::vector<quint64> present;
    std::map<quint64, StatisticsTimeInfo> times;

    StatisticsTimeInfo classEntry;
    classEntry.startTime = response->GetStartTime();
    classEntry.endTime = response->GetEndTime();
    // The class's own times share the map with the people, under the class id instead of a user
    // id.
    times[response->GetCID()] = classEntry;

    for (const GetClassTimeStatistics::StudentTimeStatistics& person : response->getStudentsTimeStatistics()) {
        // Absent people appear in neither result. If a user id comes twice, the list keeps both
        // and the map keeps the later entry.
        if (person.GetPresence() == 0)
            continue;
        present.push_back(person.GetUid());
        StatisticsTimeInfo info;
        info.uid = person.GetUid();
        info.byte1 = person.GetByte1();
        info.byte2 = person.GetByte2();
        info.startTime = person.GetStartTime();
        info.endTime = person.GetEndTime();
        info.value1 = person.GetValue1();
        info.presence = person.GetPresence();
        times[info.uid] = info;
    }
    emit signalGetClassTimeStatistics(response->GetSID(), response->GetCID(), present);
    emit signalGetClassTimeStatisticsAll(response->GetSID(), response->GetCID(), times);
}

} // namespace ZolEngine
