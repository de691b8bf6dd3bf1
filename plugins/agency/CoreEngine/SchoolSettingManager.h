#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <vector>

#include "SchoolSettingRecords.h"
#include "ServerProxy/ServerProxy.h"
#include "zolcoreengine_export.h"

namespace Org {

// What the last reply said about one school. An education-bureau entry
// (error 21509) holds only the result code.
struct SchoolSettingEntry
{
    std::shared_ptr<SchoolSettingInfo> settings;
    std::shared_ptr<SchoolPriceInfo> prices;
    std::shared_ptr<FreeVersionInfo> freeVersion;
    std::shared_ptr<SchoolSettingResultCodeInfo> resultCode;
};

// Process-wide keeper of school settings, fetched from the web API on
// demand and kept in a live cache (emptied every "SchoolSettingInterval"
// ms) and a last-known copy. It also looks up which host serves the
// signed-in user.
//
// The manager lives on the application's main thread whichever thread made
// it; requests start there and replies are stored there. Getters may be
// called from any thread and never wait; handlers of its signals may call
// any getter.
class ZOLCOREENGINE_EXPORT SchoolSettingManager : public QObject
{
    Q_OBJECT

public:
    static SchoolSettingManager* getInstance();

    // Parses the school's object, found under its id in decimal, out of the
    // data object of a settings reply. Never null.
    static QSharedPointer<SchoolSettingInfo> getShoolSettingInfo(quint64 schoolId, const QJsonObject& data);

    // A miss asks the API once per school (a school asked for already waits
    // for that reply); the settings getter then answers with the last-known
    // copy, the others with null.
    std::shared_ptr<SchoolSettingInfo> getShoolSettingInfo(quint64 schoolId, bool isOrdinary = false);
    std::shared_ptr<SchoolPriceInfo> getShoolPriceInfo(quint64 schoolId);
    std::shared_ptr<FreeVersionInfo> getFreeVersionInfo(quint64 schoolId, bool isOrdinary = false);
    std::shared_ptr<SchoolSettingResultCodeInfo> getSchoolSettingResultCodeInfo(quint64 schoolId);

    // Completed with a copy of the settings, or a default record when the
    // school's next reply brings none; never cancelled.
    QFuture<QSharedPointer<SchoolSettingInfo>> getShoolSettingInfoAsync(quint64 schoolId, bool isOrdinary = false);
    // Drops the live entry, fetches again and completes with that reply.
    QFuture<QSharedPointer<SchoolSettingInfo>> getShoolSettingInfoFreshAsync(quint64 schoolId,
                                                                            bool isOrdinary = false);

    // Fetches a cached or pending school again; does nothing for others.
    void requestSchoolSetting(quint64 schoolId);
    void onSignalRequestGetSchoolSetting(quint64 schoolId);
    // At most 200 schools per request; the pending set is not consulted.
    void onBatchRequestGetSchoolSetting(const std::vector<quint64>& schoolIds);

    bool canShowClassCount(ServerProxy::ClassType classType, quint64 schoolId, bool override);

    QString convertGetSchoolSettingError(int networkError, int errorNo) const;
    QString networkErrorToString(int networkError, const QString& what) const;

    // The host of the signed-in user, asked for with `flag`.
    void requestGetUidDomainName(int flag);
    // The stored host; a miss for flag 1 or 2 asks for the signed-in user.
    // Failed lookups are not stored, so a miss follows each of them.
    QString getUidDomainName(quint64 uid, int flag);

Q_SIGNALS:
    void startRequest(qulonglong schoolId, bool isOrdinary = false);
    void getSchoolSettingFinished(qulonglong schoolId, int networkError, int errorNo, QString errorString);
    void signalGetUidDomainNameFinished(qlonglong uid, QString url, int flag, int networkError, int errorNo,
                                        QString errorString);

private Q_SLOTS:
    void onRecvStartRequest(qulonglong schoolId, bool isOrdinary = false);
    void onSchoolSettingFinished(qulonglong schoolId, QJsonObject dataObject, int networkError, int errorNo);
    void onGetUidDomainNameFinished(qlonglong uid, QString url, int flag, int networkError, int errorNo,
                                    QString errorString);
    void onTimeout();

private:
    SchoolSettingManager();
    ~SchoolSettingManager() override;
    Q_DISABLE_COPY(SchoolSettingManager)

    // The live entry, or none.
    bool liveEntry(quint64 schoolId, SchoolSettingEntry* entry) const;
    // Marks the school pending and starts its request unless it is pending.
    void missRule(quint64 schoolId, bool isOrdinary);
    void postSchoolUids(const QVariantList& schoolUids, std::vector<quint64> schools);
    // Steps shared by the static parser and the reply handling.
    static void parseInto(SchoolSettingInfo& info, SchoolPriceInfo& prices, quint64 schoolId,
                          const QJsonObject& data, const char* logText);

    QMap<quint64, SchoolSettingEntry> m_settings;
    QMap<quint64, SchoolSettingEntry> m_lastSettings;
    QSet<quint64> m_pendingSchools;
    QMutex m_mutex; // guards m_pendingSchools; taken before m_cacheMutex
    QMap<quint64, QString> m_uidDomainMap1;
    QMap<quint64, QString> m_uidDomainMap2;
    mutable QMutex m_cacheMutex;  // guards m_settings and m_lastSettings
    mutable QMutex m_domainMutex; // guards both domain maps
};

} // namespace Org
