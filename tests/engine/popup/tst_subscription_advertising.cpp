// Subscription advertising and awards of channel 2, offered by the school's
// service version, which comes from the chosen node's dynamic address after
// sign-in and whenever the server reports that the school changed.
//
// The manager exists once per process and keeps its messages and version, so
// the functions run in order.

#include <QtTest>

#include <QTemporaryDir>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "LocalHttpServer.h"
#include "LocalNode.h"
#include "PopupTestSupport.h"
#include "ServerProxyQt/detail/ListenerSupport.h"
#include "ZolBaseUtils.h"

using namespace popuptest;

namespace {

constexpr quint64 kUid = 626262;
const QString kSchoolPath = QStringLiteral("/dynamic/coreapi/app/getSchoolInfos");

// A first argument of 1 marks a successful reply; the failure rows below use 2 to have the same
// field refused.
LocalHttpServer::Reply versionReply(int version)
{
    return LocalHttpServer::Reply::api(1, QString(), QJsonObject{{QStringLiteral("serviceVersion"), version}});
}

} // namespace

// QtTest stores data columns by meta type, so a reply must be declared as one before it can be a
// column in serviceVersionFailures_data.
Q_DECLARE_METATYPE(LocalHttpServer::Reply)

class TestSubscriptionAdvertising : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls this before each data row too, not just before each function, so counts in a
    // row start from zero.
    void init();
    void cleanupTestCase();

    void advertisingRule_data();
    void advertisingRule();
    void expiryFromThePage();
    void pushedBatches();
    void award_data();
    void award();
    void serviceVersionRequest();
    void serviceVersionFailures_data();
    void serviceVersionFailures();
    void signInAndSchoolChanges();

private:
    bool setServiceVersion(int version);
    bool fetch(const QList<GetSystemMessage::SysMsg>& msgs);
    int schoolReplies() const;
    void clearSpies();

    ZolEngine::CoreEngine* m_engine = nullptr;
    QTemporaryDir m_dir;
    LocalHttpServer m_server;
    // The version last answered to the manager, kept so that a row asks the server only when it
    // needs another one. Code that makes the manager take a version by itself must update this
    // too, as award() does.
    int m_version = 0;
    qint64 m_base = 0; // advertising windows are [m_base + 100, m_base + 200)
    // Grows through the whole run, so no two messages share an id and a kept message can be traced
    // to the row that sent it.
    quint64 m_nextMsgId = 1;
    std::unique_ptr<QSignalSpy> m_advertising;
    std::unique_ptr<QSignalSpy> m_awards;
    std::unique_ptr<QSignalSpy> m_updates;
};

// Sign-in precedes the choice of the local node, whose address then serves the school requests.
// The clock stands at the base, 100 seconds before the advertising window opens.
void TestSubscriptionAdvertising::initTestCase()
{
    pinLocalTime();
    QVERIFY(m_dir.isValid());
    ZolBaseUtils::setServer2path(m_dir.filePath(QStringLiteral("server")));
    CapturedLog::install();
    m_engine = sysmsgtest::startedEngine();
    QVERIFY(m_engine);
    TestClock::install();
    m_base = localTime(0);
    TestClock::set(m_base);
    QVERIFY(sysmsgtest::signIn(m_engine, kUid, QStringLiteral("13800000062")));
    QVERIFY(localnode::chooseLocalNode(m_engine, m_server));
}

void TestSubscriptionAdvertising::init()
{
    // Work left over from the previous function is finished first; otherwise its signals and log
    // lines would be counted in the next one.
    QVERIFY(settlePopups(m_engine));
    sysmsgtest::ServerProxy::instance().journal().clear();
    CapturedLog::clear();
    PopupActivityManager& manager = PopupActivityManager::instance();
    m_advertising = std::make_unique<QSignalSpy>(&manager, &PopupActivityManager::updateSubscriptionVersionAdvertising);
    m_awards = std::make_unique<QSignalSpy>(&manager, &PopupActivityManager::updateSubscriptionVersionAwardInfo);
    m_updates = std::make_unique<QSignalSpy>(&manager, &PopupActivityManager::updateAdvertising);
}

void TestSubscriptionAdvertising::cleanupTestCase()
{
    // The spies exist per function but the last set would outlive the run's end, so they are
    // dropped here before the time function is taken out.
    m_advertising.reset();
    m_awards.reset();
    m_updates.reset();
    ZolTime::setTimeFunction({});
}

void TestSubscriptionAdvertising::clearSpies()
{
    m_advertising->clear();
    m_awards->clear();
    m_updates->clear();
}

// Answers the next request with the version and waits for its signals.
bool TestSubscriptionAdvertising::setServiceVersion(int version)
{
    m_server.setRoute("POST", kSchoolPath, versionReply(version));
    // A reply with a version always brings an award decision, signalled even when there is nothing
    // to offer, so one more award signal marks the reply as handled. Comparing with the earlier
    // count keeps signals already in the spy from ending the wait.
    const int before = m_awards->count();
    PopupActivityManager::instance().requestSchoolInfo();
    if (!QTest::qWaitFor([&] { return m_awards->count() > before; }, 30000))
        return false;
    // Reached only after the manager has handled the reply, so a timeout leaves the old value in
    // place. The spies are cleared so that callers count only what their own step causes.
    m_version = version;
    clearSpies();
    return true;
}

bool TestSubscriptionAdvertising::fetch(const QList<GetSystemMessage::SysMsg>& msgs)
{
    return deliverFetch(msgs) && settlePopups(m_engine);
}

// Replies of the school request that the web proxy has finished.
int TestSubscriptionAdvertising::schoolReplies() const
{
    // Finished and failed replies both count, which lets a test wait for a reply that changes
    // nothing in the manager. The number comes from the log, so a baseline has to be taken after
    // any clearing of it.
    int count = 0;
    for (const CapturedLine& line : CapturedLog::containing(QStringLiteral("getSchoolInfos"))) {
        if (line.message.startsWith(QLatin1String("WebProxy reply"))
            || line.message.startsWith(QLatin1String("WebProxy failed")))
            ++count;
    }
    return count;
}

namespace {

// The default channel 1 is the one the manager accepts; the fixed id 9001 is what
// getInviteActivityId() must return while the message is offered.
QByteArray advertisingJson(qint64 start, qint64 end, quint64 pushChannel = 1)
{
    Activity a;
    a.id = 9001;
    a.start = start;
    a.end = end;
    a.pushChannel = pushChannel;
    a.name = QStringLiteral("Subscribe");
    return a.json();
}

QJsonObject objectOf(const QByteArray& json)
{
    // Comparing parsed objects makes spacing and member order irrelevant; damaged text yields an
    // empty object.
    return QJsonDocument::fromJson(json).object();
}

} // namespace

void TestSubscriptionAdvertising::advertisingRule_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("at"); // seconds after the base
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<QString>("appendix"); // "ad", "bad", "channel 2"
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<bool>("offered");

    // Nothing is kept until a proper advertising message comes.
    QTest::newRow("damaged JSON: none kept") << 28 << 150 << 17u << "bad" << 0 << false << false;
    QTest::newRow("wrong tag: none kept") << 28 << 150 << 18u << "ad" << 0 << false << false;
    QTest::newRow("wrong pushChannel: none kept") << 28 << 150 << 17u << "channel 2" << 0 << false << false;
    // The four rows test both edges of the half-open window: 99 is too early, 100 and 199 are
    // inside, 200 is already over. The message is kept in each case; only the offer depends on
    // time.
    QTest::newRow("version 1 at 99") << 1 << 99 << 17u << "ad" << 0 << true << false;
    QTest::newRow("version 1 at 100") << 1 << 100 << 17u << "ad" << 0 << true << true;
    QTest::newRow("version 1 at 199") << 1 << 199 << 17u << "ad" << 0 << true << true;
    QTest::newRow("version 1 at 200") << 1 << 200 << 17u << "ad" << 0 << true << false;
    QTest::newRow("version 28 at 150") << 28 << 150 << 17u << "ad" << 0 << true << true;
    QTest::newRow("version 2 at 150") << 2 << 150 << 17u << "ad" << 0 << true << false;
    QTest::newRow("version 0 at 150") << 0 << 150 << 17u << "ad" << 0 << true << false;
    // The read flag does not stop advertising, unlike an award, which is not offered when it
    // arrives read.
    QTest::newRow("read, inside its window") << 1 << 150 << 17u << "ad" << 1 << true << true;
}

void TestSubscriptionAdvertising::advertisingRule()
{
    QFETCH(int, version);
    QFETCH(int, at);
    QFETCH(quint32, tag);
    QFETCH(QString, appendix);
    QFETCH(int, flags);
    QFETCH(bool, kept);
    QFETCH(bool, offered);

    // The version is settled before the clock moves and the message comes. The decisions its reply
    // causes are cleared away, so the single signal expected below belongs to the fetch.
    if (version != m_version)
        QVERIFY(setServiceVersion(version));
    TestClock::set(m_base + at);
    QByteArray json = advertisingJson(m_base + 100, m_base + 200);
    // The broken text names the right pushChannel and then ends, so it must be refused for not
    // parsing rather than for its channel.
    if (appendix == QLatin1String("bad"))
        json = "{\"pushChannel\":1,";
    else if (appendix == QLatin1String("channel 2"))
        json = advertisingJson(m_base + 100, m_base + 200, 2);
    const quint64 msgId = m_nextMsgId++;
    QVERIFY(fetch({message(msgId, json, tag, quint8(flags))}));

    PopupActivityManager& manager = PopupActivityManager::instance();
    QCOMPARE(bool(manager.getSubscriptionVersionMsg()), kept);
    if (kept)
        QCOMPARE(manager.getSubscriptionVersionMsg()->msgId, msgId);
    // A decision is signalled even when nothing is offered, with an empty object that tells the
    // page to show nothing.
    QCOMPARE(m_advertising->count(), 1);
    const QJsonObject expected = offered ? objectOf(json) : QJsonObject();
    QCOMPARE(m_advertising->first().at(0).toJsonObject(), expected);
    QCOMPARE(manager.getSubscriptionVersionAdvertisingData(), expected);
    QCOMPARE(manager.getInviteActivityId(), offered ? quint64(9001) : quint64(0));
    QCOMPARE(manager.getActivityEndTime(), offered ? quint32(m_base + 200) : quint32(0));
    // Validity rests on the version alone: version 1 at second 99 is valid although nothing is
    // offered yet.
    QCOMPARE(manager.isValidServiceVersion(), version == 1 || version == 28);
    // A fetch gives no hint to read the getters; that signal comes with a pushed advertising
    // message or a reply with a version.
    QCOMPARE(m_updates->count(), 0);
}

void TestSubscriptionAdvertising::expiryFromThePage()
{
    PopupActivityManager& manager = PopupActivityManager::instance();
    // The message kept here is the one left by the last row of advertisingRule, still with version
    // 1 in force.
    const SysMsgInfoPtr kept = manager.getSubscriptionVersionMsg();
    QVERIFY(kept);
    TestClock::set(m_base + 150);
    manager.informWebAdvertisingExpire();
    QCOMPARE(m_advertising->count(), 1);
    QCOMPARE(m_advertising->first().at(0).toJsonObject(), QJsonObject());
    // Expiry reported by the page withdraws the offer but does not drop the message, so a later
    // decision can still use it.
    QCOMPARE(manager.getSubscriptionVersionMsg(), kept);

    // The next decision offers it again while its window lasts.
    QVERIFY(fetch({message(m_nextMsgId++, R"({"end_time":1})", 5)}));
    QCOMPARE(m_advertising->count(), 2);
    QCOMPARE(m_advertising->last().at(0).toJsonObject(), objectOf(kept->appendix));
}

void TestSubscriptionAdvertising::pushedBatches()
{
    // Second 150 lies inside the window and version 1 still applies from the earlier rows, so the
    // pushed message can be offered at once.
    TestClock::set(m_base + 150);
    // A pushed advertising message: its decision and the hint to read the getters.
    const QByteArray json = advertisingJson(m_base + 100, m_base + 200);
    QVERIFY(sysmsgtest::deliverPush(kChannel, message(m_nextMsgId++, json)));
    QVERIFY(settlePopups(m_engine));
    QCOMPARE(m_updates->count(), 1);
    QCOMPARE(m_advertising->count(), 1);
    QCOMPARE(m_advertising->first().at(0).toJsonObject(), objectOf(json));
    // Pushed advertising leaves awards alone, whereas a fetch leads to a decision on both.
    QCOMPARE(m_awards->count(), 0);

    // A pushed message of another kind: no decision.
    clearSpies();
    // The same kind of message that triggered a decision when fetched in expiryFromThePage must
    // trigger none when pushed.
    QVERIFY(sysmsgtest::deliverPush(kChannel, message(m_nextMsgId++, R"({"end_time":1})", 5)));
    QVERIFY(settlePopups(m_engine));
    QCOMPARE(m_updates->count(), 0);
    QCOMPARE(m_advertising->count(), 0);
    QCOMPARE(m_awards->count(), 0);
}

void TestSubscriptionAdvertising::award_data()
{
    QTest::addColumn<int>("version");     // when the award arrives
    QTest::addColumn<int>("flags");       // on arrival
    QTest::addColumn<bool>("offered");    // by the fetch that brings it
    QTest::addColumn<bool>("offeredNext"); // by the next decision, after a reply with version 28

    // An unread award gets one decision under a known version, and that uses it up whether or not
    // it was offered: version 28 offers it, version 2 does not, and neither offers it again.
    // Version 0 counts as not yet known, so the award waits and is offered when 28 arrives.
    QTest::newRow("offered once") << 28 << 0 << true << false;
    QTest::newRow("read on arrival") << 28 << 1 << false << false;
    QTest::newRow("used up by an invalid version") << 2 << 0 << false << false;
    QTest::newRow("waits for a version") << 0 << 0 << false << true;
}

void TestSubscriptionAdvertising::award()
{
    QFETCH(int, version);
    QFETCH(int, flags);
    QFETCH(bool, offered);
    QFETCH(bool, offeredNext);

    if (version != m_version)
        QVERIFY(setServiceVersion(version));
    TestClock::set(m_base + 150);
    const quint64 msgId = m_nextMsgId++;
    const QByteArray json =
        QStringLiteral(R"({"start_time":%1,"end_time":%2,"award":"gift"})").arg(m_base + 100).arg(m_base + 200).toUtf8();
    // This fetch causes the first award decision; the reply requested further down causes the
    // second.
    QVERIFY(fetch({message(msgId, json, 21, quint8(flags))}));

    PopupActivityManager& manager = PopupActivityManager::instance();
    QVERIFY(manager.getSubscriptionVersionAwardMsg());
    QCOMPARE(manager.getSubscriptionVersionAwardMsg()->msgId, msgId);
    QCOMPARE(m_awards->count(), 1);
    // The signal arrives in every row, with an empty object where the award is held back.
    QCOMPARE(m_awards->first().at(0).toJsonObject(), offered ? objectOf(json) : QJsonObject());
    // An unread award is read on the server from now on.
    const QList<sysmsgtest::SentRequest> reads = sysmsgtest::sent("SetSystemMessageAsRead");
    // The read request depends only on the flag, not on the offer: the awards refused under
    // version 2 or waiting under version 0 are reported as well. init() emptied the journal, so
    // earlier rows add nothing to the count.
    QCOMPARE(reads.size(), flags ? 0 : 1);
    if (!flags)
        QCOMPARE(sysmsgtest::ids(reads.first().fields.value("msgIds")), QList<quint64>{msgId});

    // setServiceVersion() is not used here because it clears the spies, and the signal of this
    // second decision is what the row has to inspect. For the same reason m_version is set by
    // hand.
    m_server.setRoute("POST", kSchoolPath, versionReply(28));
    manager.requestSchoolInfo();
    QTRY_COMPARE(m_awards->count(), 2);
    m_version = 28;
    QCOMPARE(m_awards->last().at(0).toJsonObject(), offeredNext ? objectOf(json) : QJsonObject());
}

void TestSubscriptionAdvertising::serviceVersionRequest()
{
    // Cleared so that the one request counted below is the one setServiceVersion() makes; it asks
    // even if the version is unchanged.
    m_server.clearRequests();
    QVERIFY(setServiceVersion(1));
    const QList<LocalHttpServer::Request> requests = m_server.requestsTo(kSchoolPath);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("POST"));
    QVERIFY(requests.first().header("content-type").startsWith("application/x-www-form-urlencoded"));
    // The form body carries the signed-in user's id in decimal, here SID=626262.
    QCOMPARE(requests.first().body, QByteArray("SID=") + QByteArray::number(kUid));

    // The reply's signals, in order: the hint, then both decisions.
    QVERIFY(CapturedLog::from(kManagerFile, "call processSubscriptionVersionMsg in requestSchoolInfo lambda").size()
            == 1);
    QVERIFY(CapturedLog::from(kManagerFile, "call processSubscriptionVersionAwardMsg in requestSchoolInfo lambda")
                .size()
            == 1);
    QVERIFY(PopupActivityManager::instance().isValidServiceVersion());
}

void TestSubscriptionAdvertising::serviceVersionFailures_data()
{
    QTest::addColumn<LocalHttpServer::Reply>("reply");
    // The first and last rows carry the valid version 28, once under a wrong name and once beside
    // a failing errno, so taking it by mistake would lead to further decisions.
    QTest::newRow("no serviceVersion")
        << LocalHttpServer::Reply::api(1, QString(), QJsonObject{{QStringLiteral("service"), 28}});
    QTest::newRow("HTTP error") << LocalHttpServer::Reply::failing(500);
    QTest::newRow("errno 2") << LocalHttpServer::Reply::api(2, QStringLiteral("no school"),
                                                             QJsonObject{{QStringLiteral("serviceVersion"), 28}});
}

void TestSubscriptionAdvertising::serviceVersionFailures()
{
    QFETCH(LocalHttpServer::Reply, reply);

    if (m_version != 2)
        QVERIFY(setServiceVersion(2));
    // Clearing after the version is set to 2 keeps that reply's log lines out of the final count.
    CapturedLog::clear();
    PopupActivityManager& manager = PopupActivityManager::instance();
    m_server.setRoute("POST", kSchoolPath, reply);
    const int replies = schoolReplies();
    manager.requestSchoolInfo();
    // The failed reply must be finished before the route changes, or the pending request could be
    // answered with the good version instead.
    QTRY_COMPARE(schoolReplies(), replies + 1);

    // A later reply is handled after it on this thread: by then the failed
    // one has shown whatever it would show.
    QVERIFY(setServiceVersion(2));
    QVERIFY(!manager.isValidServiceVersion());
    // The closing reply sets version 2 again in any case, so the count carries the proof: one line
    // for that reply and none for the failed one.
    QCOMPARE(CapturedLog::from(kManagerFile, "call processSubscriptionVersionMsg in requestSchoolInfo lambda").size(),
             1);
}

void TestSubscriptionAdvertising::signInAndSchoolChanges()
{
    PopupActivityManager& manager = PopupActivityManager::instance();
    m_server.setRoute("POST", kSchoolPath, versionReply(1));
    m_server.clearRequests();
    // Taken before the first onLoginSucceed() call in these tests, so the manager's own
    // subscription is not yet in the number.
    const std::size_t subscribers = Callbackers::entryCount<SchoolInfoChangedInform>();

    // Signing in repeatedly asks for the version each time, three requests in all, but must
    // subscribe to school changes only once; a second subscription would double the requests for
    // each later change.
    for (int i = 0; i < 3; ++i)
        manager.onLoginSucceed();
    QTRY_COMPARE(m_updates->count(), 3);
    QCOMPARE(m_server.requestsTo(kSchoolPath).size(), 3);
    QCOMPARE(Callbackers::entryCount<SchoolInfoChangedInform>(), subscribers + 1);

    // Another school's change, then the user's own, as the server sends them.
    auto inform = [](quint64 sid) {
        SchoolInfoChangedInform message;
        message.sid = sid;
        return sysmsgtest::ServerProxy::instance().deliver(SchoolInfoChangedInform::kMessageId, message.Serialize());
    };
    // The other user's change goes first, so a request wrongly made for it would precede the
    // user's own and raise the total above 3 + 1 = 4.
    QVERIFY(inform(kUid + 1));
    QVERIFY(inform(kUid));
    QTRY_COMPARE(m_updates->count(), 4);
    QCOMPARE(m_server.requestsTo(kSchoolPath).size(), 4);
    QCOMPARE(m_server.requestsTo(kSchoolPath).last().body, QByteArray("SID=") + QByteArray::number(kUid));
}

ZOL_ENGINE_TEST_MAIN(TestSubscriptionAdvertising)
#include "tst_subscription_advertising.moc"
