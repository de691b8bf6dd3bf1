#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include "PopupActivityCache.h"
#include "ServerProxy/messages/School.h"
#include "sysmsgmanager.h"
#include "zolcoreengine_export.h"

class FileDownloader;
class ZolNetworkResult;

// Pop-up activities and subscription advertising of channel 2: acknowledges
// stale, invalid and duplicate activity messages, pops up at most one activity
// per user and calendar day once its picture is on disk, and offers the newest
// advertising and award messages by the school's service version.
//
// One object per process. It lives on the application's main thread (the
// thread the client calls it on), or on the thread of the first instance()
// call when there is no application object; channel-2 batches from other
// threads are posted there, and every member but the cache maps is touched
// there only.
class ZOLCOREENGINE_EXPORT PopupActivityManager : public QObject
{
    Q_OBJECT

public:
    using ActivityImageInfo = ZolEngine::ActivityImageInfo;
    using ActivityCacheData = ZolEngine::ActivityCacheData;

    static PopupActivityManager& instance();

    // Time limit of each picture download (default 60 s); 0 or less restores
    // the default. Any thread.
    static void setDownloadTimeoutMs(int ms);
    static int downloadTimeoutMs();

    // One batch of channel-2 messages, fetched or pushed (isInform); any thread.
    void processActivityMsg(const std::vector<SysMsgInfoPtr>& msgs, bool isInform);
    // The pop-up decision over the batch.
    void processPopupActivityMsg(std::vector<SysMsgInfoPtr> msgs);

    // The current user has seen the chosen activity today.
    void setLocalReaded(quint64 activityId);

    // The picture folder, made when missing.
    QString getActivityImageFolder();
    // The activity's picture file; empty when there is none.
    QString getActivityImageFilePath(quint64 activityId);

    bool hasTriggered() const;
    bool hasActived() const;
    bool needProcess() const;
    void setActived(bool actived);
    void setActivedBeforeTriggered();

    const SysMsgInfoPtr& getSubscriptionVersionMsg() const;
    const SysMsgInfoPtr& getSubscriptionVersionAwardMsg() const;
    QJsonObject getSubscriptionVersionAdvertisingData() const;
    quint64 getInviteActivityId() const;
    quint32 getActivityEndTime() const;
    // The client's page reports that the advertising has ended.
    void informWebAdvertisingExpire();

    // Fetches the school's service version.
    void requestSchoolInfo();
    bool isValidServiceVersion() const;

    // Called by the client after each successful sign-in.
    void onLoginSucceed();

Q_SIGNALS:
    void popupActivityWidget(int openMode, qulonglong activityId, QString activityName, QString activityUrl);
    void hasProcessed();
    void updateSubscriptionVersionAdvertising(QJsonObject data);
    void updateSubscriptionVersionAwardInfo(QJsonObject data);
    void updateAdvertising();

protected:
    // Saves the cache; the caller holds m_mutex.
    void sync();

private Q_SLOTS:
    void onDownloadImageFinished();
    void onDownloadImageError(int errorCode, const QString& errorString);
    void onSchoolInfoChanged(std::shared_ptr<SchoolInfoChangedInform> inform);

private:
    // The activity a decision chose.
    struct ChosenActivity
    {
        int openMode = 0;
        quint32 endTime = 0;
        quint64 activityId = 0;
        QString imageUrl;
        QString activityUrl;
        QString activityName;
    };

    explicit PopupActivityManager(QObject* parent = nullptr);
    ~PopupActivityManager() override;

    // The batch's appendices, each parsed at most once.
    class Appendices;

    void processActivityMsgHere(const std::vector<SysMsgInfoPtr>& msgs, bool isInform);
    void setInvalidActivityMsgToRead(const std::vector<SysMsgInfoPtr>& msgs, Appendices& appendices,
                                     bool& foundAdvertising, bool& foundAward);
    void decidePopup(const std::vector<SysMsgInfoPtr>& msgs, Appendices& appendices);
    void deleteInvalidActivityMsg(const std::vector<SysMsgInfoPtr>& msgs);
    // Whether the current user may still have today's pop-up at `now`.
    bool isPopupActivity(qint64 now);
    bool isLocalReaded(quint64 activityId);
    bool isDownloadActivityImage(quint64 activityId, const QString& imageUrl);
    void downloadActivityImage(const QString& imageUrl);
    void stopImageDownload();
    void showPopup(const ChosenActivity& activity);
    void endWithoutPopup();
    void removeInvalidActivityInfo();
    void loadCache();

    void processSubscriptionVersionMsg();
    void processSubscriptionVersionAwardMsg();
    bool advertisingRule(const char* logPrefix, QJsonObject* object) const;
    void onSchoolInfoResponse(std::shared_ptr<ZolNetworkResult> result);
    void subscribeSchoolInfoChanged();

    // Seconds: the server-corrected clock, or the system clock while
    // "PopupActivity/UseSystemTime" is true.
    static qint64 currentTime();

    bool m_hasTriggered = false;
    bool m_hasActived = false;
    bool m_activedBeforeTriggered = false;
    bool m_needProcess = false;
    std::mutex m_mutex; // guards m_cache
    ActivityCacheData m_cache;
    QPointer<FileDownloader> m_downloader;
    int m_openMode = 0;
    quint32 m_endTime = 0;
    quint64 m_activityId = 0;
    QString m_imageUrl;
    QString m_activityUrl;
    QString m_activityName;
    int m_serviceVersion = 0;
    SysMsgInfoPtr m_subscriptionVersionMsg;
    SysMsgInfoPtr m_awardMsg;

    ChosenActivity m_downloadActivity; // whose picture m_downloader fetches
    bool m_schoolInfoSubscribed = false;
};
