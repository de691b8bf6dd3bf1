#pragma once

// The login object's private data, shared by its source files.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QLockFile>
#include <QMutex>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

#include "cdnnode.h"
#include "loginobject.h"

namespace ZolEngine {

class CdnListControl;

// The facade and the web proxy read the state from other threads while the
// object's thread writes it: flags and reasons are atomic, texts sit under locks.
struct LoginObject::Private
{
    explicit Private(ServerListControl* serverList) : serverListControl(serverList) {}

    ServerListControl* serverListControl = nullptr; // not owned

    mutable QMutex credentialsMutex; // guards account and password
    Account account;
    Password password;

    std::atomic<bool> guest{false};
    std::atomic<quint64> uid{0};
    // The guest slot of the last search and the lock made for it, which goes
    // (and frees the slot) with this record. Object's thread only.
    QString guestSlotPath;
    std::unique_ptr<QLockFile> guestSlotLock;

    // The node control of the last address reply; owned, guarded by
    // LoginObject::m_controlMutex.
    QPointer<CdnListControl> cdnListCtrl;
    // While an address reply runs the control under the mutex: what is
    // emitted then, in order. Object's thread only.
    QList<std::function<void()>>* deferredEmissions = nullptr;

    mutable QReadWriteLock nodeLock; // guards currentNode, reserveNode and livecastIps
    CdnNode currentNode;
    CdnNode reserveNode;
    QStringList livecastIps;
    std::atomic<bool> cdnTestPassed{false};

    std::atomic<quint32> loginReason{LoginReasonUser};
    std::atomic<quint32> loginReasonSrc{LoginReasonUser};
    std::atomic<bool> loginAfterCheckin{true};
    std::atomic<bool> prepare{true};
    std::atomic<bool> checkinComplete{false};
    std::atomic<bool> logined{false};
    std::atomic<bool> sslPassed{true};
    std::atomic<quint32> status{LoginStatusNotLogined};

    // What the check-in replies decided.
    std::atomic<bool> upgradeSuggestShown{false};
    std::atomic<bool> forceUpgrade{false};
    std::atomic<bool> versionNotSupported{false};
    mutable QMutex upgradeMutex; // guards the texts below and updateInfo
    QString suggestVersion;
    QString suggestDownload;
    QString upgradeMessage;
    QJsonObject updateInfo;

    QString lastDownloadLink; // of the last check-in reply; object's thread

    // The configuration pass waiting on the object's thread, if any.
    struct ConfigPass
    {
        QJsonObject info;
        QString uid;
    };
    QMutex configPassMutex; // guards queuedConfigPass
    std::optional<ConfigPass> queuedConfigPass;
    // Set once by stopRulePasses(); read by the evaluator of a pass under way.
    std::atomic<bool> rulePassesStopped{false};

    // Set by a sign-out, cleared by the next login request: a login reply in
    // between answers a request the user has given up.
    std::atomic<bool> signedOutIdle{false};
};

} // namespace ZolEngine
