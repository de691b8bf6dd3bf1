#pragma once

// Records the engine's profile and web-data signals, in the order emitted, as
// short texts ("webData {...}", "privacy", ...). The recorder lives on the
// test thread and is reached by queued connections, so that the engine
// thread never touches it: after enginetest::syncEngine() every signal of the
// work done so far is waiting in the test thread's queue, and take() hands
// them over.

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include "CoreEngine.h"

class EngineSignalRecorder : public QObject
{
public:
    explicit EngineSignalRecorder(ZolEngine::CoreEngine* engine)
    {
        using E = ZolEngine::CoreEngine;
        auto on = [this, engine](auto signal, auto text) {
            connect(engine, signal, this, text, Qt::QueuedConnection);
        };
        on(&E::signalWebDataChanged, [this](QString web) { add(QStringLiteral("webData ") + web); });
        on(&E::signalUserGuidanceEnabled, [this](const QString& plan) { add(QStringLiteral("guidance ") + plan); });
        on(&E::signalIpptOfflineChanged, [this](int value) { add(QStringLiteral("offline %1").arg(value)); });
        on(&E::signalUpdateSectionSubject, [this](qulonglong section, qulonglong subject) {
            add(QStringLiteral("sectionSubject %1 %2").arg(section).arg(subject));
        });
        on(&E::signalBacklogConfigChanged, [this](const QString& config) { add(QStringLiteral("backlog ") + config); });
        on(&E::signalUserConfigDataChanged, [this] { add(QStringLiteral("configChanged")); });
        on(&E::signalUserInfoGet, [this] { add(QStringLiteral("userInfoGet")); });
        on(&E::signalUserInfoSet, [this](uint code) { add(QStringLiteral("userInfoSet %1").arg(code)); });
        on(&E::signalUserInfoUpdate, [this] { add(QStringLiteral("userInfoUpdate")); });
        on(&E::signalPrivacyFlagsChange, [this] { add(QStringLiteral("privacy")); });
        on(&E::signalUserAvatarGet, [this] { add(QStringLiteral("avatarGet")); });
        on(&E::signalNeedChangedPasswd, [this] { add(QStringLiteral("needPasswd")); });
        on(&E::signalRequstDepts, [this](bool request) { add(QStringLiteral("depts %1").arg(request)); });
        on(&E::signalTelephoneChanged, [this](const QString& t) { add(QStringLiteral("telephone ") + t); });
        on(&E::signalEmailChanged, [this](const QString& e) { add(QStringLiteral("email ") + e); });
        on(&E::signalUserIdentityGet, [this] { add(QStringLiteral("identity")); });
        on(&E::signalKickout, [this] { add(QStringLiteral("kickout")); });
        on(&E::signalBasicReconnected, [this] { add(QStringLiteral("reconnected")); });
    }

    // Everything recorded so far, leaving the record empty.
    QStringList take()
    {
        QCoreApplication::processEvents();
        const QStringList taken = m_seen;
        m_seen.clear();
        return taken;
    }

    // What is recorded so far, for QTRY_* conditions (which run the event loop).
    const QStringList& seen() const { return m_seen; }

private:
    void add(const QString& entry) { m_seen.append(entry); }

    QStringList m_seen;
};
