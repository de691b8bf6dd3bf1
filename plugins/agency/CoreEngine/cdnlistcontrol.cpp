/*
 * Finds a usable node by testing the listed nodes one after another, in sweeps that each have
 * their own timeout. setCdnAddressList() fills the list from the local site file or the server
 * reply and starts the first test. A failed test leads to the next node, and after the last node
 * to the next sweep; a successful one emits the chosen node and a reserve, and running out of
 * sweeps emits cloudDiskFailed(). Slots on these signals may delete the object, so members are
 * used after an emit only once a QPointer has shown it still exists.
 */
#include "cdnlistcontrol.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

#include "EngineLog.h"
#include "ZolBaseUtils.h"
#include "checkclouddisk.h"

namespace ZolEngine {

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/cdnlistcontrol";

// One entry per sweep: the number of entries is also the number of times the whole list is tried.
const QList<int> kDefaultTimeouts{12000, 24000};

// Kept for the process once known.
QString productDataFolder()
{
    static QMutex mutex;
    static QString folder;
    QMutexLocker lock(&mutex);
    // An empty answer is not kept, so the next call asks again. The lock covers the lookup because
    // the static text is shared by all threads.
    if (folder.isEmpty())
        folder = ZolBaseUtils::productDataFolder();
    return folder;
}

QString withoutTrailingSlash(QString url)
{
    // Removes a single slash; of two at the end, one stays.
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// Missing or mistyped members become empty texts, so this cannot fail: a list element that is not
// an object still gives a node, with empty addresses.
CdnNode readNode(const QJsonObject& object)
{
    const QJsonObject staticSite = object.value(QLatin1String("static")).toObject();
    const QJsonObject dynamicSite = object.value(QLatin1String("dynamic")).toObject();
    CdnNode node;
    node.staticName = staticSite.value(QLatin1String("name")).toString();
    node.staticUrl = withoutTrailingSlash(staticSite.value(QLatin1String("address")).toString());
    node.dynamicName = dynamicSite.value(QLatin1String("name")).toString();
    node.dynamicUrl = withoutTrailingSlash(dynamicSite.value(QLatin1String("address")).toString());
    return node;
}

// The user's own node from "ZolWebSite.json"; its names are its URLs.
bool readSiteFile(CdnNode* node)
{
    const QString path = productDataFolder() + QStringLiteral("/ZolWebSite.json");
    QFile file(path);
    // Having no such file is an ordinary case and is not logged. `node` is written only once the
    // content has parsed as an object.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *node = readNode(document.object());
    node->staticName = node->staticUrl;
    node->dynamicName = node->dynamicUrl;
    ZOL_ENGINE_INFO(kLogFile) << "local site file used:" << path;
    return true;
}

} // namespace

CdnListControl::CdnListControl(QObject* parent) : QObject(parent), m_timeouts(kDefaultTimeouts) {}

CdnListControl::~CdnListControl()
{
    // The node tests go first, while this object is whole: none reports.
    const auto tests = findChildren<CheckClouddisk*>(QString(), Qt::FindDirectChildrenOnly);
    for (CheckClouddisk* test : tests) {
        // Disconnected first, so that nothing a test emits while being deleted reaches the slots
        // of an object under destruction.
        test->disconnect(this);
        delete test;
    }
    testingItemSet.clear();
}

void CdnListControl::setCdnAddressList(const QString& text)
{
    m_nodes.clear();
    QStringList livecast;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error == QJsonParseError::NoError) {
        const QJsonObject reply = document.object();
        CdnNode local;
        // A local node takes the place of the server's "www" list, while the livecast addresses
        // still come from the reply. The site file is consulted only if the reply is valid JSON.
        if (readSiteFile(&local))
            m_nodes.append(local);
        if (m_nodes.isEmpty()) {
            const QJsonArray list =
                reply.value(QLatin1String("www")).toObject().value(QLatin1String("value")).toArray();
            for (const QJsonValue& element : list)
                m_nodes.append(readNode(element.toObject()));
        }
        const QJsonArray servers = reply.value(QLatin1String("livecast")).toArray();
        for (const QJsonValue& element : servers)
            livecast.append(element.toObject().value(QLatin1String("server_ip")).toString());
    } else {
        ZOL_ENGINE_WARNING(kLogFile) << "cdn address reply is not JSON:" << parseError.errorString();
    }

    QPointer<CdnListControl> self(this);
    // Emitted for every reply, with an empty list if it was unusable, and before any node is
    // tested.
    emit livecastIpListChanged(livecast);
    if (!self)
        return;
    if (m_nodes.isEmpty()) {
        emit cloudDiskFailed();
        return;
    }
    // The result needs no check: setTimeouts() replaces an empty list with the defaults, so sweep
    // 0 exists.
    setSweep(0);
    testingAddress(0);
}

void CdnListControl::testingAddress(int index)
{
    // A test that fails inside start() gets here while the loop below is running. Its request is
    // only noted, and the loop picks it up once testNode() has returned.
    if (m_inTestingAddress) {
        m_nextIndex = index;
        return;
    }
    // A loop instead of recursion: a long list of nodes that fail at once
    // must not exhaust the stack.
    QPointer<CdnListControl> self(this);
    m_inTestingAddress = true;
    int next = index;
    bool more = true;
    while (more) {
        // -1 means that no further node was asked for. The loop then ends, and a test that reports
        // later starts a new one from its slot.
        m_nextIndex = -1;
        testNode(next);
        if (!self)
            return;
        more = m_nextIndex >= 0;
        next = m_nextIndex;
    }
    m_inTestingAddress = false;
}

void CdnListControl::testNode(int index)
{
    // Set before the test starts, because a report from inside start() already reads it to find
    // the next node.
    m_currentIndex = index;
    if (index < 0)
        return;
    if (index < m_nodes.size()) {
        auto* test = new CheckClouddisk(this);
        connect(test, &CheckClouddisk::ok, this, &CdnListControl::onItemTestingOk);
        connect(test, &CheckClouddisk::error, this, &CdnListControl::onItemTestingError);
        // Registered before start(), since a report from a test that is not in the set is ignored.
        // After start() no member is touched, as a slot may have deleted this object.
        testingItemSet.insert(test);
        test->start(m_nodes.at(index), m_timeouts.value(m_sweep));
        return;
    }
    // With 3 nodes and 2 timeouts, index 3 in sweep 0 begins sweep 1 at node 0; index 3 in sweep 1
    // makes setSweep(2) return false, and the search fails after 6 tests. testingAddress(0) does
    // not recurse here, it only notes the index for the running loop.
    if (setSweep(m_sweep + 1))
        testingAddress(0);
    else
        emit cloudDiskFailed();
}

bool CdnListControl::setSweep(int sweep)
{
    m_sweep = sweep;
    return sweep < m_timeouts.size();
}

QVector<CdnNode> CdnListControl::nodeList() const
{
    return m_nodes;
}

QStringList CdnListControl::staticHosts() const
{
    QStringList hosts;
    for (const CdnNode& node : m_nodes) {
        if (node.staticUrl.isEmpty())
            continue;
        // Only the scheme is cut off; a port or a path stays in the text.
        QString host = node.staticUrl;
        host.remove(QStringLiteral("https://"), Qt::CaseSensitive);
        host.remove(QStringLiteral("http://"), Qt::CaseSensitive);
        hosts.append(host);
    }
    return hosts;
}

bool CdnListControl::isSslError() const
{
    return m_sslError;
}

void CdnListControl::setTimeouts(const QList<int>& timeouts)
{
    m_timeouts = timeouts.isEmpty() ? kDefaultTimeouts : timeouts;
}

// The reserve is the node after the chosen one, unless that is the last. With 4 nodes, choosing
// node 1 gives node 2 as reserve (2 < 3), while choosing node 2 makes it its own reserve (3 < 3 is
// false).
void CdnListControl::onItemTestingOk(CdnNode node)
{
    m_sslError = false;
    auto* test = qobject_cast<CheckClouddisk*>(sender());
    const CdnNode tested = test ? test->node() : node;
    ZOL_ENGINE_INFO(kLogFile) << "ZolEngine::CdnListControl::onItemTestingOk" << tested.staticName << tested.staticUrl;
    // deleteLater() instead of delete, because the test is still inside its own signal.
    if (test)
        test->deleteLater();
    if (!test || !testingItemSet.remove(test))
        return; // a second report
    QPointer<CdnListControl> self(this);
    emit cloudDiskSelected(node);
    if (!self)
        return;
    // The last node never becomes the reserve.
    if (m_currentIndex + 1 < m_nodes.size() - 1)
        emit reserveCdnCreated(m_nodes.at(m_currentIndex + 1));
    else
        emit reserveCdnCreated(node);
}

void CdnListControl::onItemTestingError(QString host, int errorCode, QString errorString)
{
    // Once set, the flag survives later errors of other kinds until a test succeeds. The integer
    // division accepts codes from 600 to 699.
    if (!m_sslError)
        m_sslError = errorCode / 100 == 6;
    auto* test = qobject_cast<CheckClouddisk*>(sender());
    const CdnNode tested = test ? test->node() : CdnNode();
    ZOL_ENGINE_WARNING(kLogFile) << "ZolEngine::CdnListControl::onItemTestingError" << errorCode << errorString
                                 << tested.staticName << tested.staticUrl;
    if (host.startsWith(QLatin1String("https://"), Qt::CaseSensitive)) {
        // The signal may delete this object and, with it, the child test, so `test` too is used
        // only after the check.
        QPointer<CdnListControl> self(this);
        emit signalHttpsError(host, errorCode);
        if (!self)
            return;
    }
    if (test)
        test->deleteLater();
    if (!test || !testingItemSet.remove(test))
        return; // a second report
    // Inside the loop this only notes the next index; from a later report it starts the loop
    // again. An index past the end makes testNode() move on to the next sweep.
    testingAddress(m_currentIndex + 1);
}

} // namespace ZolEngine
