/*
 * Caches each school's settings, prices and result code from the web service and answers getters
 * from memory. A getter that finds no live entry marks the school pending and starts a request;
 * the reply is handled on the manager's thread, parsed, stored and announced by
 * getSchoolSettingFinished, which the future-returning calls wait for. A timer empties the live
 * map, while a second map keeps the last known entries. The pending set and the two maps have
 * separate mutexes, and code that needs both takes the pending one first. Domain names per user
 * are fetched and kept in the same way under a mutex of their own.
 */
#include "SchoolSettingManager.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include "CoreEngine.h"
#include "EngineLog.h"
#include "SchoolSettingJson_p.h"
#include "ZolNetworkUtil.h"
#include "ZolSettings.h"
#include "asyncfuture.h"

namespace Org {

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/SchoolSettingManager";
// Six hours: 6 * 60 * 60 * 1000 = 21,600,000 ms.
constexpr int kDefaultIntervalMs = 21600000;
constexpr int kBatchSize = 200;
// The one failure that is stored as an entry, see onSchoolSettingFinished.
constexpr int kEducationBureauError = 21509;
const QString kSettingPath = QStringLiteral("school/setting/batchGet");
const QString kDomainPath = QStringLiteral("usercenter/domain/getUidDomainName");

using schooljson::integerOf;
using schooljson::truthOf;

// A zero, negative or unreadable interval would empty the cache on every
// pass of the event loop and refetch every school without pause.
int refreshIntervalMs()
{
    bool ok = false;
    // Text that is no number leaves ok false; "0" converts but fails the check below. Both end in
    // the default.
    const int ms = ZolSettings::instance(QString())
                       ->getSetting(QStringLiteral("SchoolSettingInterval"), kDefaultIntervalMs)
                       .toInt(&ok);
    if (ok && ms > 0)
        return ms;
    ZOL_ENGINE_WARNING(kLogFile) << "invalid SchoolSettingInterval, using" << kDefaultIntervalMs;
    return kDefaultIntervalMs;
}

// Without an application object every thread counts as the main one, so that onRecvStartRequest
// goes ahead instead of posting to itself again.
bool onMainThread()
{
    QCoreApplication* const app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Gives future callers a record of their own, so that their changes don't reach the cached one
// that the getters share. Null settings become a default record, so the pointer in a completed
// future is never null.
QSharedPointer<SchoolSettingInfo> copyOrDefault(const std::shared_ptr<SchoolSettingInfo>& settings)
{
    return settings ? QSharedPointer<SchoolSettingInfo>::create(*settings) : QSharedPointer<SchoolSettingInfo>::create();
}

} // namespace

SchoolSettingManager* SchoolSettingManager::getInstance()
{
    // Built on the first call, by whichever thread makes it; the constructor then moves the object
    // if that was not the main thread.
    static SchoolSettingManager manager;
    return &manager;
}

// Has no parent, because moveToThread refuses an object that has one.
SchoolSettingManager::SchoolSettingManager()
    : QObject(nullptr)
{
    // With an automatic connection the slot runs at once when the signal is emitted on the
    // manager's thread and is queued otherwise, so requestSchoolSetting can emit from any thread.
    connect(this, qOverload<qulonglong, bool>(&SchoolSettingManager::startRequest), this,
            qOverload<qulonglong, bool>(&SchoolSettingManager::onRecvStartRequest));

    auto* timer = new QTimer(this);
    // The setting is read once here; a later change has no effect on the running timer.
    timer->setInterval(refreshIntervalMs());
    connect(timer, &QTimer::timeout, this, &SchoolSettingManager::onTimeout);

    // Requests start on the main thread only; a manager left on another
    // thread would hand every start back to itself for ever.
    QCoreApplication* const app = QCoreApplication::instance();
    if (app && thread() != app->thread()) {
        moveToThread(app->thread());
        // The timer is a child and has moved along, and a QTimer can only be started from its own
        // thread, hence the queued start.
        QMetaObject::invokeMethod(timer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    } else {
        timer->start();
    }
}

SchoolSettingManager::~SchoolSettingManager() = default;

// Fills both records from the reply's object for one school. The reply is keyed by the decimal id:
// school 42 is read from data["42"]. If that key is missing, school is an empty object, and the
// fields become 0 or false except where a default is named below.
void SchoolSettingManager::parseInto(SchoolSettingInfo& info, SchoolPriceInfo& prices, quint64 schoolId,
                                     const QJsonObject& data, const char* logText)
{
    info.schoolId = schoolId;
    const QJsonObject school = data.value(QString::number(schoolId)).toObject();
    auto value = [&school](const char* key) { return school.value(QLatin1String(key)); };

    info.schoolProperty = SchoolSettingInfo::SchoolProperty(integerOf(value("schoolProperty")));
    info.maxSeatNumber = integerOf(value("maxSeatNum"));
    info.omoStationBroadcastDefault = integerOf(value("omoStationBroadcastDefault"));
    info.omoStationBroadcastSchool = integerOf(value("omoStationBroadcastSchool"));
    info.aiAssistant = integerOf(value("aiAssistant"));
    info.aiTeachingAnalysis = integerOf(value("aiTeachingAnalysis"));
    info.adminAiAssistant = integerOf(value("adminAiAssistant"));
    info.realtimeSubtitleTranslation = integerOf(value("realTimeSubtitleTranslation"));
    info.adminRealtimeSubtitleTranslation = integerOf(value("adminRealTimeSubtitleTranslation"));
    ZOL_ENGINE_INFO(kLogFile) << logText << schoolId << "aiAssistant:" << info.aiAssistant
                              << "aiTeachingAnalysis:" << info.aiTeachingAnalysis
                              << "adminAiAssistant:" << info.adminAiAssistant;

    info.authStatus = SchoolSettingInfo::SchoolAuthStatus(integerOf(value("authStatus")));
    // A missing key means version 1, but a key that is present and unreadable gives 0: absent
    // gives 1, "3" gives 3, null gives 0.
    info.serviceVersion = SchoolSettingInfo::SchoolServiceVersion(
        school.contains(QLatin1String("serviceVersion")) ? integerOf(value("serviceVersion")) : 1);

    info.allowOvertimeEntry = integerOf(value("allowOvertimeEntry"));
    // The variant turns text into a truth value too: "1" is true, while "0", "false" and an empty
    // text are false.
    info.allowQuitCourse = truthOf(value("allowQuitCourse"));
    info.allowAnyoneJoin = truthOf(value("allowAnyoneJoin"));
    info.allowAddFriend = truthOf(value("allowAddFriend"));
    info.allowTeacherAddClass = truthOf(value("allowTeacherAddClass"));
    info.allowClientAddClass = truthOf(value("clientAddClass"));
    info.allowAddAssistant = truthOf(value("assistant"));
    info.allowRecordClass = truthOf(value("recordClass"));
    info.allowRecordTeacherCamera = truthOf(value("recordTeacherCamera"));
    info.allowLiveAndPlayback = truthOf(value("liveAndPlayback"));
    info.support1v0 = truthOf(value("support1v0"));

    // Counts only when the type arrives as text: "1" gives true, whereas toString() of a JSON
    // number is empty and parses as 0.
    info.normalInstitution = value("type").toString().toInt(nullptr, 10) == 1;

    info.courseStudentNum = integerOf(value("courseStudentNum"));
    info.courseAuditNum = integerOf(value("courseAuditNum"));
    info.classTimeTopLimit = integerOf(value("classTimeTopLimit"));
    info.classNumTopLimit = integerOf(value("classNumTopLimit"));
    // When the key is missing the record keeps its own default instead of being set to 0.
    if (school.contains(QLatin1String("classAssistantNum")))
        info.classAssistantNum = integerOf(value("classAssistantNum"));

    info.allowWebLiveReplay = integerOf(value("webLiveReplay")) != 0;

    prices.initData(value("schoolPrice").toObject());

    info.serviceState = SchoolSettingInfo::SchoolServiceState(integerOf(value("serviceState")));
    info.loadSeatDetailList(value("seatDetailList").toArray());
    info.isDc = integerOf(value("isDc"));
    info.isHd = integerOf(value("isHd"));

    // These four read the JSON value directly, so only a JSON number counts: 40 gives 40, but the
    // text "40" gives 0 here and 40 in classTimeTopLimit above.
    info.freeVersionOnlineClassTimeLen = value("classTimeTopLimit").toInt(0);
    info.freeVersionOnlineSeatNum = value("maxSeatNum").toInt(0);
    info.freeVersionWisdomClassTimeLen = value("classTimeTopLimit").toInt(0);
    info.freeVersionWisdomSeatNum = value("maxSeatNum").toInt(0);

    // Keeps this school's object alone, not the whole reply, which may hold up to a batch of
    // schools.
    info.rawResponse = school;
    info.clientHideStudentCountFlag = truthOf(value("clientHideStudentCount"));
    info.lexaroShop = truthOf(value("lexaroShop"));
}

// Parses a reply the caller already holds, without touching the cache or the pending set. The
// prices go into a local record and are dropped.
QSharedPointer<SchoolSettingInfo> SchoolSettingManager::getShoolSettingInfo(quint64 schoolId,
                                                                           const QJsonObject& data)
{
    auto info = QSharedPointer<SchoolSettingInfo>::create();
    SchoolPriceInfo prices;
    parseInto(*info, prices, schoolId, data, "[AITeaching] SchoolSetting cached, schoolId:");
    return info;
}

// Copies the entry out under the lock. Its members are shared pointers, so the records stay valid
// for the caller even if the timer clears the map right afterwards.
bool SchoolSettingManager::liveEntry(quint64 schoolId, SchoolSettingEntry* entry) const
{
    QMutexLocker locker(&m_cacheMutex);
    const auto it = m_settings.constFind(schoolId);
    if (it == m_settings.constEnd())
        return false;
    *entry = it.value();
    return true;
}

// Starts a request for a school that has no live entry, unless one is pending: of two getters
// missing the same school, only the first sends. The mark stays until onSchoolSettingFinished
// removes it.
void SchoolSettingManager::missRule(quint64 schoolId, bool isOrdinary)
{
    bool start = false;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_pendingSchools.contains(schoolId)) {
            m_pendingSchools.insert(schoolId);
            start = true;
        }
    }
    // Called after the lock is released, so the mutex is not held while the request is built and
    // sent.
    if (start)
        onRecvStartRequest(schoolId, isOrdinary);
}

// On a miss, returns the last known settings while the new request runs, or null if the school was
// never stored. Null also comes back from a live entry that holds just the education bureau
// result.
std::shared_ptr<SchoolSettingInfo> SchoolSettingManager::getShoolSettingInfo(quint64 schoolId, bool isOrdinary)
{
    SchoolSettingEntry entry;
    if (liveEntry(schoolId, &entry))
        return entry.settings;
    missRule(schoolId, isOrdinary);
    // Locked only after missRule has returned: that call takes m_mutex, and taking it while
    // holding m_cacheMutex would reverse the order used elsewhere and could deadlock.
    QMutexLocker locker(&m_cacheMutex);
    const auto it = m_lastSettings.constFind(schoolId);
    return it == m_lastSettings.constEnd() ? nullptr : it->settings;
}

// Unlike the settings getter, this one has no fallback to the last known entry: after the timer
// has cleared the map it returns null until the reply arrives.
std::shared_ptr<SchoolPriceInfo> SchoolSettingManager::getShoolPriceInfo(quint64 schoolId)
{
    SchoolSettingEntry entry;
    if (liveEntry(schoolId, &entry))
        return entry.prices;
    missRule(schoolId, false);
    return nullptr;
}

std::shared_ptr<FreeVersionInfo> SchoolSettingManager::getFreeVersionInfo(quint64 schoolId, bool isOrdinary)
{
    SchoolSettingEntry entry;
    if (liveEntry(schoolId, &entry))
        return entry.freeVersion;
    missRule(schoolId, isOrdinary);
    return nullptr;
}

// A non-null result does not by itself mean an error, since a successful reply stores such a
// record as well; callers have to look at educationBureau.
std::shared_ptr<SchoolSettingResultCodeInfo> SchoolSettingManager::getSchoolSettingResultCodeInfo(quint64 schoolId)
{
    SchoolSettingEntry entry;
    if (liveEntry(schoolId, &entry))
        return entry.resultCode;
    missRule(schoolId, false);
    return nullptr;
}

QFuture<QSharedPointer<SchoolSettingInfo>> SchoolSettingManager::getShoolSettingInfoAsync(quint64 schoolId,
                                                                                         bool isOrdinary)
{
    auto deferred = AsyncFuture::deferred<QSharedPointer<SchoolSettingInfo>>();
    // Connected before the getter runs: a caller on another thread must not
    // miss a reply handled between the getter and the connection.
    auto handle = std::make_shared<QMetaObject::Connection>();
    *handle = connect(this, &SchoolSettingManager::getSchoolSettingFinished, this,
                      [this, schoolId, handle, isOrdinary, deferred](qulonglong finished, int, int, const QString&) mutable {
                          if (finished != schoolId)
                              return;
                          // Disconnected before the getter runs: after a failed reply the getter
                          // finds no live entry and starts another request, whose reply must not
                          // complete the same deferred again.
                          disconnect(*handle);
                          const std::shared_ptr<SchoolSettingInfo> settings = getShoolSettingInfo(schoolId, isOrdinary);
                          if (!settings) {
                              ZOL_ENGINE_INFO(kLogFile) << "oops get school setting info failed, sid:" << schoolId
                                                        << " ordinary:" << isOrdinary;
                          }
                          deferred.complete(copyOrDefault(settings));
                      });
    // This also succeeds with last known settings, so the future may complete at once with older
    // values while a refresh is under way. getShoolSettingInfoFreshAsync waits for a reply
    // instead.
    if (const std::shared_ptr<SchoolSettingInfo> settings = getShoolSettingInfo(schoolId, isOrdinary)) {
        disconnect(*handle);
        deferred.complete(copyOrDefault(settings));
    }
    return deferred.future();
}

// Waits for a network reply even if the school is cached. A request that is already pending is
// joined, not repeated. After a failure the future holds a default record, not the last known
// settings.
QFuture<QSharedPointer<SchoolSettingInfo>> SchoolSettingManager::getShoolSettingInfoFreshAsync(quint64 schoolId,
                                                                                              bool isOrdinary)
{
    auto deferred = AsyncFuture::deferred<QSharedPointer<SchoolSettingInfo>>();
    auto work = [this, schoolId, isOrdinary, deferred] {
        // Both live on the manager's thread, as does the handler.
        auto handle = std::make_shared<QMetaObject::Connection>();
        // Makes any further matching signal a no-op, so the deferred is completed once.
        auto done = std::make_shared<bool>(false);
        *handle = connect(this, &SchoolSettingManager::getSchoolSettingFinished, this,
                          [this, schoolId, deferred, handle, done](qulonglong finished, int networkError, int errorNo,
                                                                   const QString&) mutable {
                              if (finished != schoolId || *done)
                                  return;
                              *done = true;
                              disconnect(*handle);
                              std::shared_ptr<SchoolSettingInfo> settings;
                              SchoolSettingEntry entry;
                              // The signal comes after the entry is stored, so a successful reply
                              // is found here unless something has removed it in between.
                              if (networkError == 0 && errorNo == 1 && liveEntry(schoolId, &entry))
                                  settings = entry.settings;
                              deferred.complete(copyOrDefault(settings));
                          });
        bool start = false;
        {
            QMutexLocker pending(&m_mutex);
            if (!m_pendingSchools.contains(schoolId)) {
                QMutexLocker cache(&m_cacheMutex);
                // Without this removal onSchoolSettingFinished would find a live entry, discard
                // the new reply and report the old one as success.
                m_settings.remove(schoolId);
                m_pendingSchools.insert(schoolId);
                start = true;
            }
        }
        if (start)
            onRecvStartRequest(schoolId, isOrdinary);
    };
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, work, Qt::QueuedConnection);
    return deferred.future();
}

// Refreshes a school that is live or pending; for any other id it does nothing, as the first
// getter call will fetch it anyway. A pending school gets a further request, since the mark is not
// used here to hold one back.
void SchoolSettingManager::requestSchoolSetting(quint64 schoolId)
{
    {
        QMutexLocker pending(&m_mutex);
        QMutexLocker cache(&m_cacheMutex);
        const bool cached = m_settings.remove(schoolId) > 0;
        if (!cached && !m_pendingSchools.contains(schoolId))
            return;
        m_pendingSchools.insert(schoolId);
    }
    // Emitted after both locks are released, because the slot runs directly when the caller is on
    // the manager's thread.
    emit startRequest(schoolId, false);
}

void SchoolSettingManager::onSignalRequestGetSchoolSetting(quint64 schoolId)
{
    requestSchoolSetting(schoolId);
}

// Sends one POST for all the given schools. The reply's values are read in the callback and then
// queued to the manager's thread, where each school is handled in turn.
void SchoolSettingManager::postSchoolUids(const QVariantList& schoolUids, std::vector<quint64> schools)
{
    QMap<QString, QVariant> params;
    params.insert(QStringLiteral("schoolUids"), schoolUids);
    const std::shared_ptr<ZolNetworkTask> task = ZolNetworkUtil::instance().post(
        ZolNetworkUtil::buildApiUrl(kSettingPath, QString()), ZolNetworkUtil::RequestParams(params));
    QPointer<SchoolSettingManager> self(this);
    task->run(QPointer<QObject>(this), [self, schools = std::move(schools)](std::shared_ptr<ZolNetworkResult> result) {
        if (!self || !result)
            return;
        const int errorNo = result->getErrorNo();
        const int networkError = result->qtNetworkError();
        const QJsonObject data = result->getDataJsonObject();
        QMetaObject::invokeMethod(
            self.data(),
            [self, schools, data, networkError, errorNo] {
                // Each school gets the whole reply; parseInto picks out its own part by id. The
                // error codes are the same for the entire batch.
                for (const quint64 schoolId : schools) {
                    if (!self)
                        return;
                    self->onSchoolSettingFinished(schoolId, data, networkError, errorNo);
                }
            },
            Qt::QueuedConnection);
    });
}

// Posts itself to the manager's thread when called elsewhere; the second pass then meets the
// check. isOrdinary is logged but does not change the request.
void SchoolSettingManager::onRecvStartRequest(qulonglong schoolId, bool isOrdinary)
{
    if (!onMainThread()) {
        QMetaObject::invokeMethod(
            this, [this, schoolId, isOrdinary] { onRecvStartRequest(schoolId, isOrdinary); }, Qt::QueuedConnection);
        return;
    }
    ZOL_ENGINE_INFO(kLogFile) << "start request schoolInfo" << schoolId << isOrdinary;
    // The id as an exact JSON number: a double would change ids above 2^53.
    postSchoolUids(QVariantList{QVariant::fromValue<quint64>(schoolId)}, {schoolId});
}

// Fetches many schools without looking at the cache or setting pending marks. Schools that are
// still live when the reply comes keep their entry. An empty list sends nothing.
void SchoolSettingManager::onBatchRequestGetSchoolSetting(const std::vector<quint64>& schoolIds)
{
    for (std::size_t i = 0; i < schoolIds.size(); i += kBatchSize) {
        // For 450 ids the chunks are 0 to 199, 200 to 399 and 400 to 449.
        const std::size_t end = qMin(i + kBatchSize, schoolIds.size());
        std::vector<quint64> chunk(schoolIds.begin() + i, schoolIds.begin() + end);
        // The ids travel as text, which keeps every digit of a large one.
        QJsonArray uids;
        for (const quint64 schoolId : chunk)
            uids.append(QString::number(schoolId));
        postSchoolUids(uids.toVariantList(), std::move(chunk));
    }
}

// Handles one school's reply: an existing live entry wins, a success is parsed and stored, and a
// failure is reported. Each path ends in getSchoolSettingFinished, so waiting futures complete in
// all cases.
void SchoolSettingManager::onSchoolSettingFinished(qulonglong schoolId, QJsonObject dataObject, int networkError,
                                                   int errorNo)
{
    SchoolSettingEntry cached;
    const bool alreadyCached = liveEntry(schoolId, &cached);
    {
        // Also when already cached: a mark set by a getter just after the
        // entry was stored would otherwise stay for ever.
        QMutexLocker locker(&m_mutex);
        // Done before any signal is emitted, so that a getter called from a handler can start a
        // new request.
        m_pendingSchools.remove(schoolId);
    }
    if (alreadyCached) {
        // Reports success (0 and 1) whatever this reply said, because usable data is in the cache.
        emit getSchoolSettingFinished(schoolId, 0, 1, QString());
        return;
    }

    if (networkError == 0 && errorNo == 1) {
        SchoolSettingEntry entry;
        entry.settings = std::make_shared<SchoolSettingInfo>();
        entry.prices = std::make_shared<SchoolPriceInfo>();
        entry.freeVersion = std::make_shared<FreeVersionInfo>();
        entry.resultCode = std::make_shared<SchoolSettingResultCodeInfo>();
        parseInto(*entry.settings, *entry.prices, schoolId, dataObject,
                  "[AITeaching] SchoolSetting parsed, schoolId:");
        {
            QMutexLocker locker(&m_cacheMutex);
            // Both maps share the same records. They are filled before the signal, as its handlers
            // read them through liveEntry.
            m_settings.insert(schoolId, entry);
            m_lastSettings.insert(schoolId, entry);
        }
        emit getSchoolSettingFinished(schoolId, networkError, errorNo, QString());
        return;
    }

    const QString text = convertGetSchoolSettingError(networkError, errorNo);
    ZOL_ENGINE_INFO(kLogFile) << text;
    // Stored with a result code only, its other pointers null. Until the entry is cleared or
    // refreshed the getters therefore return null without asking again, and the last known
    // settings are replaced too. Other failures store nothing, so the next getter call sends a new
    // request.
    if (errorNo == kEducationBureauError) {
        SchoolSettingEntry entry;
        entry.resultCode = std::make_shared<SchoolSettingResultCodeInfo>();
        entry.resultCode->educationBureau = true;
        QMutexLocker locker(&m_cacheMutex);
        m_settings.insert(schoolId, entry);
        m_lastSettings.insert(schoolId, entry);
    }
    emit getSchoolSettingFinished(schoolId, networkError, errorNo, text);
}

// Clears the live map alone. The next getter call per school refetches, and getShoolSettingInfo
// bridges the gap from m_lastSettings.
void SchoolSettingManager::onTimeout()
{
    QMutexLocker locker(&m_cacheMutex);
    m_settings.clear();
}

// Reads the live entry without starting a request, so a school not yet fetched gives false. Class
// type 4 needs no entry; override still does, but skips the school's own flag.
bool SchoolSettingManager::canShowClassCount(ServerProxy::ClassType classType, quint64 schoolId, bool override)
{
    if (classType == 4)
        return true;
    SchoolSettingEntry entry;
    if (!liveEntry(schoolId, &entry))
        return false;
    if (override)
        return true;
    // settings is null in an education bureau entry, which then gives false.
    return entry.settings && !entry.settings->clientHideStudentCount();
}

// Code 5 gets the timeout text, which carries neither what nor the number; any other non-zero code
// gets both filled in. Zero gives an empty text.
QString SchoolSettingManager::networkErrorToString(int networkError, const QString& what) const
{
    if (networkError == 5)
        return qtTrId("ID_WebProxyError_ReplyTimeout");
    if (networkError != 0)
        return qtTrId("ID_WebProxyError_NetworkError").arg(what).arg(networkError);
    return QString();
}

// A network error takes precedence and errorNo is then not looked at. Codes without a text of
// their own, 21509 among them, give an empty string.
QString SchoolSettingManager::convertGetSchoolSettingError(int networkError, int errorNo) const
{
    if (networkError != 0)
        return networkErrorToString(networkError, qtTrId("ID_WebProxyError_FailedToGetSchoolSetting"));
    if (errorNo == 102)
        return qtTrId("ID_WebProxyError_NoPermissionToGetSchoolSetting");
    if (errorNo == 286)
        return qtTrId("ID_WebProxyError_InstiutionDoesNotExist");
    return QString();
}

void SchoolSettingManager::requestGetUidDomainName(int flag)
{
    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    if (!engine) {
        ZOL_ENGINE_WARNING(kLogFile) << "requestGetUidDomainName: no engine, flag" << flag;
        return;
    }
    // The answer belongs to the user who asked, whoever is signed in when it comes.
    const quint64 uid = engine->uid();
    QMap<QString, QVariant> fields;
    fields.insert(QStringLiteral("UID"), QString::number(uid));
    fields.insert(QStringLiteral("flag"), QString::number(flag));
    const std::shared_ptr<ZolNetworkTask> task = ZolNetworkUtil::instance().postUrlEncoded(
        ZolNetworkUtil::buildApiUrl(kDomainPath, QString()), ZolNetworkUtil::RequestParams(fields));
    QPointer<SchoolSettingManager> self(this);
    task->run(QPointer<QObject>(this), [self, flag, uid](std::shared_ptr<ZolNetworkResult> result) {
        if (!self || !result)
            return;
        // Stays 1 after a network error, so success is the pair networkError 0 and errorNo 1,
        // never errorNo alone.
        int errorNo = 1;
        const int networkError = result->qtNetworkError();
        QString errorString = result->getErrorInfoError();
        QString host;
        if (networkError == 0) {
            const QJsonObject reply = QJsonDocument::fromJson(result->getBytesData()).object();
            const QJsonObject errorInfo = reply.value(QLatin1String("error_info")).toObject();
            // A body that is not JSON or lacks error_info gives 0 here, which counts as a failure.
            errorNo = errorInfo.value(QLatin1String("errno")).toInt();
            errorString = errorInfo.value(QLatin1String("error")).toString();
            if (errorNo == 1)
                host = reply.value(QLatin1String("data")).toObject().value(QLatin1String("host")).toString();
        }
        if (networkError != 0 || errorNo != 1) {
            ZOL_ENGINE_INFO(kLogFile) << "onReplyGetUidDomainName:error"
                                      << QStringLiteral("networkError=%1, errorNo=%2, errorString=%3")
                                             .arg(networkError)
                                             .arg(errorNo)
                                             .arg(errorString);
        }
        // An answer that comes after the engine is gone is dropped without storing it or emitting
        // the signal.
        if (!ZolEngine::CoreEngine::instance())
            return;
        ZOL_ENGINE_INFO(kLogFile) << "onReplyGetUidDomainName" << flag;
        self->onGetUidDomainNameFinished(qlonglong(uid), host, flag, networkError, errorNo, errorString);
    });
}

void SchoolSettingManager::onGetUidDomainNameFinished(qlonglong uid, QString url, int flag, int networkError,
                                                      int errorNo, QString errorString)
{
    ZOL_ENGINE_INFO(kLogFile) << "onGetUidDomainNameFinished" << uid << flag << url;
    // Only the service's answer is kept: after a failure the next getter
    // call asks again, and an earlier answer stays.
    if (networkError == 0 && errorNo == 1) {
        // Held only inside this block: a handler of the signal below may call getUidDomainName,
        // which locks the same mutex.
        QMutexLocker locker(&m_domainMutex);
        (flag == 1 ? m_uidDomainMap1 : m_uidDomainMap2).insert(quint64(uid), url);
    }
    emit signalGetUidDomainNameFinished(uid, url, flag, networkError, errorNo, errorString);
}

// Returns the stored name, or an empty string after starting a request whose answer comes by
// signal. Flags other than 1 and 2 are refused before anything is sent. A stored empty name is a
// hit and is not asked for again.
QString SchoolSettingManager::getUidDomainName(quint64 uid, int flag)
{
    ZOL_ENGINE_INFO(kLogFile) << "getUidDomainName" << uid << flag;
    if (flag != 1 && flag != 2)
        return QString();
    {
        QMutexLocker locker(&m_domainMutex);
        const QMap<quint64, QString>& map = flag == 1 ? m_uidDomainMap1 : m_uidDomainMap2;
        const auto it = map.constFind(uid);
        if (it != map.constEnd())
            return it.value();
    }
    // The request concerns the signed-in user, so it fills this miss only when uid is that user's
    // id.
    requestGetUidDomainName(flag);
    return QString();
}

} // namespace Org
