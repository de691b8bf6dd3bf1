// The engine's whole life in one process: creation from several threads, its
// thread, start-up, subscriptions and connections, shut-down.

#include <QMetaMethod>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "EngineTestMain.h"
#include "AvatarManager.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "SecretGuard.h"
#include "ServerProxy/Configuration.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "ServerProxyQt/ListenerSupport.h"
#include "ServerProxyQt/QtVariant.h"
#include "ZolNetworkConfig.h"
#include "ZolSettings.h"
#include "loginobject.h"
#include "serverlistcontrol.h"
#include "sysmsgmanager.h"

using namespace enginetest;
using ZolEngine::CoreEngine;
using zol::serverproxy::ServerProxy;

namespace {

// Follows one CoreEngine from creation through start-up and message handling to release, and
// checks each stage by its log lines, subscription counts, threads and order of destruction. The
// test slots run in the order of their declaration and build on each other: the engine made by the
// concurrent callers is kept in m_engine until the release test, and the tests after that check
// what still works without it. The log capture starts before the engine exists, because the
// constructor's lines are examined later. Messages enter through ServerProxy and are handled on
// other threads, so the tests synchronise before they read results.
struct HandlerRow
{
    const char* handler;
    // A function pointer, because the message type is a template argument and cannot be stored in
    // a table; each row points to the instance of deliverWithCode for its own type.
    bool (*deliver)(unsigned int code);
};

// The member-form subscriptions whose handlers report a failed reply.
// Handlers that report a failed reply in the log; those that stop silently on a
// failure (profile, upgrade push, class time) are followed through their signals
// in their own suites.
const HandlerRow kFaultHandlers[] = {
    {"onGetLoginInfo", &deliverWithCode<GetUserLogonInfo::Response>},
    {"onUserAvatarURLSyncInform", &deliverWithCode<UserAvatarURLSyncInform>},
    {"onGetUpgradeInfo", &deliverWithCode<GetUpgradeInfo::Response>},
    {"onSchoolStatusChanged", &deliverWithCode<SchoolStatusChanged>},
    {"onSchoolInfoChangedInform", &deliverWithCode<SchoolInfoChangedInform>},
    {"onGetSchoolInfo", &deliverWithCode<GetSchoolInfo::Response>},
};

// One message type with the number of subscriptions it must have once the engine has started.
struct SubscriptionRow
{
    // Used only in the failure text, to show which row did not match.
    const char* type;
    std::size_t (*entries)();
    std::size_t expected; // the engine's entry, plus the login object's for two types
    // 0 skips the search for a creator, as in the row of ZL::AccessDisconnected.
    unsigned int messageId;
};

// The counts are exact. A subscription made twice fails its row, and so does any new subscriber
// elsewhere in the process to one of these types; the expected number then has to follow.
const SubscriptionRow kSubscriptions[] = {
    {"SetUserGeneralInfo::Response", &Callbackers::entryCount<SetUserGeneralInfo::Response>, 1,
     SetUserGeneralInfo::Response::kMessageId},
    {"GetUserLogonInfo::Response", &Callbackers::entryCount<GetUserLogonInfo::Response>, 1,
     GetUserLogonInfo::Response::kMessageId},
    {"UserLoginInfoChangedInform", &Callbackers::entryCount<UserLoginInfoChangedInform>, 1,
     UserLoginInfoChangedInform::kMessageId},
    {"UserAvatarURLSyncInform", &Callbackers::entryCount<UserAvatarURLSyncInform>, 1,
     UserAvatarURLSyncInform::kMessageId},
    {"UserGeneralInfoSyncInform", &Callbackers::entryCount<UserGeneralInfoSyncInform>, 1,
     UserGeneralInfoSyncInform::kMessageId},
    {"SetUserPrivacyCfg::Response", &Callbackers::entryCount<SetUserPrivacyCfg::Response>, 1,
     SetUserPrivacyCfg::Response::kMessageId},
    {"UserInfoCfgSyncInform", &Callbackers::entryCount<UserInfoCfgSyncInform>, 1, UserInfoCfgSyncInform::kMessageId},
    {"GetUserDataInfoNew::Response", &Callbackers::entryCount<GetUserDataInfoNew::Response>, 1,
     GetUserDataInfoNew::Response::kMessageId},
    {"GetUpgradeInfo::Response", &Callbackers::entryCount<GetUpgradeInfo::Response>, 1,
     GetUpgradeInfo::Response::kMessageId},
    {"UpgradeInfoUpdatedInform", &Callbackers::entryCount<UpgradeInfoUpdatedInform>, 2,
     UpgradeInfoUpdatedInform::kMessageId},
    {"SchoolStatusChanged", &Callbackers::entryCount<SchoolStatusChanged>, 1, SchoolStatusChanged::kMessageId},
    {"SchoolInfoChangedInform", &Callbackers::entryCount<SchoolInfoChangedInform>, 1,
     SchoolInfoChangedInform::kMessageId},
    {"GetSchoolInfo::Response", &Callbackers::entryCount<GetSchoolInfo::Response>, 1,
     GetSchoolInfo::Response::kMessageId},
    {"GetClassTimeStatistics::Response", &Callbackers::entryCount<GetClassTimeStatistics::Response>, 1,
     GetClassTimeStatistics::Response::kMessageId},
    {"LBGateway::Response", &Callbackers::entryCount<LBGateway::Response>, 2, LBGateway::Response::kMessageId},
    {"ZL::AccessDisconnected", &Callbackers::entryCount<ZL::AccessDisconnected>, 1, 0},
    {"KickUserDeviceInform", &Callbackers::entryCount<KickUserDeviceInform>, 1, KickUserDeviceInform::kMessageId},
};

// An empty part counts every line of the file, since each string contains the empty one. Qt fills
// in the file name only in builds with message log context; without it nothing would be found
// here.
int countLines(const QString& file, const QString& part)
{
    return CapturedLog::from(file, part).size();
}

} // namespace

// Slots must not be reordered or run singly without thought: most of them need the engine created
// by concurrentFirstCallsCreateOneEngine(), and some rely on values left by the slot before.
class TestEngineLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void releaseBeforeAnyInstanceDoesNothing();
    void concurrentFirstCallsCreateOneEngine();
    void engineLivesOnItsOwnThread();
    void implementationSlotsInOrder();
    void constructionLogsInOrder();
    void initRunsOnceAndStartsTheServices();
    void initCalledAgainDoesNothingMore();
    void subscriptionsAndCreators();
    void replyReachesItsHandlerOnTheEngineThread_data();
    void replyReachesItsHandlerOnTheEngineThread();
    void boundSubscriptionsRunTheirSlot();
    void loginObjectSignalsReachTheEngine();
    void managerSignalsReachTheEngine();
    void releaseEndsDeliveryAndDeletesInOrder();
    void instanceAfterReleaseIsNull();
    void providersAfterReleaseGiveNothing();
    void proxyConfigurationAfterRelease();

private:
    // Null until the concurrent first calls have returned, and null again after the release test.
    CoreEngine* m_engine = nullptr;
    // Outlives the thread it points to: after release() it serves only for comparison with the
    // thread pointers in captured lines and must not be dereferenced.
    QThread* m_engineThread = nullptr;
};

void TestEngineLifecycle::initTestCase()
{
    CapturedLog::install();
    // Must precede the engine's creation, because the access client is later expected to have been
    // started with this version.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3.4"));
    QVERIFY(ServerProxy::instance().thread());
}

void TestEngineLifecycle::releaseBeforeAnyInstanceDoesNothing()
{
    // Runs before the first instance(). The next test still has to get an engine, so a release
    // without an engine must not count as the final one, after which instance() returns null.
    CoreEngine::release();
    CoreEngine::release();
    QCOMPARE(countLines(kImplFile, QString()), 0);
    QCOMPARE(countLines(kFacadeFile, QStringLiteral("instance has destroyed")), 0);
}

void TestEngineLifecycle::concurrentFirstCallsCreateOneEngine()
{
    constexpr int kCallers = 8;
    // The two atomics form a starting gate: each caller reports ready and then spins until go is
    // set. Without it the first thread could finish instance() before the last one has started,
    // and the calls would not compete.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // Has its full size from the start, and each thread writes only its own element, so no lock is
    // needed. The elements are read after wait() has returned for all callers.
    std::vector<CoreEngine*> engines(kCallers, nullptr);
    std::vector<QThread*> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.push_back(QThread::create([&, i] {
            ready.fetch_add(1);
            while (!go.load())
                QThread::yieldCurrentThread();
            engines[size_t(i)] = CoreEngine::instance();
        }));
        callers.back()->start();
    }
    QTRY_COMPARE(ready.load(), kCallers);
    go = true;
    for (QThread* caller : callers) {
        QVERIFY(caller->wait(60000));
        delete caller;
    }

    m_engine = engines.front();
    QVERIFY(m_engine);
    for (CoreEngine* engine : engines)
        QCOMPARE(engine, m_engine);
    QCOMPARE(CoreEngine::instance(), m_engine);
    // One construction: the constructor's first line appears once.
    const QList<CapturedLine> zeros = CapturedLog::from(kImplFile);
    // Equal pointers alone would not exclude a second engine that was built and thrown away. The
    // constructor logs "0" first, so the number of such lines is the number of constructions.
    int constructions = 0;
    for (const CapturedLine& line : zeros)
        constructions += line.message == QLatin1String("0") ? 1 : 0;
    QCOMPARE(constructions, 1);
}

void TestEngineLifecycle::engineLivesOnItsOwnThread()
{
    QVERIFY(m_engine);
    m_engineThread = m_engine->thread();
    QVERIFY(m_engineThread);
    QCOMPARE(m_engineThread->objectName(), QStringLiteral("QThread-CoreEngineImpl"));
    QVERIFY(m_engineThread->isRunning());
    // The value QThread reports when no priority was given at its start.
    QCOMPARE(m_engineThread->priority(), QThread::InheritPriority);
    QVERIFY(m_engineThread != QThread::currentThread());
    // QObject::moveToThread() refuses an object that has a parent, so the engine can live on its
    // own thread only without one.
    QVERIFY(m_engine->parent() == nullptr);

    ZolEngine::LoginObject* const login = m_engine->loginObject();
    QVERIFY(login);
    // Parent and child must share a thread in Qt; as a child, the login object moves along with
    // the engine.
    QCOMPARE(login->parent(), m_engine);
    QCOMPARE(login->thread(), m_engineThread);
    QCOMPARE(m_engine->loginObject(), login);
}

void TestEngineLifecycle::implementationSlotsInOrder()
{
    struct SlotRow
    {
        const char* signature;
        QMetaMethod::Access access;
        const char* returnType;
    };
    const QMetaMethod::Access pub = QMetaMethod::Public;
    const QMetaMethod::Access priv = QMetaMethod::Private;
    // Rows are compared by position, so the order is part of the check: a slot added, moved or
    // renamed in the implementation needs the same change here.
    const SlotRow expected[] = {
        {"init()", pub, "void"},
        {"setUid(qulonglong)", pub, "void"},
        {"setUserName(QString)", pub, "void"},
        {"setTelephone(QString)", pub, "void"},
        {"setUserAvatar(QString)", pub, "void"},
        {"setCloudDiskID(qulonglong)", pub, "void"},
        {"setAppSecret(QString)", pub, "void"},
        {"addHttpsErrorReason(QString,int)", pub, "void"},
        {"getTodoRedDotCount()", pub, "int"},
        {"onLivecastServerIpListChanged(QStringList)", priv, "void"},
        {"onUserInfoSet(std::shared_ptr<SetUserGeneralInfo::Response>)", priv, "void"},
        {"onGetLoginInfo(std::shared_ptr<GetUserLogonInfo::Response>)", priv, "void"},
        {"onUserAvatarChanged(std::vector<quint64>)", priv, "void"},
        {"onUserAvatarURLSyncInform(std::shared_ptr<UserAvatarURLSyncInform>)", priv, "void"},
        {"onUserGeneralInfoSyncInform(std::shared_ptr<UserGeneralInfoSyncInform>)", priv, "void"},
        {"onSetUserPrivacyCfg(std::shared_ptr<SetUserPrivacyCfg::Response>)", priv, "void"},
        {"onUserInfoCfgSyncInform(std::shared_ptr<UserInfoCfgSyncInform>)", priv, "void"},
        {"onGetUserDataInfoNew(std::shared_ptr<GetUserDataInfoNew::Response>)", priv, "void"},
        {"onFinishLogin()", priv, "void"},
        {"onKickout()", priv, "void"},
        {"requestGetLoginInfo()", priv, "int"},
        {"requestUserIdentity()", priv, "void"},
        {"onBasicBreakdown()", priv, "void"},
        {"onIpReady(std::shared_ptr<LBGateway::Response>)", priv, "void"},
    };
    const QMetaObject* const meta = m_engine->metaObject();
    QCOMPARE(QByteArray(meta->className()), QByteArray("ZolEngine::CoreEngineImpl"));
    QCOMPARE(meta->superClass(), &CoreEngine::staticMetaObject);
    // The slots come first, in this order; anything after them is a plain
    // invokable method (never a further slot or signal).
    QVERIFY(meta->methodCount() - meta->methodOffset() >= int(std::size(expected)));
    for (int i = meta->methodOffset() + int(std::size(expected)); i < meta->methodCount(); ++i)
        QCOMPARE(meta->method(i).methodType(), QMetaMethod::Method);
    // methodOffset() skips the methods inherited from the facade, so row 0, init(), is compared
    // with the first method of the implementation class. moc lists signals before slots; a signal
    // added to that class would shift every row.
    for (int i = 0; i < int(std::size(expected)); ++i) {
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        // moc stores normalised signatures, without spare spaces or const references; normalising
        // the table's text as well lets it be written in the usual way.
        QCOMPARE(method.methodSignature(), QMetaObject::normalizedSignature(expected[i].signature));
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), expected[i].access);
        QCOMPARE(QByteArray(method.typeName()), QByteArray(expected[i].returnType));
    }
}

void TestEngineLifecycle::constructionLogsInOrder()
{
    const QList<CapturedLine> lines = CapturedLog::from(kImplFile);
    // Guards the at() calls below. More lines may follow the first four, since later steps log
    // from the same source file.
    QVERIFY(lines.size() >= 4);
    QCOMPARE(lines.at(0).message, QStringLiteral("0"));
    QCOMPARE(lines.at(1).message, QStringLiteral("1"));
    // The number of the measured time varies, so only the form is fixed, with "elipsed" spelled as
    // it is logged. The line stands between "1" and "2", so the proxy is set up inside the
    // constructor.
    QVERIFY2(QRegularExpression(QStringLiteral("^initZOLServerProxy elipsed: \\d+$")).match(lines.at(2).message).hasMatch(),
             qPrintable(lines.at(2).message));
    QCOMPARE(lines.at(3).message, QStringLiteral("2"));
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(lines.at(i).type, QtInfoMsg);
        QVERIFY(lines.at(i).function.contains(QLatin1String("CoreEngineImpl::CoreEngineImpl")));
        // The constructor ran on the caller's thread, not the engine's.
        QVERIFY(lines.at(i).thread != m_engineThread);
    }
}

void TestEngineLifecycle::initRunsOnceAndStartsTheServices()
{
    QVERIFY(waitForInit());
    // init queued SysMsgManager::init exactly once, which subscribes there.
    QTRY_COMPARE(Callbackers::entryCount<GetLatestSystemMessage::Response>(), std::size_t(1));
    QVERIFY(syncEngine(m_engine));
    // An empty blocking call returns only after everything queued earlier on the manager's thread
    // has run. A second queued init would therefore have subscribed by now, and the count below
    // would show 2.
    QVERIFY(QMetaObject::invokeMethod(SysMsgManager::instance(), [] {}, Qt::BlockingQueuedConnection));
    QCOMPARE(Callbackers::entryCount<GetLatestSystemMessage::Response>(), std::size_t(1));
    QCOMPARE(SysMsgManager::instance()->thread()->objectName(), QStringLiteral("QThread-SysMsgManager"));
    QCOMPARE(QString::fromStdString(ZL::AccessClient::getInstance()->startVersion()), QStringLiteral("1.2.3.4"));
}

// A client may call either init itself, on any thread: nothing is
// subscribed or connected twice, so a push is handled once.
void TestEngineLifecycle::initCalledAgainDoesNothingMore()
{
    SysMsgManager* const manager = SysMsgManager::instance();
    // init is called in both ways, on the object's own thread and, in the next line, directly from
    // the test's thread; neither may subscribe again.
    QVERIFY(QMetaObject::invokeMethod(m_engine, "init", Qt::BlockingQueuedConnection));
    m_engine->init();
    QVERIFY(QMetaObject::invokeMethod(manager, "init", Qt::BlockingQueuedConnection));
    manager->init();
    // Two rounds, since a call run in the first may itself have queued another on the engine's
    // thread.
    QVERIFY(syncEngine(m_engine, 2));
    QVERIFY(QMetaObject::invokeMethod(manager, [] {}, Qt::BlockingQueuedConnection));
    QCOMPARE(Callbackers::entryCount<GetLatestSystemMessage::Response>(), std::size_t(1));
    QCOMPARE(Callbackers::entryCount<SystemMsgInform>(), std::size_t(1));

    std::atomic<int> informs{0};
    // Without a context object the lambda runs directly on the thread that emits, so the counter
    // is atomic.
    const QMetaObject::Connection counting = QObject::connect(
        manager, &SysMsgManager::signalsSysMsgInform, [&informs](int channel) { informs += channel == 2 ? 1 : 0; });
    SystemMsgInform push;
    push.channelType = 2;
    push.msg.msgId = 41;
    push.msg.msgCmd = 1;
    QVERIFY(ServerProxy::instance().deliver(push));
    // Two steps are needed: flush() lets the proxy dispatch the push, and the empty call then
    // waits for the manager's thread to handle it.
    QVERIFY(ServerProxy::instance().flush());
    QVERIFY(QMetaObject::invokeMethod(manager, [] {}, Qt::BlockingQueuedConnection));
    // The lambda refers to a local variable, so the connection must end before this function
    // returns.
    QObject::disconnect(counting);
    QCOMPARE(informs.load(), 1);

    // One read mark, one request.
    emit manager->signalsSetToReadChannelMsgs(2, std::vector<quint64>{977});
    QVERIFY(QMetaObject::invokeMethod(manager, [] {}, Qt::BlockingQueuedConnection));
    // The journal is not cleared in this test. The message id 977 picks out the request caused
    // here, and a connection made twice would have sent it twice.
    int marks = 0;
    for (const auto& request : ServerProxy::instance().journal().requests(QStringLiteral("SetSystemMessageAsRead")))
        marks += request.fields.value(QStringLiteral("msgIds")).toList() == QVariantList{quint64(977)} ? 1 : 0;
    QCOMPARE(marks, 1);
}

void TestEngineLifecycle::subscriptionsAndCreators()
{
    for (const SubscriptionRow& row : kSubscriptions) {
        QVERIFY2(row.entries() == row.expected,
                 qPrintable(QStringLiteral("%1: %2 entries").arg(QLatin1String(row.type)).arg(row.entries())));
        if (row.messageId != 0)
            QVERIFY2(MessageProcessor::findCreator(row.messageId), row.type);
    }
}

void TestEngineLifecycle::replyReachesItsHandlerOnTheEngineThread_data()
{
    QTest::addColumn<int>("row");
    // The data column carries only an index, because QFETCH needs a type known to the meta type
    // system. The handler's name becomes the row name, so a failure names the handler.
    for (int i = 0; i < int(std::size(kFaultHandlers)); ++i)
        QTest::newRow(kFaultHandlers[i].handler) << i;
}

void TestEngineLifecycle::replyReachesItsHandlerOnTheEngineThread()
{
    QFETCH(int, row);
    const HandlerRow& handler = kFaultHandlers[row];
    // Each row has its own code, 700 to 705 for the six handlers, so a line logged for one row is
    // never counted for another.
    const unsigned int code = 700u + unsigned(row);
    // Handlers report a failed reply as a fault or, where they stop, an error.
    const QString fault = QStringLiteral("response fault: %1").arg(code);
    const QString error = QStringLiteral("response error: %1").arg(code);
    QVERIFY(handler.deliver(code));
    // The sum is 1 when the handler has logged one of the two forms once. Two lines, in whichever
    // form, would mean that the reply was handled or reported twice.
    QTRY_COMPARE(countLines(kImplFile, fault) + countLines(kImplFile, error), 1);
    const QString text = countLines(kImplFile, fault) ? fault : error;
    const CapturedLine line = CapturedLog::from(kImplFile, text).first();
    QCOMPARE(line.type, QtWarningMsg);
    QCOMPARE(line.message, text);
    // The opening bracket ends the name, so a handler whose name merely begins the same way does
    // not match.
    QVERIFY2(line.function.contains(QStringLiteral("CoreEngineImpl::%1(").arg(QLatin1String(handler.handler))),
             qPrintable(line.function));
    QCOMPARE(line.thread, m_engineThread);
    // A reply with code 0 is not reported.
    QVERIFY(handler.deliver(0));
    // Without this wait, finding no line would prove nothing, as the handler might not have run
    // yet.
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(countLines(kImplFile, QStringLiteral("response fault: 0")), 0);
}

void TestEngineLifecycle::boundSubscriptionsRunTheirSlot()
{
    // The user's login information changed: the login information is requested.
    ServerProxy::instance().journal().clear();
    UserLoginInfoChangedInform changed;
    changed.infoType = 2;
    QVERIFY(ServerProxy::instance().deliver(changed));
    QVERIFY(syncEngine(m_engine));
    const QList<zol::serverproxy::SentRequest> requests = ServerProxy::instance().journal().requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().name, QStringLiteral("GetUserLogonInfo"));
    // The journal notes the sending thread. This shows that the request came from the slot on the
    // engine's thread and not from the proxy's thread that delivered the message.
    QCOMPARE(requests.first().threadName, QStringLiteral("QThread-CoreEngineImpl"));

    // Kicked out, once per message.
    std::atomic<int> kickouts{0};
    const QMetaObject::Connection connection =
        connect(m_engine, &CoreEngine::signalKickout, [&kickouts] { kickouts.fetch_add(1); });
    QVERIFY(!m_engine->isKickedOut());
    QVERIFY(deliverWithCode<KickUserDeviceInform>(0));
    // Code 5 counts like code 0: a kick-out takes effect whatever response code it carries.
    QVERIFY(deliverWithCode<KickUserDeviceInform>(5));
    QVERIFY(syncEngine(m_engine));
    disconnect(connection);
    QCOMPARE(kickouts.load(), 2);
    QVERIFY(m_engine->isKickedOut());
    const QList<CapturedLine> kicks = CapturedLog::from(kImplFile, QStringLiteral("ZolEngine::CoreEngineImpl::onKickout"));
    QCOMPARE(kicks.size(), 2);
    QCOMPARE(kicks.first().thread, m_engineThread);

    // The access connection dropped.
    QVERIFY(!m_engine->isBasicBreakdown());
    // Goes through raise() as a shared object and not through deliver(); it is the type without a
    // message id in the subscription table.
    QVERIFY(ServerProxy::instance().raise(std::make_shared<ZL::AccessDisconnected>()));
    QVERIFY(syncEngine(m_engine));
    QVERIFY(m_engine->isBasicBreakdown());
    m_engine->clearBasicBreakdown();
    QVERIFY(!m_engine->isBasicBreakdown());

    // The gateway's view of the client's address.
    LBGateway::Response gateway;
    gateway.gatewayAddress = IPAddress(0x0A010203);
    QVERIFY(ServerProxy::instance().deliver(gateway));
    QVERIFY(syncEngine(m_engine));
    QCOMPARE(m_engine->clientIp(), QStringLiteral("10.1.2.3"));
    const QList<CapturedLine> tracked = CapturedLog::containing(QStringLiteral("track updateIp 10.1.2.3"));
    // The gateway reply has two subscriptions in the table above, but the address must be tracked
    // only once, on the engine's thread.
    QCOMPARE(tracked.size(), 1);
    QCOMPARE(tracked.first().thread, m_engineThread);
}

void TestEngineLifecycle::loginObjectSignalsReachTheEngine()
{
    ZolEngine::LoginObject* const login = m_engine->loginObject();
    QMutex mutex;
    QList<QVariantList> seen; // guarded by mutex: signal name, arguments, thread
    // Puts the signal's name first and the receiving thread last, so one comparison covers
    // arguments, order and thread. The thread is stored as a void pointer to make it comparable
    // inside a QVariant.
    auto record = [&](const char* name, QVariantList arguments) {
        QMutexLocker locker(&mutex);
        arguments.prepend(QString::fromLatin1(name));
        arguments.append(QVariant::fromValue(static_cast<void*>(QThread::currentThread())));
        seen.append(arguments);
    };
    QList<QMetaObject::Connection> connections;
    connections << connect(m_engine, &CoreEngine::signalServerInMaintenance,
                           [&](const QString& hint, bool first) { record("maintenance", {hint, first}); });
    connections << connect(m_engine, &CoreEngine::signalLoginErrorWhenReconnect,
                           [&] { record("reconnectError", {}); });
    connections << connect(m_engine, &CoreEngine::signalUidChanged,
                           [&](qulonglong uid) { record("uid", {uid}); });

    // Emitted from the test's thread, while the expected list demands arrival on the engine's
    // thread, in the order of emission.
    emit login->signalServerInMaintenance(QStringLiteral("closed for works"), true);
    emit login->signalLoginErrorWhenReconnect();
    emit login->signalUidChanged(42);
    emit login->signalTelephoneChanged(QStringLiteral("13800001234"));
    emit login->signalLivecastIpListChanged({QStringLiteral("1.1.1.1"), QStringLiteral("2.2.2.2")});
    // Cleared right before the sign-in signal, so that GetUserLogonInfo requests from earlier
    // tests do not enter the count of 1 below.
    ServerProxy::instance().journal().clear();
    emit login->signalLoginOK();
    // Only after this wait, and with the connections cut, can seen be read below without its
    // mutex.
    QVERIFY(syncEngine(m_engine));
    for (const QMetaObject::Connection& connection : qAsConst(connections))
        disconnect(connection);

    void* const engineThread = static_cast<void*>(m_engineThread);
    // signalLoginErrorWhenReconnect has no arguments, so its entry holds only the name and the
    // thread.
    const QList<QVariantList> expected = {
        {QStringLiteral("maintenance"), QStringLiteral("closed for works"), true, QVariant::fromValue(engineThread)},
        {QStringLiteral("reconnectError"), QVariant::fromValue(engineThread)},
        {QStringLiteral("uid"), qulonglong(42), QVariant::fromValue(engineThread)},
    };
    QCOMPARE(seen, expected);
    QCOMPARE(m_engine->telephone(), QStringLiteral("13800001234"));
    QCOMPARE(m_engine->livecastServerIps(), QStringList({QStringLiteral("1.1.1.1"), QStringLiteral("2.2.2.2")}));
    // Nobody signed in: the stored id stays hidden.
    QCOMPARE(m_engine->uid(), quint64(0));
    // Sign-in finished: the login information is asked for, the reason logged.
    QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("GetUserLogonInfo")), 1);
    QCOMPARE(countLines(kImplFile, QStringLiteral("reason: 0")), 1);

    // The application secret of a login reply is stored, and never logged.
    zol::test::SecretGuard guard({QStringLiteral("lifecycle-secret")});
    emit login->signalAppSecretChanged(QStringLiteral("lifecycle-secret"));
    QVERIFY(syncEngine(m_engine));
    // The capture keeps the lines of the whole run, so the check is on the increase. With nobody
    // signed in, getAppSecret() logs this line only if a secret is stored, which shows that the
    // signal has arrived.
    const int unexpected = countLines(kImplFile, QStringLiteral("User is not logged in but appSecret is not empty"));
    m_engine->getAppSecret();
    QCOMPARE(countLines(kImplFile, QStringLiteral("User is not logged in but appSecret is not empty")),
             unexpected + 1);
    // Takes the test secret out of the engine again, so the tests that follow start without one.
    m_engine->setAppSecret(QString());
    ZOL_VERIFY_NO_SECRET_IN_LOG(guard);
}

void TestEngineLifecycle::managerSignalsReachTheEngine()
{
    std::atomic<int> avatars{0};
    std::atomic<int> syncs{0};
    std::atomic<QThread*> syncThread{nullptr};
    const QMetaObject::Connection a =
        connect(m_engine, &CoreEngine::signalUserAvatarGet, [&avatars] { avatars.fetch_add(1); });
    const QMetaObject::Connection b = connect(m_engine, &CoreEngine::signalsSysMsgSyncFinised, [&] {
        syncs.fetch_add(1);
        syncThread = QThread::currentThread();
    });

    // The record's id is 42 (previous test): only a list holding it counts.
    emit AvatarManager::instance().userAvatarChanged({7, 8});
    // 42 is in this list and not in {7, 8} before it, so the two emissions give one avatar signal.
    emit AvatarManager::instance().userAvatarChanged({7, 42});
    emit SysMsgManager::instance()->signalsSysMsgSyncFinised();
    // The manager's thread is drained first and the engine's second, so a signal that passes
    // through both has arrived when the counters are read.
    QVERIFY(QMetaObject::invokeMethod(SysMsgManager::instance(), [] {}, Qt::BlockingQueuedConnection));
    QVERIFY(syncEngine(m_engine));
    disconnect(a);
    disconnect(b);
    QCOMPARE(avatars.load(), 1);
    QCOMPARE(syncs.load(), 1);
    QCOMPARE(syncThread.load(), m_engineThread);
}

void TestEngineLifecycle::releaseEndsDeliveryAndDeletesInOrder()
{
    QMutex mutex;
    QStringList destroyed; // guarded by mutex
    // destroyed() is reported on the thread that deletes the object, which need not be the test's;
    // hence the mutex.
    auto noteDestroyed = [&](const QString& name) {
        QMutexLocker locker(&mutex);
        destroyed.append(name);
    };
    ZolEngine::ServerListControl* serverList = nullptr;
    // The list of children belongs to the engine's thread, so the search runs there; the blocking
    // call makes the result available in the next line.
    QVERIFY(QMetaObject::invokeMethod(
        m_engine, [&] { serverList = m_engine->findChild<ZolEngine::ServerListControl*>(); },
        Qt::BlockingQueuedConnection));
    QVERIFY(serverList);
    connect(m_engine->loginObject(), &QObject::destroyed, [&] { noteDestroyed(QStringLiteral("login")); });
    connect(serverList, &QObject::destroyed, [&] { noteDestroyed(QStringLiteral("serverList")); });
    connect(SysMsgManager::instance(), &QObject::destroyed, [&] { noteDestroyed(QStringLiteral("sysMsg")); });
    connect(m_engine, &QObject::destroyed, [&] { noteDestroyed(QStringLiteral("engine")); });
    // Becomes null when the QThread object is deleted. That proves below that release() disposes
    // of the thread as well, which the plain pointer in m_engineThread could not show.
    const QPointer<QThread> engineThread(m_engineThread);

    // Kick-outs keep arriving while the engine goes away.
    std::atomic<bool> stop{false};
    std::thread flood([&stop] {
        while (!stop.load()) {
            deliverWithCode<KickUserDeviceInform>(0);
            QThread::usleep(200);
        }
    });
    const QString kick = QStringLiteral("ZolEngine::CoreEngineImpl::onKickout");
    const int before = countLines(kImplFile, kick);
    // At least three new kick-outs must have been handled, so that deliveries are certainly under
    // way when release() is called.
    QTRY_VERIFY(countLines(kImplFile, kick) >= before + 3);

    CoreEngine::release();
    const int afterRelease = countLines(kImplFile, kick);
    // The flood goes on for another 50 ms after release(). A handler still reachable would log in
    // this time and raise the count compared below.
    QTest::qWait(50);
    stop = true;
    // The thread uses the local variable stop, so it must end before the function returns. The
    // flush then dispatches what it had already handed over, before the final count.
    flood.join();
    QVERIFY(ServerProxy::instance().flush());

    // QObject emits destroyed() before it deletes its remaining children. The login object and the
    // server list stand ahead of the engine, so they were deleted explicitly and not left to the
    // base class.
    QCOMPARE(destroyed, QStringList({QStringLiteral("login"), QStringLiteral("serverList"), QStringLiteral("sysMsg"),
                                      QStringLiteral("engine")}));
    QVERIFY(engineThread.isNull());
    // No handler ran once release() had begun to take the engine apart, nor
    // anywhere but on the engine thread.
    QCOMPARE(countLines(kImplFile, kick), afterRelease);
    for (const CapturedLine& line : CapturedLog::from(kImplFile, kick))
        QCOMPARE(line.thread, m_engineThread);
    QCOMPARE(CapturedLog::containing(QStringLiteral("fallback to direct callback")).size(), 0);
    // The engine's subscriptions are gone (the device manager, a process-wide
    // singleton made at sign-in, may still hold its own kick-out entry).
    QCOMPARE(Callbackers::entryCount<SetUserGeneralInfo::Response>(), std::size_t(0));
    QCOMPARE(Callbackers::entryCount<GetClassTimeStatistics::Response>(), std::size_t(0));
    QVERIFY(Callbackers::entryCount<KickUserDeviceInform>() <= 1);

    // The destructor's own line, then the facade's.
    const QList<CapturedLine> engineLines = CapturedLog::from(kImplFile, QStringLiteral("ZolEngine::CoreEngineImpl("));
    QCOMPARE(engineLines.size(), 1);
    QCOMPARE(countLines(kFacadeFile, QStringLiteral("destruct")), 1);
    // The engine is gone; the later tests work without it and must not reach it through this
    // pointer.
    m_engine = nullptr;
}

void TestEngineLifecycle::instanceAfterReleaseIsNull()
{
    const QString text = QStringLiteral("ZolEngine::CoreEngine instance has destroyed");
    // The capture still holds the whole run, so the number from before is taken as the base. Each
    // of the two calls must log its own warning, which makes before + 2.
    const int before = countLines(kFacadeFile, text);
    QCOMPARE(CoreEngine::instance(), static_cast<CoreEngine*>(nullptr));
    QCOMPARE(CoreEngine::instance(), static_cast<CoreEngine*>(nullptr));
    const QList<CapturedLine> lines = CapturedLog::from(kFacadeFile, text);
    QCOMPARE(lines.size(), before + 2);
    QCOMPARE(lines.last().type, QtWarningMsg);
    QCOMPARE(lines.last().message, text);
    QVERIFY(lines.last().function.contains(QLatin1String("CoreEngine::instance")));
    CoreEngine::release(); // a second release does nothing
    QCOMPARE(CoreEngine::instance(), static_cast<CoreEngine*>(nullptr));
}

void TestEngineLifecycle::providersAfterReleaseGiveNothing()
{
    // The network configuration still holds the functions installed while the engine lived. They
    // can be called at any time, so without an engine they have to answer with empty values, 0 or
    // false.
    const ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    QVERIFY(parameters.appSecretProvider && parameters.uidProvider && parameters.loginStateProvider);
    QCOMPARE(parameters.appSecretProvider(), QString());
    QCOMPARE(parameters.dynamicUrlProvider(), QString());
    QCOMPARE(parameters.loginStateProvider(), false);
    QCOMPARE(parameters.uidProvider(), quint64(0));
    QCOMPARE(parameters.telephoneProvider(), QString());
    QCOMPARE(parameters.webDataProvider(), QString());
}

void TestEngineLifecycle::proxyConfigurationAfterRelease()
{
    using zol::serverproxy::ConfigValue;
    // Written under the prefix "ZOLServerProxy/" and read below as "Late/Key", so the
    // configuration adds the prefix itself. As the key is new after release(), a copy taken at
    // start-up could not contain it.
    ZolSettings::instance()->setSetting(QStringLiteral("ZOLServerProxy/Late/Key"), QStringLiteral("late"), true);
    ConfigValue stored;
    ConfigValue fallback;
    // The lambda runs later on the proxy's side and writes to local variables by reference, so
    // flush() has to succeed before they are read or go out of scope.
    QVERIFY(ServerProxy::instance().post([&] {
        stored = Configuration::instance().read("Late/Key", ConfigValue(std::string("default")));
        fallback = Configuration::instance().read("Absent/Key", ConfigValue(qint64(5)));
    }));
    QVERIFY(ServerProxy::instance().flush());
    QCOMPARE(zol::serverproxy::qt::toQVariant(stored).toString(), QStringLiteral("late"));
    // An absent key returns the given default with its type kept: a qint64 5 comes back as the
    // integer 5 and not as text.
    QCOMPARE(zol::serverproxy::qt::toQVariant(fallback), QVariant(qlonglong(5)));
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineLifecycle)
#include "tst_engine_lifecycle.moc"
