#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <functional>

#include "zolbase_export.h"

// The tracking service: records events with their properties, together with
// the client state it is told about (address, start record, school).
// Each event goes to the log, to the installed sink and to a bounded list
// that can be read back. Every member may be called from any thread.
class ZOLBASE_EXPORT ZolTrack
{
public:
    // How the client was started.
    enum WebCallInfoType : int {
        WebCallNone = 0,
        WebCallUrl = 1,
        WebCallLMS = 2,
    };

    struct AppStartTrackInfo
    {
        WebCallInfoType type = WebCallNone;
        QString url;
        QString params;
        QString source;
    };

    struct Event
    {
        QString name;
        QVariantMap properties;
        qint64 msecsSinceEpoch = 0; // program clock (ZolTime)
    };
    using Sink = std::function<void(const Event&)>;

    // Events kept for recordedEvents(); older ones are dropped.
    static constexpr int MaxRecordedEvents = 1000;

    // The process's tracker, created on first use. Never null.
    static ZolTrack* instance();

    ZolTrack(const ZolTrack&) = delete;
    ZolTrack& operator=(const ZolTrack&) = delete;

    void track(const QString& event, const QVariantMap& properties = QVariantMap());

    // A sign-in whose "Login" event waits until the telephone is known. The next
    // "Login" event takes the login type (unless it carries one) and ends the wait.
    void setLaterTrackLoginType(const QString& loginType);
    bool isLaterTrackLogin() const;
    QString laterTrackLoginType() const;

    void updateIp(const QString& clientIp, const AppStartTrackInfo& startInfo);
    QString clientIp() const;
    AppStartTrackInfo appStartTrackInfo() const;

    // The sign-in under way: when it began (program clock, ms; 0 before any),
    // the user it signed in, and whether it was the client's own reconnection.
    void setBeginLoginTime();
    qint64 beginLoginTime() const;
    void login(const QString& uid);
    QString loginUid() const;
    void setAutoLogin(bool autoLogin);
    bool isAutoLogin() const;

    void setSchoolInfo(bool hasSchool, const QString& schoolName, const QString& editionLabel);
    bool hasSchool() const;
    QString schoolName() const;
    QString editionLabel() const;

    // Called on the thread of track() for every event, outside the tracker's lock.
    void setSink(Sink sink);
    QList<Event> recordedEvents() const;
    void clearRecordedEvents();

private:
    ZolTrack() = default;

    // m_lock guards every member below.
    mutable QMutex m_lock;
    QString m_laterLoginType;
    bool m_laterLogin = false;
    qint64 m_beginLoginTime = 0;
    QString m_loginUid;
    bool m_autoLogin = false;
    QString m_clientIp;
    AppStartTrackInfo m_startInfo;
    bool m_hasSchool = false;
    QString m_schoolName;
    QString m_editionLabel;
    Sink m_sink;
    QList<Event> m_events;
};
