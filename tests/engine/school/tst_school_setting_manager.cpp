// The school-settings manager over the real web proxy and a local HTTP
// server: the caches and the pending set, failures, batches, the
// asynchronous getters and the refresh timer. The manager exists once per
// process, so every test uses schools of its own.

#include <QtTest>

#include <QFutureWatcher>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "SchoolTestSupport.h"

using namespace schooltest;
using Org::SchoolSettingInfo;
using Org::SchoolSettingManager;

namespace {

// Several tests share this school, and QtTest runs them in declaration order. lifeOfOneSchool
// starts by expecting a miss, so no test declared before it may fetch this id.
constexpr quint64 kLife = 1001;   // clientHideStudentCount false
constexpr quint64 kHidden = 1002; // clientHideStudentCount true
// The first whole number a double cannot hold. An id that passed through a double on its way to
// the request or back would come out as 9007199254740992.
constexpr quint64 kBig = 9007199254740993ULL; // 2^53 + 1

// The regular route answers every settings request with this same body, whichever ids were asked
// for. Schools without an entry here, such as 50449 in batches, still end up live after such a
// reply.
QJsonObject fixtureData()
{
    return QJsonObject{
        {QString::number(kLife), QJsonObject{{"aiAssistant", 3},
                                             {"clientHideStudentCount", false},
                                             {"schoolPrice", QJsonObject{{"1v1", 250}}}}},
        {QString::number(kHidden), QJsonObject{{"aiAssistant", 4}, {"clientHideStudentCount", true}}},
    };
}

ServerProxy::ClassType classType(int value)
{
    return ServerProxy::ClassType(value);
}

using SettingsFuture = QFuture<QSharedPointer<SchoolSettingInfo>>;

// Spins the event loop until the watcher has reported the future finished.
bool watchUntilFinished(const SettingsFuture& future)
{
    // The spy is attached before setFuture, so even a future that is already finished reports
    // through it. The count check covers a signal recorded before wait() began, since wait()
    // itself only returns true for a new one.
    QFutureWatcher<QSharedPointer<SchoolSettingInfo>> watcher;
    QSignalSpy finished(&watcher, &QFutureWatcherBase::finished);
    watcher.setFuture(future);
    return finished.wait(kWaitMs) || finished.count() == 1;
}

} // namespace

// The manager's caches and pending marks outlive each test and data row, while the request log,
// captured log and signal spy start empty. Tests therefore either use an id of their own or call
// ensureLive first and count signals from a remembered baseline.
class TestSchoolSettingManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void managerShape();
    void lifeOfOneSchool();
    void failures_data();
    void failures();
    void batches();
    void largeSchoolId();
    void asyncFromLastKnown();
    void asyncAfterFailure();
    void freshTwice();
    void canShowClassCount_data();
    void canShowClassCount();
    void getterOnWorkerThread();
    void markSetWhileReplyIsStored();
    void gettersRaceWithReplies();

private:
    // The school is in the live cache, fetched now if it is not.
    void ensureLive(quint64 schoolId);
    // Empties the live cache the way the refresh timer does; last-known settings survive it.
    void expire();

    // Not owned: the process-wide instance from getInstance().
    SchoolSettingManager* m_manager = nullptr;
    std::unique_ptr<LocalHttpServer> m_http;
    // Rebuilt by init() for each test and data row, so its counts start at zero.
    std::unique_ptr<QSignalSpy> m_finished;
    IdTranslator m_translator;
};

// The server address, the regular reply and the interval setting are all in place before
// getInstance() is first called, so the manager never meets a setup without them.
void TestSchoolSettingManager::initTestCase()
{
    CapturedLog::install();
    QCoreApplication::installTranslator(&m_translator);
    m_http = std::make_unique<LocalHttpServer>();
    useApi(m_http->baseUrl());
    m_http->setRoute("POST", kSettingPath, LocalHttpServer::Reply::api(1, QString(), fixtureData()));
    // Zero would empty the cache on every pass of the event loop.
    ZolSettings::instance()->setSetting(QStringLiteral("SchoolSettingInterval"), 0, true);
    m_manager = SchoolSettingManager::getInstance();
    QVERIFY(m_manager);
    QCOMPARE(SchoolSettingManager::getInstance(), m_manager);
}

void TestSchoolSettingManager::init()
{
    m_http->clearRequests();
    CapturedLog::clear();
    m_finished = std::make_unique<QSignalSpy>(m_manager, &SchoolSettingManager::getSchoolSettingFinished);
}

void TestSchoolSettingManager::cleanup()
{
    m_finished.reset();
    // Runs after a failed check too, so a test that returned early while pointing at a closed port
    // does not pass that address on to the next one.
    useApi(m_http->baseUrl());
}

void TestSchoolSettingManager::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&m_translator);
}

// Probes with canShowClassCount, because with the override it is true exactly when the school has
// a live entry and it sends no request. A getter used as the probe would itself start a fetch on a
// miss, and after an expiry its last-known answer would look like a hit.
void TestSchoolSettingManager::ensureLive(quint64 schoolId)
{
    if (m_manager->canShowClassCount(classType(0), schoolId, true))
        return;
    // Counted before the request, so that an earlier signal for the same school in this test is
    // not taken for the new reply.
    const int before = finishedFor(*m_finished, schoolId).size();
    m_manager->getShoolSettingInfo(schoolId);
    QVERIFY(waitFinished(*m_finished, schoolId, before + 1));
    QVERIFY(m_manager->canShowClassCount(classType(0), schoolId, true));
}

void TestSchoolSettingManager::expire()
{
    // The slot is invoked by name. Caller and manager share a thread, so the call is direct and
    // the cache is already empty when expire() returns.
    QVERIFY(QMetaObject::invokeMethod(m_manager, "onTimeout"));
}

void TestSchoolSettingManager::managerShape()
{
    QCOMPARE(m_manager->thread(), QCoreApplication::instance()->thread());
    const QList<QTimer*> timers = m_manager->findChildren<QTimer*>();
    QCOMPARE(timers.size(), 1);
    // Six hours in milliseconds: 6 * 60 * 60 * 1000. The setting written in initTestCase was 0, so
    // this also shows that a zero interval is not used as it stands.
    QCOMPARE(timers.at(0)->interval(), 21600000);
    QVERIFY(timers.at(0)->isActive());

    const QMetaObject* meta = m_manager->metaObject();
    // moc lists signals before slots, each in declaration order, and adds a shorter entry for a
    // default argument, which is why startRequest and onRecvStartRequest appear twice. Adding,
    // renaming or reordering a signal or slot in the manager means changing this list.
    const QList<QByteArray> expected = {
        "startRequest(qulonglong,bool)",
        "startRequest(qulonglong)",
        "getSchoolSettingFinished(qulonglong,int,int,QString)",
        "signalGetUidDomainNameFinished(qlonglong,QString,int,int,int,QString)",
        "onRecvStartRequest(qulonglong,bool)",
        "onRecvStartRequest(qulonglong)",
        "onSchoolSettingFinished(qulonglong,QJsonObject,int,int)",
        "onGetUidDomainNameFinished(qlonglong,QString,int,int,int,QString)",
        "onTimeout()",
    };
    // methodOffset() skips what QObject contributes. Comparing the count first catches an extra
    // method that the loop, bounded by this list, would not reach.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(meta->method(meta->methodOffset() + i).methodSignature(), expected.at(i));
}

void TestSchoolSettingManager::lifeOfOneSchool()
{
    // Two misses, one request.
    QVERIFY(!m_manager->getShoolSettingInfo(kLife));
    // The first miss marked the school as pending, so this one joins the request already under
    // way.
    QVERIFY(!m_manager->getShoolPriceInfo(kLife));
    QVERIFY(waitFinished(*m_finished, kLife));
    // A success is reported with network error 0 and error number 1, the number the regular reply
    // carries.
    QCOMPARE(finishedFor(*m_finished, kLife), QList<QVariantList>{finished(kLife, 0, 1, QString())});
    QCOMPARE(m_http->requestsTo(kSettingPath).size(), 1);
    // The raw body is compared because it shows the id going out as a JSON number;
    // onBatchRequestGetSchoolSetting sends strings instead.
    QCOMPARE(m_http->requestsTo(kSettingPath).at(0).body, QByteArray(R"({"schoolUids":[1001]})"));

    const std::shared_ptr<SchoolSettingInfo> settings = m_manager->getShoolSettingInfo(kLife);
    QVERIFY(settings);
    QCOMPARE(settings->getAiAssistant(), 3);
    QCOMPARE(settings->getSchoolId(), kLife);
    QVERIFY(m_manager->getShoolPriceInfo(kLife));
    // The fixture's "1v1" price of 250 is divided by 100 and lands at index 0.
    QCOMPARE(m_manager->getShoolPriceInfo(kLife)->classPrices.at(0), 2.5);
    QVERIFY(m_manager->getFreeVersionInfo(kLife));
    QVERIFY(m_manager->getFreeVersionInfo(kLife)->getFreeVersionDatas().isEmpty());
    QVERIFY(m_manager->getSchoolSettingResultCodeInfo(kLife));
    QVERIFY(!m_manager->getSchoolSettingResultCodeInfo(kLife)->isEducationBureau());
    // Still one request: every getter above was served from the cache.
    QCOMPARE(m_http->requestsTo(kSettingPath).size(), 1);
    QCOMPARE(CapturedLog::containing("[AITeaching] SchoolSetting parsed, schoolId: 1001 aiAssistant: 3").size(), 1);

    // After the timer: the last-known settings, one new request, null from the others.
    expire();
    // The very same object comes back, not a fresh parse. Only this getter falls back to
    // last-known settings; the three after it return null, and their misses join the one request
    // started here.
    QCOMPARE(m_manager->getShoolSettingInfo(kLife), settings);
    QVERIFY(!m_manager->getShoolPriceInfo(kLife));
    QVERIFY(!m_manager->getFreeVersionInfo(kLife));
    QVERIFY(!m_manager->getSchoolSettingResultCodeInfo(kLife));
    QVERIFY(waitFinished(*m_finished, kLife, 2));
    QCOMPARE(m_http->requestsTo(kSettingPath).size(), 2);
    // A refresh stores a new object and leaves the old one untouched for those still holding it.
    // Keeping a reference in settings also means the new object cannot reuse the old address and
    // look equal.
    QVERIFY(m_manager->getShoolSettingInfo(kLife) != settings);

    // A refresh of a cached school; nothing for one never asked for.
    QSignalSpy starts(m_manager, qOverload<qulonglong, bool>(&SchoolSettingManager::startRequest));
    m_manager->requestSchoolSetting(1099);
    QCOMPARE(starts.count(), 0);
    m_manager->requestSchoolSetting(kLife);
    QCOMPARE(starts.count(), 1);
    QCOMPARE(starts.at(0), (QVariantList{QVariant::fromValue<qulonglong>(kLife), false}));
    // The refresh takes the school out of the live cache at once, not when the reply arrives, so
    // until then even the override gives false.
    QVERIFY(!m_manager->canShowClassCount(classType(0), kLife, true));
    QVERIFY(waitFinished(*m_finished, kLife, 3));
    QCOMPARE(m_http->requestsTo(kSettingPath).size(), 3);
    QCOMPARE(m_http->requestsTo(kSettingPath).at(2).body, QByteArray(R"({"schoolUids":[1001]})"));
}

// A network failure reports error number 0, and an API failure reports network error 0. The texts
// come from IdTranslator: it cuts the 17-character prefix, so ID_WebProxyError_ReplyTimeout
// becomes "tr:ReplyTimeout", while the refused row fills network(%1|%2) with "failed-to-get" and
// 1. Numbers without a text of their own give an empty string.
void TestSchoolSettingManager::failures_data()
{
    QTest::addColumn<quint64>("schoolId");
    QTest::addColumn<QString>("kind"); // "api", "timeout", "refused"
    QTest::addColumn<int>("apiErrNo");
    QTest::addColumn<int>("networkError");
    QTest::addColumn<int>("errorNo");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bureau");

    QTest::newRow("time-out") << quint64(2001) << "timeout" << 0 << 5 << 0 << "tr:ReplyTimeout" << false;
    QTest::newRow("refused") << quint64(2002) << "refused" << 0 << 1 << 0 << "network(failed-to-get|1)" << false;
    QTest::newRow("errno 102") << quint64(2003) << "api" << 102 << 0 << 102 << "tr:NoPermissionToGetSchoolSetting"
                               << false;
    QTest::newRow("errno 286") << quint64(2004) << "api" << 286 << 0 << 286 << "tr:InstiutionDoesNotExist" << false;
    QTest::newRow("errno 500") << quint64(2005) << "api" << 500 << 0 << 500 << QString() << false;
    QTest::newRow("errno 21509") << quint64(2006) << "api" << 21509 << 0 << 21509 << QString() << true;
}

void TestSchoolSettingManager::failures()
{
    QFETCH(quint64, schoolId);
    QFETCH(QString, kind);
    QFETCH(int, apiErrNo);
    QFETCH(int, networkError);
    QFETCH(int, errorNo);
    QFETCH(QString, text);
    QFETCH(bool, bureau);

    const QString timeoutKey = QStringLiteral("WebProxy/DefaultTimeoutMs");
    if (kind == "timeout") {
        // Far below kWaitMs, so the hanging reply is given up by the proxy long before the test
        // stops waiting.
        ZolSettings::instance()->setSetting(timeoutKey, 300, true);
        m_http->addOneShot("POST", kSettingPath, LocalHttpServer::Reply::hanging());
    } else if (kind == "refused") {
        const QString closed = closedPortUrl();
        QVERIFY(!closed.isEmpty());
        useApi(closed);
    } else {
        // The error reply carries the whole fixture and a message of its own. Neither may get
        // through: the expected texts never contain "refused" as sent here, and the data must not
        // make the school live.
        m_http->addOneShot("POST", kSettingPath, LocalHttpServer::Reply::api(apiErrNo, "refused", fixtureData()));
    }

    QVERIFY(!m_manager->getShoolSettingInfo(schoolId));
    // The outcome is kept and checked only after the time-out and address are restored, because a
    // failing QVERIFY returns from the test at once.
    const bool done = waitFinished(*m_finished, schoolId);
    ZolSettings::instance()->setSetting(timeoutKey, QVariant(), true);
    useApi(m_http->baseUrl());
    QVERIFY(done);
    QCOMPARE(finishedFor(*m_finished, schoolId), QList<QVariantList>{finished(schoolId, networkError, errorNo, text)});
    QCOMPARE(CapturedLog::from("plugins/agency/CoreEngine/SchoolSettingManager", text).isEmpty(), false);

    // Only 21509 touches the caches, with an education-bureau entry in both.
    QCOMPARE(m_manager->canShowClassCount(classType(0), schoolId, true), bureau);
    if (bureau) {
        // A bureau entry is live but holds no settings or prices, so these getters return null
        // although the school is cached.
        QVERIFY(!m_manager->getShoolSettingInfo(schoolId));
        QVERIFY(!m_manager->getShoolPriceInfo(schoolId));
        QVERIFY(m_manager->getSchoolSettingResultCodeInfo(schoolId));
        QVERIFY(m_manager->getSchoolSettingResultCodeInfo(schoolId)->isEducationBureau());
        expire();
        // Null again after the expiry, as a bureau reply leaves no last-known settings to fall
        // back on. This miss does send a new request, hence the second signal.
        QVERIFY(!m_manager->getShoolSettingInfo(schoolId));
        QVERIFY(waitFinished(*m_finished, schoolId, 2));
    }
}

// 450 ids are split into requests of at most 200, giving 200, 200 and 50, and each id gets its own
// finished signal.
void TestSchoolSettingManager::batches()
{
    std::vector<quint64> ids;
    for (quint64 id = 50000; id < 50450; ++id)
        ids.push_back(id);
    m_manager->onBatchRequestGetSchoolSetting(ids);
    QVERIFY(QTest::qWaitFor([this] { return m_http->requestsTo(kSettingPath).size() == 3; }, kWaitMs));
    QList<QJsonArray> sent = sentSchoolUids(*m_http);
    // The requests may arrive in any order. Sorting by first id as text is enough because all the
    // ids have five digits.
    std::sort(sent.begin(), sent.end(),
              [](const QJsonArray& a, const QJsonArray& b) { return a.at(0).toString() < b.at(0).toString(); });
    QCOMPARE(sent.at(0).size(), 200);
    QCOMPARE(sent.at(1).size(), 200);
    QCOMPARE(sent.at(2).size(), 50);
    // Runs on across the chunks, so the requests together must hold each id once and in the order
    // given.
    int index = 0;
    for (const QJsonArray& chunk : sent) {
        for (const QJsonValue& id : chunk)
            QCOMPARE(id, QJsonValue(QString::number(ids.at(index++))));
    }
    QVERIFY(QTest::qWaitFor([this] { return m_finished->count() == 450; }, kWaitMs));
    QVERIFY(m_manager->canShowClassCount(classType(0), 50449, true));

    // Nothing for no ids: only the request made after it goes out.
    m_http->clearRequests();
    // A missing request cannot be waited for, so a later one serves as the marker: a stray request
    // from the empty batch would show up beside it in the list.
    m_manager->onBatchRequestGetSchoolSetting({});
    m_manager->getShoolSettingInfo(50999);
    QVERIFY(waitFinished(*m_finished, 50999));
    QCOMPARE(sentSchoolUids(*m_http), QList<QJsonArray>{QJsonArray{50999}});
}

void TestSchoolSettingManager::largeSchoolId()
{
    m_manager->getShoolSettingInfo(kBig);
    QVERIFY(waitFinished(*m_finished, kBig));
    QCOMPARE(m_http->requestsTo(kSettingPath).size(), 1);
    QCOMPARE(m_http->requestsTo(kSettingPath).at(0).body, QByteArray(R"({"schoolUids":[9007199254740993]})"));
    QCOMPARE(m_manager->getShoolSettingInfo(kBig)->getSchoolId(), kBig);
}

void TestSchoolSettingManager::asyncFromLastKnown()
{
    ensureLive(kLife);
    const std::shared_ptr<SchoolSettingInfo> known = m_manager->getShoolSettingInfo(kLife);
    const int signalsBefore = finishedFor(*m_finished, kLife).size();
    expire();
    const SettingsFuture future = m_manager->getShoolSettingInfoAsync(kLife);
    // Last-known settings answer the call on the spot, without waiting for the refresh that the
    // miss starts.
    QVERIFY(future.isFinished());
    QVERIFY(watchUntilFinished(future));
    const QSharedPointer<SchoolSettingInfo> result = future.result();
    QVERIFY(result);
    // The caller receives a copy, so changing it cannot alter the settings the manager keeps.
    QVERIFY(result.data() != known.get());
    QCOMPARE(result->getAiAssistant(), 3);
    QCOMPARE(result->getSchoolId(), kLife);
    // The miss still refreshes the school.
    QVERIFY(waitFinished(*m_finished, kLife, signalsBefore + 1));
}

void TestSchoolSettingManager::asyncAfterFailure()
{
    constexpr quint64 school = 3001;
    m_http->addOneShot("POST", kSettingPath, LocalHttpServer::Reply::api(500));
    const SettingsFuture future = m_manager->getShoolSettingInfoAsync(school, true);
    QVERIFY(!future.isFinished());
    QVERIFY(watchUntilFinished(future));
    const QSharedPointer<SchoolSettingInfo> result = future.result();
    QVERIFY(result);
    // With no last-known settings to offer, a failed fetch still yields an object rather than
    // null. Its school id of 0 tells it apart from a real answer; the other values are its
    // defaults.
    QCOMPARE(result->getSchoolId(), quint64(0));
    QCOMPARE(result->getAiAssistant(), 1);
    QCOMPARE(result->getClassAssistantNum(), 6);
    QCOMPARE(int(result->getSchoolServiceState()), 2);
    QCOMPARE(CapturedLog::containing("oops get school setting info failed, sid: 3001  ordinary: true").size(), 1);
    // The handler's own miss has asked again.
    QVERIFY(waitFinished(*m_finished, school, 2));
    QCOMPARE(m_http->requestsTo(kSettingPath).size(), 2);
}

void TestSchoolSettingManager::freshTwice()
{
    ensureLive(kHidden);
    const std::shared_ptr<SchoolSettingInfo> before = m_manager->getShoolSettingInfo(kHidden);
    m_http->clearRequests();
    const int signalsBefore = finishedFor(*m_finished, kHidden).size();

    // The school is live, yet the fresh getter does not answer from the cache. The second call
    // joins the first one's request: one request and one signal complete both futures.
    const SettingsFuture first = m_manager->getShoolSettingInfoFreshAsync(kHidden);
    const SettingsFuture second = m_manager->getShoolSettingInfoFreshAsync(kHidden);
    QVERIFY(!first.isFinished());
    QVERIFY(watchUntilFinished(first));
    QVERIFY(watchUntilFinished(second));
    QCOMPARE(m_http->requestsTo(kSettingPath).size(), 1);
    QCOMPARE(finishedFor(*m_finished, kHidden).size(), signalsBefore + 1);
    for (const SettingsFuture& future : {first, second}) {
        QVERIFY(future.result());
        QCOMPARE(future.result()->getSchoolId(), kHidden);
        QCOMPARE(future.result()->getAiAssistant(), 4);
    }
    // Each caller gets its own object, even when one reply served both.
    QVERIFY(first.result() != second.result());
    QVERIFY(m_manager->getShoolSettingInfo(kHidden) != before);
}

// Type 4 is shown without any cached entry. Other types need a live one: without it even the
// override gives false, and with it the override gives true whatever the entry says. ensureLive
// relies on that last rule.
void TestSchoolSettingManager::canShowClassCount_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<quint64>("schoolId");
    QTest::addColumn<bool>("override");
    QTest::addColumn<bool>("expected");
    QTest::newRow("type 4, never asked") << 4 << quint64(4002) << false << true;
    QTest::newRow("never asked, override") << 0 << quint64(4002) << true << false;
    QTest::newRow("bureau") << 1 << quint64(4001) << false << false;
    QTest::newRow("bureau, override") << 1 << quint64(4001) << true << true;
    QTest::newRow("shown") << 2 << kLife << false << true;
    QTest::newRow("hidden") << 2 << kHidden << false << false;
    QTest::newRow("hidden, override") << 2 << kHidden << true << true;
}

void TestSchoolSettingManager::canShowClassCount()
{
    QFETCH(int, type);
    QFETCH(quint64, schoolId);
    QFETCH(bool, override);
    QFETCH(bool, expected);
    // Queued only while 4001 is not yet live. The second bureau row finds the entry left by the
    // first, and a reply queued then would stay unused and answer some later test's request.
    if (schoolId == 4001 && !m_manager->canShowClassCount(classType(0), schoolId, true))
        m_http->addOneShot("POST", kSettingPath, LocalHttpServer::Reply::api(21509));
    // 4002 stands for a school never asked for, so no test may fetch it.
    if (schoolId != 4002)
        ensureLive(schoolId);
    // Cleared after ensureLive, so the count below covers canShowClassCount alone, which must not
    // send anything.
    m_http->clearRequests();
    QCOMPARE(m_manager->canShowClassCount(classType(type), schoolId, override), expected);
    QCOMPARE(m_http->requestCount(), 0);
}

void TestSchoolSettingManager::getterOnWorkerThread()
{
    constexpr quint64 school = 5001;
    std::unique_ptr<QThread> worker(QThread::create([this] { m_manager->getShoolSettingInfo(school); }));
    worker->start();
    // This blocks the main thread without running its event loop, so the getter has to return
    // without help from the manager's thread. The request is handled there once waitFinished spins
    // the loop.
    QVERIFY(worker->wait(kWaitMs));
    QVERIFY(waitFinished(*m_finished, school));
    QCOMPARE(sentSchoolUids(*m_http), QList<QJsonArray>{QJsonArray{qint64(school)}});
    QCOMPARE(CapturedLog::containing("start request schoolInfo 5001").size(), 1);
}

// A client thread's getter that misses just before a reply is stored marks
// the school again after the reply has cleared it; the answer to that second
// request finds the school cached. The log line written between the two
// steps stands in for the other thread.
void TestSchoolSettingManager::markSetWhileReplyIsStored()
{
    constexpr quint64 school = 7001;
    std::atomic<bool> armed{true};
    // The space ending the prefix keeps ids such as 70010 from matching. The exchange lets the
    // watcher act once; otherwise the second reply's log line would trigger a third request, and
    // so on.
    CapturedLog::setWatcher([this, &armed](const CapturedLine& line) {
        if (line.message.startsWith(QLatin1String("[AITeaching] SchoolSetting parsed, schoolId: 7001 ")) &&
            armed.exchange(false))
            m_manager->getShoolSettingInfo(school);
    });
    m_manager->getShoolSettingInfo(school);
    const bool both = waitFinished(*m_finished, school, 2);
    // Removed before any check can return, since the watcher holds a reference to the local armed.
    CapturedLog::setWatcher({});
    QVERIFY(both);
    QCOMPARE(m_http->requestsTo(kSettingPath).size(), 2);
    // The second reply finds the school already cached and is still reported as an ordinary
    // success.
    QCOMPARE(finishedFor(*m_finished, school).at(1), finished(school, 0, 1, QString()));

    // Not left pending: after the timer the school is fetched again.
    expire();
    m_manager->getShoolSettingInfo(school);
    QVERIFY(waitFinished(*m_finished, school, 3));
    QCOMPARE(m_http->requestsTo(kSettingPath).size(), 3);
}

// Client threads read while replies are stored and the timer
// empties the cache; afterwards no school is stuck pending: each refreshes
// after the timer again.
void TestSchoolSettingManager::gettersRaceWithReplies()
{
    constexpr quint64 first = 6000;
    constexpr int schools = 8;
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<QThread>> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back(QThread::create([this, &stop, w] {
            for (quint64 round = 0; !stop; ++round) {
                // The offset w starts the threads on different schools, and the remainder wraps
                // them round: w = 3 begins at 6003 and reaches 6000 in round 5, as 8 % 8 is 0.
                const quint64 id = first + (round + w) % schools;
                m_manager->getShoolSettingInfo(id);
                m_manager->getShoolPriceInfo(id);
                m_manager->getSchoolSettingResultCodeInfo(id);
                m_manager->canShowClassCount(classType(0), id, false);
            }
        }));
        workers.back()->start();
    }
    // Replies are stored on this thread while the workers read.
    const bool stormed = QTest::qWaitFor(
        [this] {
            // qWaitFor evaluates this again and again between passes of the event loop, so the
            // cache keeps being emptied while replies come in and the getters keep missing.
            expire();
            return m_finished->count() >= 200;
        },
        120000);
    // The workers use the local stop, so they are ended and joined before stormed is checked.
    stop = true;
    for (const auto& worker : workers)
        QVERIFY(worker->wait(kWaitMs));
    QVERIFY(stormed);

    // A school left pending for ever would never be fetched again.
    expire();
    for (quint64 id = first; id < first + schools; ++id) {
        const bool fetched = QTest::qWaitFor(
            [this, id] {
                // Asking repeatedly is harmless, as a pending school sends nothing more. The
                // getter's own result proves nothing here because it may be last-known settings;
                // canShowClassCount tells whether a new reply was really stored.
                m_manager->getShoolSettingInfo(id);
                return m_manager->canShowClassCount(classType(0), id, true);
            },
            kWaitMs);
        QVERIFY2(fetched, qPrintable(QString::number(id)));
    }
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestSchoolSettingManager)
#include "tst_school_setting_manager.moc"
