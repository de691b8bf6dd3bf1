// Content-delivery address reply and node hand-off.
#include "loginobject.h"
#include "loginobject_p.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>

#include "CoreEngine.h"
#include "EngineLog.h"
#include "SentryUtils.h"
#include "ServerProxy/AccessClient.h"
#include "cdnlistcontrol.h"

namespace ZolEngine {

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/loginobject";

// Drops each occurrence of either prefix, not just a leading one, and matches case-sensitively;
// text without a scheme comes back unchanged.
QString withoutScheme(QString url)
{
    url.remove(QStringLiteral("https://"));
    url.remove(QStringLiteral("http://"));
    return url;
}

} // namespace

// Follows the flag set by onSignalClouddiskOK() and onSignalClouddiskError(), which is separate
// from the node test result in isCdnSuccessed().
bool LoginObject::isSslSuccessed() const
{
    return d->sslPassed.load(std::memory_order_acquire);
}

// False from the arrival of an address reply until a node is selected. The acquire load pairs with
// the release store in onCloudDiskSelected(), so a caller that sees true also sees the node stored
// before it.
bool LoginObject::isCdnSuccessed() const
{
    return d->cdnTestPassed.load(std::memory_order_acquire);
}

// The copy is made before the lock is released. Each getter locks separately, so a name and a URL
// read one after the other can belong to different nodes if a selection falls between the calls.
QString LoginObject::cdnStaticName() const
{
    QReadLocker lock(&d->nodeLock);
    return d->currentNode.staticName;
}

QString LoginObject::cdnStaticUrl() const
{
    QReadLocker lock(&d->nodeLock);
    return d->currentNode.staticUrl;
}

QString LoginObject::cdnDynamicName() const
{
    QReadLocker lock(&d->nodeLock);
    return d->currentNode.dynamicName;
}

QString LoginObject::cdnDynamicUrl() const
{
    QReadLocker lock(&d->nodeLock);
    return d->currentNode.dynamicUrl;
}

// The reserve node shares nodeLock with the chosen one. A new address reply resets neither, so the
// old values stay readable until the control reports again.
QString LoginObject::reserveCdnStaticName() const
{
    QReadLocker lock(&d->nodeLock);
    return d->reserveNode.staticName;
}

QString LoginObject::reserveCdnStaticUrl() const
{
    QReadLocker lock(&d->nodeLock);
    return d->reserveNode.staticUrl;
}

QString LoginObject::reserveCdnDynamicName() const
{
    QReadLocker lock(&d->nodeLock);
    return d->reserveNode.dynamicName;
}

QString LoginObject::reserveCdnDynamicUrl() const
{
    QReadLocker lock(&d->nodeLock);
    return d->reserveNode.dynamicUrl;
}

QVector<LoginObject::CdnInfo> LoginObject::cdnList() const
{
    QVector<CdnInfo> list;
    QMutexLocker locker(&m_controlMutex);
    if (!d->cdnListCtrl)
        return list;
    const QVector<CdnNode> nodes = d->cdnListCtrl->nodeList();
    list.reserve(nodes.size());
    for (const CdnNode& node : nodes)
        list.append(CdnInfo{node.staticName, node.staticUrl, node.dynamicName, node.dynamicUrl});
    return list;
}

std::string LoginObject::prepareStaicCdnListForJs()
{
    // The pointer is read under the mutex: the engine thread replaces it.
    QMutexLocker locker(&m_controlMutex);
    ZOL_ENGINE_INFO(kLogFile) << "ZolEngine::LoginObject::prepareStaicCdnListForJs"
                              << "d->m_cdnListCtrl" << static_cast<const void*>(d->cdnListCtrl.data());
    if (!d->cdnListCtrl)
        return {};
    ZOL_ENGINE_INFO(kLogFile) << "ZolEngine::LoginObject::prepareStaicCdnListForJs"
                              << "d->m_cdnListCtrl" << d->cdnListCtrl.data();
    // cdnStaticUrl() takes nodeLock while the control mutex is held; keep that order, since a
    // selection reported from inside setCdnAddressList() takes them the same way. "main" comes
    // from the stored node, so it can be empty or date from the previous list while a new test is
    // running.
    const QJsonObject object{{QStringLiteral("main"), withoutScheme(cdnStaticUrl())},
                             {QStringLiteral("spare"), QJsonArray::fromStringList(d->cdnListCtrl->staticHosts())}};
    return QJsonDocument(object).toJson().toStdString();
}

void LoginObject::responseCdnAddress(std::shared_ptr<CDNAddress::Response> response)
{
    // A null reply leaves the previous control, its nodes and the test flag as they were.
    if (!response)
        return;
    const QString text = QString::fromStdString(response->GetAddressPort());
    // Cleared before the new test starts, so that a pass from the old list is not taken for a
    // result of the new one.
    d->cdnTestPassed.store(false, std::memory_order_release);
    ZOL_ENGINE_INFO(kLogFile) << "[CDN] test started"
                              << "server" << getCurrentServer().name;

    // The control reports from inside setCdnAddressList (always the live
    // broadcast list, the failure of an empty list); what this object emits
    // then waits until the mutex is released, so a receiver may read cdnList().
    QList<std::function<void()>> deferred;
    {
        QMutexLocker locker(&m_controlMutex);
        // Deleted under the mutex because cdnList() and prepareStaicCdnListForJs() use the control
        // from other threads while holding it. On the first reply the pointer is null and the
        // delete does nothing.
        delete d->cdnListCtrl.data();
        CdnListControl* const control = new CdnListControl(this);
        d->cdnListCtrl = control;

        // The connections must be in place before setCdnAddressList(), or the reports it makes
        // during the call would be lost.
        connect(control, &CdnListControl::cloudDiskSelected, this, &LoginObject::onCloudDiskSelected);
        connect(control, &CdnListControl::cloudDiskFailed, this, &LoginObject::onCloudDiskFailed);
        connect(control, &CdnListControl::livecastIpListChanged, this,
                [this](const QStringList& list) { emitWhenUnlocked([this, list]() { emit signalLivecastIpListChanged(list); }); });
        if (CoreEngine* const facade = engine())
            connect(control, &CdnListControl::signalHttpsError, facade, &CoreEngine::addHttpsErrorReason);
        connect(control, &CdnListControl::reserveCdnCreated, this, &LoginObject::onreserveCdnCreated);

        // Points at a local list, so it has to be reset before this function returns; otherwise a
        // later report would be appended to a destroyed list.
        d->deferredEmissions = &deferred;
        // Queued ahead of the control's own reports, so receivers get the start signal before a
        // success or failure, even when an empty list fails at once.
        emitWhenUnlocked([this]() { emit signalClouddiskStart(); });
        control->setCdnAddressList(text);
        d->deferredEmissions = nullptr;
    }
    // Runs in the order of queueing. The pointer is already null here, so a report raised by a
    // receiver is emitted immediately instead of growing the list being iterated.
    for (const std::function<void()>& emission : qAsConst(deferred))
        emission();
}

// The node and flag are updated at once, even during an address reply; just the signals may wait.
// The node is written first, and nodeLock is released before emitting because receivers may call
// the getters that lock it.
void LoginObject::onCloudDiskSelected(CdnNode node)
{
    {
        QWriteLocker lock(&d->nodeLock);
        d->currentNode = node;
    }
    d->cdnTestPassed.store(true, std::memory_order_release);
    ZOL_ENGINE_INFO(kLogFile) << "[CDN] test succeeded"
                              << "server" << getCurrentServer().name << "staticCdn" << node.staticName << "dynamicCdn"
                              << node.dynamicName;
    // The node is captured by value since the emission can outlive this call, whereas the user id
    // is read when the emission runs.
    emitWhenUnlocked([this, node]() {
        emit signalClouddiskOK();
        emit signalCdnUpdated();
        SentryUtils::setUidTelCdn(d->uid.load(std::memory_order_acquire), QString(), node.dynamicUrl);
    });
}

void LoginObject::onreserveCdnCreated(CdnNode node)
{
    QWriteLocker lock(&d->nodeLock);
    d->reserveNode = node;
}

// The chosen node is not cleared, so the address getters keep returning the last selected one
// after a failure.
void LoginObject::onCloudDiskFailed()
{
    d->cdnTestPassed.store(false, std::memory_order_release);
    // The pointer is written on this thread only: no lock needed to read it here.
    const bool sslError = d->cdnListCtrl && d->cdnListCtrl->isSslError();
    ZOL_ENGINE_WARNING(kLogFile) << "[CDN] test failed"
                                 << "server" << getCurrentServer().name << "sslError" << sslError;
    // sslError is captured as a value, so the deferred branch does not depend on the control still
    // being there.
    emitWhenUnlocked([this, sslError]() {
        emit signalCdnTestFailed();
        // An SSL failure is reported as final, without a server switch. Other failures ask the
        // access client to switch, and signalClouddiskError is not emitted for them here.
        if (sslError) {
            ZOL_ENGINE_INFO(kLogFile) << "[CDN] automatic server retry skipped due to SSL error";
            emit signalClouddiskError();
        } else if (const auto client = ZL::AccessClient::getInstance()) {
            ZOL_ENGINE_INFO(kLogFile) << "[CDN] requesting automatic server retry";
            client->switchServer("CDN test failed");
        }
    });
}

void LoginObject::onLivecastServerIpChanged(QStringList list)
{
    QWriteLocker lock(&d->nodeLock);
    d->livecastIps = list;
}

// Runs emission at once, or, while an address reply hands its text to the
// control under the control mutex, after that mutex is released.
void LoginObject::emitWhenUnlocked(std::function<void()> emission)
{
    // The pointer is set just while responseCdnAddress() feeds the control, so results of a test
    // that finishes later are emitted directly.
    if (d->deferredEmissions)
        d->deferredEmissions->append(std::move(emission));
    else
        emission();
}

void LoginObject::onSignalClouddiskOK()
{
    d->sslPassed.store(true, std::memory_order_release);
}

void LoginObject::onSignalClouddiskError()
{
    d->sslPassed.store(false, std::memory_order_release);
}

} // namespace ZolEngine
