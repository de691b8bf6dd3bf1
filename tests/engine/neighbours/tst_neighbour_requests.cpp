// Requests the neighbours send for the engine: read marks and deletions of
// system messages, and the device list. Runs with the real engine.

#include <QtTest>

#include "EngineTestMain.h"
#include "CoreEngine.h"
#include "QtLogCapture.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "sysmsgmanager.h"
#include "userdevicemanager.h"

using zol::serverproxy::SentRequest;
using zol::serverproxy::ServerProxy;

namespace {

// Emits the managers' and the engine's signals and checks the resulting requests in the server
// proxy's journal, which init() empties before each test. The system message manager works on its
// own thread, so the tests wait on the journal or use a blocking call as a barrier before they
// count. The device manager must not exist until the last test, which checks what creating it
// registers and sends. This helper turns a journal field back into ids, keeping their order.
QList<quint64> toIds(const QVariant& value)
{
    QList<quint64> ids;
    for (const QVariant& id : value.toList())
        ids.append(id.toULongLong());
    return ids;
}

} // namespace

class TestNeighbourRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void greyUpgradeReadMark_data();
    void greyUpgradeReadMark();
    void deleteChannelMsgs();
    void deviceListAtStartAndAfterReconnect();

private:
    SysMsgManager* m_manager = nullptr;
    quint64 m_uid = 0;
};

void TestNeighbourRequests::initTestCase()
{
    ZolEngine::CoreEngine* engine = ZolEngine::CoreEngine::instance();
    QVERIFY(engine);
    // Nobody signs in here, so the facade's user id is 0 throughout.
    m_uid = engine->uid();

    m_manager = SysMsgManager::instance();
    // The engine's init queues the manager's; wait until it has run through.
    QTRY_VERIFY(MessageProcessor::findCreator(SystemNoticeInform::kMessageId));
    // The creator can be found while the manager's init is still running. This empty call queues
    // behind it and returns once the manager's thread has reached it. It would deadlock if the
    // manager lived on the calling thread.
    QVERIFY(QMetaObject::invokeMethod(m_manager, []() {}, Qt::BlockingQueuedConnection));
}

void TestNeighbourRequests::cleanupTestCase()
{
    ZolEngine::CoreEngine::release();
}

void TestNeighbourRequests::init()
{
    // Requests sent during startup or by an earlier test would otherwise satisfy waitFor or raise
    // the counts.
    ServerProxy::instance().journal().clear();
}

void TestNeighbourRequests::greyUpgradeReadMark_data()
{
    QTest::addColumn<QList<quint64>>("ids");
    // The second id needs more than 32 bits, so narrowing on the way would show.
    QTest::newRow("two ids") << QList<quint64>{5, 900000000001ull};
    // An empty list of read marks still sends one request, unlike an empty list of deletions.
    QTest::newRow("no id") << QList<quint64>{};
}

void TestNeighbourRequests::greyUpgradeReadMark()
{
    QFETCH(QList<quint64>, ids);
    // Must be in place before the signal, since the manager's thread may log before the emit
    // returns.
    QtLogCapture log;

    emit m_manager->signalsSetGrayUpgradeMessageToRead(std::vector<quint64>(ids.begin(), ids.end()));

    const auto sent = ServerProxy::instance().journal().waitFor(QStringLiteral("SetSystemMessageAsRead"), 30000);
    QVERIFY(sent);
    QCOMPARE(sent->threadName, QStringLiteral("QThread-SysMsgManager"));
    QCOMPARE(sent->fields.value("uid").toULongLong(), m_uid);
    QCOMPARE(sent->fields.value("channelType").toUInt(), 7u);
    QCOMPARE(toIds(sent->fields.value("msgIds")), ids);
    QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("SetSystemMessageAsRead")), 1);

    // Read without a further wait, so this relies on the lines being logged before the request
    // reaches the journal.
    const QList<QtLogLine> lines = log.containing(QStringLiteral("setMessageToRead, type:"));
    // One line per id, none for an empty list. The size check also guards the indexing below.
    QCOMPARE(lines.size(), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        // The space after 7 keeps a type such as 70 from matching, and endsWith below rejects an
        // id with extra digits.
        QVERIFY2(lines[i].text.contains(QStringLiteral("type: 7 ")), qPrintable(lines[i].text));
        QVERIFY2(lines[i].text.endsWith(QStringLiteral(", msgId: %1").arg(ids[i])), qPrintable(lines[i].text));
        QCOMPARE(lines[i].threadName, QStringLiteral("QThread-SysMsgManager"));
    }
}

void TestNeighbourRequests::deleteChannelMsgs()
{
    // The empty list goes first and sends nothing; the second is sent alone.
    emit m_manager->signalsDeleteChannelMsgs({});
    emit m_manager->signalsDeleteChannelMsgs({{3, 11}, {2, 900000000012ull}});

    const auto sent = ServerProxy::instance().journal().waitFor(QStringLiteral("DeleteSystemMessage"), 30000);
    QVERIFY(sent);
    // Makes sure both signals have been handled before the count; a second request still on its
    // way would otherwise be missed.
    QVERIFY(QMetaObject::invokeMethod(m_manager, []() {}, Qt::BlockingQueuedConnection));
    QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("DeleteSystemMessage")), 1);
    QCOMPARE(sent->threadName, QStringLiteral("QThread-SysMsgManager"));
    QCOMPARE(sent->fields.value("uid").toULongLong(), m_uid);

    // The order and pairing of the input are kept: {3, 11} comes out first, as channelType 3 and
    // msgId 11.
    const QVariantList channels = sent->fields.value("channels").toList();
    QCOMPARE(channels.size(), 2);
    QCOMPARE(channels[0].toMap().value("channelType").toUInt(), 3u);
    QCOMPARE(channels[0].toMap().value("msgId").toULongLong(), 11ull);
    QCOMPARE(channels[1].toMap().value("channelType").toUInt(), 2u);
    QCOMPARE(channels[1].toMap().value("msgId").toULongLong(), 900000000012ull);
}

void TestNeighbourRequests::deviceListAtStartAndAfterReconnect()
{
    const unsigned int ownIds[] = {ClassroomStatus::Inform::kMessageId, ForceDeviceLogout::Response::kMessageId,
                                   LoginDeviceList::Response::kMessageId, UserLoginLogoutInform::kMessageId,
                                   SystemKickUserDeviceInform::kMessageId, GetDeviceTokenInfo::Response::kMessageId};
    // None may be registered yet, so that finding them after instance() shows that creating the
    // manager registered them.
    for (unsigned int id : ownIds)
        QVERIFY2(!MessageProcessor::findCreator(id), qPrintable(QString::number(id, 16)));

    UserDeviceManager& devices = UserDeviceManager::instance();
    // This manager lives on the calling thread, unlike the system message manager, and its first
    // request is expected without a wait.
    QCOMPARE(devices.thread(), QThread::currentThread());
    for (unsigned int id : ownIds)
        QVERIFY2(MessageProcessor::findCreator(id), qPrintable(QString::number(id, 16)));
    QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("LoginDeviceList")), 1);

    emit ZolEngine::CoreEngine::instance()->signalBasicReconnected();
    // The count includes the request made at creation, so one more after the reconnect gives 2.
    // The retry leaves time for a request that is sent later.
    QTRY_COMPARE(ServerProxy::instance().journal().count(QStringLiteral("LoginDeviceList")), 2);
}

ZOL_ENGINE_TEST_MAIN(TestNeighbourRequests)
#include "tst_neighbour_requests.moc"
