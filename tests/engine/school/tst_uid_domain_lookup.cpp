// The user-id domain lookup of the school-settings manager with the real
// engine signed in: form posts to a local HTTP server, the two maps, the
// signal, and a change of user while a lookup is in flight.

#include <QtTest>


#include <memory>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "LoginTestSupport.h"
#include "SchoolTestSupport.h"

using namespace schooltest;
using namespace logintest;
using Org::SchoolSettingManager;

namespace {

// The user who is signed in at the start of each test. failures() takes ids of its own at offsets
// 101 to 103, that is 81102 to 81104, so they meet neither this user nor kUserB.
constexpr quint64 kUserA = 81001;
constexpr quint64 kUserB = 81002;
const QString kLogFile = QStringLiteral("plugins/agency/CoreEngine/SchoolSettingManager");

// The 1 is the reply's error number for success and returns as errorNo in the signal. It does not
// prove success alone: a network failure also reports errorNo 1, with networkError 1 beside it.
LocalHttpServer::Reply hostReply(const QString& host)
{
    return LocalHttpServer::Reply::api(1, QString(), QJsonObject{{"host", host}});
}

// Lists the signal's six arguments in the order it carries them, so that a recorded signal can be
// compared as a whole.
QVariantList lookup(quint64 uid, const QString& host, int flag, int networkError, int errorNo,
                    const QString& error)
{
    return QVariantList{qlonglong(uid), host, flag, networkError, errorNo, error};
}

} // namespace

class TestUidDomainLookup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ownIdWithFlagOne();
    void failures_data();
    void failures();
    void otherFlags();
    void userChangesWhileInFlight();

private:
    void signIn(quint64 uid);
    // Signs the current user out and `uid` in.
    void switchUser(quint64 uid);
    // Waits for `count` signals since init().
    bool waitSignals(int count);

    ZolEngine::CoreEngine* m_engine = nullptr;
    ZolEngine::LoginObject* m_login = nullptr;
    SchoolSettingManager* m_manager = nullptr;
    std::unique_ptr<LocalHttpServer> m_http;
    std::unique_ptr<QSignalSpy> m_spy;
};

// The order matters: the login reply is delivered after the engine has synced on the request, and
// the result is read after a second sync. A failed check marks the test as failed but returns from
// this helper alone, so the caller carries on.
void TestUidDomainLookup::signIn(quint64 uid)
{
    m_login->onUserLogin(86, QStringLiteral("user-%1").arg(uid), QStringLiteral("pw"), 1);
    QVERIFY(syncEngine(m_engine));
    QVERIFY(deliverLoginReply(0, uid));
    QVERIFY(syncEngine(m_engine));
    QVERIFY(m_login->isLogined());
    QCOMPARE(m_engine->uid(), uid);
}

bool TestUidDomainLookup::waitSignals(int count)
{
    // qWaitFor() keeps the event loop of this thread running, which the replies need in order to
    // be handled. It gives false if the count is not reached within kWaitMs.
    return QTest::qWaitFor([this, count] { return m_spy->count() >= count; }, kWaitMs);
}

void TestUidDomainLookup::initTestCase()
{
    CapturedLog::install();
    m_http = std::make_unique<LocalHttpServer>();
    // The API address is set before the engine starts and signs in, so no request goes to another
    // server.
    useApi(m_http->baseUrl());
    m_engine = startedEngine();
    QVERIFY(m_engine);
    m_login = m_engine->loginObject();
    QVERIFY(m_login);
    signIn(kUserA);
    m_manager = SchoolSettingManager::getInstance();
}

void TestUidDomainLookup::init()
{
    // Syncs first, then clears routes, requests and log, so that work left in the engine does not
    // show up in the new test's counts. The new spy starts again at zero.
    QVERIFY(syncEngine(m_engine));
    m_http->clearRoutes();
    m_http->clearRequests();
    CapturedLog::clear();
    m_spy = std::make_unique<QSignalSpy>(m_manager, &SchoolSettingManager::signalGetUidDomainNameFinished);
}

void TestUidDomainLookup::cleanup()
{
    m_spy.reset();
    // Runs after a failed test too, so the next one finds the local server and user A again even
    // if failures() stopped while the address pointed at a closed port.
    useApi(m_http->baseUrl());
    if (m_engine->uid() != kUserA)
        switchUser(kUserA);
}

void TestUidDomainLookup::switchUser(quint64 uid)
{
    m_login->requestLogout();
    QVERIFY(syncEngine(m_engine));
    signIn(uid);
}

void TestUidDomainLookup::ownIdWithFlagOne()
{
    m_http->addOneShot("POST", kDomainPath, hostReply("edu-a.test"));
    // The call does not wait: with nothing stored it returns an empty text and starts a request,
    // and the host arrives with the signal.
    QCOMPARE(m_manager->getUidDomainName(kUserA, 1), QString());
    QVERIFY(waitSignals(1));
    QCOMPARE(m_spy->at(0), lookup(kUserA, "edu-a.test", 1, 0, 1, QString()));

    const QList<LocalHttpServer::Request> sent = m_http->requestsTo(kDomainPath);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).method, QByteArray("POST"));
    QVERIFY(sent.at(0).header("content-type").startsWith("application/x-www-form-urlencoded"));
    QCOMPARE(sent.at(0).form(), (QMap<QString, QString>{{"UID", QString::number(kUserA)}, {"flag", "1"}}));

    // Now the host is returned at once. The total of two requests checked below, this test's first
    // and the one for flag 2, shows that this call sent none.
    QCOMPARE(m_manager->getUidDomainName(kUserA, 1), QStringLiteral("edu-a.test"));
    QCOMPARE(m_manager->getUidDomainName(kUserA, 2).isEmpty(), true); // flag 2 is apart: it asks
    // No reply was set up for this request, so the test just waits for its signal and does not
    // look at what it says.
    QVERIFY(waitSignals(2));
    QCOMPARE(m_http->requestsTo(kDomainPath).size(), 2);
    QCOMPARE(CapturedLog::from(kLogFile, "onReplyGetUidDomainName 1").size(), 1);
    QCOMPARE(CapturedLog::from(kLogFile, "onGetUidDomainNameFinished 81001 1 edu-a.test").size(), 1);
}

void TestUidDomainLookup::failures_data()
{
    QTest::addColumn<QString>("kind"); // "errno", "network", "text"
    QTest::addColumn<int>("networkError");
    QTest::addColumn<int>("errorNo");
    QTest::addColumn<QString>("error");
    QTest::addColumn<quint64>("uid"); // a user of its own, with nothing stored
    // The sum stays a quint64 because kUserA is one, and QtTest insists that a value has exactly
    // the type of its column.
    QTest::newRow("errno 5") << "errno" << 0 << 5 << "bad uid" << kUserA + 101;
    QTest::newRow("network failure") << "network" << 1 << 1 << QString() << kUserA + 102;
    // A reply that cannot be parsed leaves errorNo at 0. That counts as a failure here, since
    // success is 1.
    QTest::newRow("not JSON") << "text" << 0 << 0 << QString() << kUserA + 103;
}

void TestUidDomainLookup::failures()
{
    QFETCH(QString, kind);
    QFETCH(int, networkError);
    QFETCH(int, errorNo);
    QFETCH(QString, error);
    QFETCH(quint64, uid);
    // Signing in as the row's own user means that no host from an earlier test or row can answer
    // the first call.
    switchUser(uid);
    // Prepares the next lookup to fail and is used twice, so it must be called before the request
    // is made. For "network" it moves the API address to a closed port, and the test has to move
    // it back afterwards.
    auto failNext = [&] {
        if (kind == "network") {
            const QString closed = closedPortUrl();
            QVERIFY(!closed.isEmpty());
            useApi(closed);
        } else if (kind == "errno") {
            // The failed reply still carries a host, "x", so the test can show that it is neither
            // passed on in the signal nor stored.
            m_http->addOneShot("POST", kDomainPath,
                               LocalHttpServer::Reply::api(5, "bad uid", QJsonObject{{"host", "x"}}));
        } else {
            m_http->addOneShot("POST", kDomainPath, LocalHttpServer::Reply::text("not json"));
        }
    };

    failNext();
    QCOMPARE(m_manager->getUidDomainName(uid, 2), QString());
    QVERIFY(waitSignals(1));
    useApi(m_http->baseUrl());

    const QVariantList args = m_spy->at(0);
    QCOMPARE(args.size(), 6);
    // Compares the first five arguments alone, because the error text depends on the kind of
    // failure and is checked separately below.
    QCOMPARE(args.mid(0, 5), lookup(uid, QString(), 2, networkError, errorNo, QString()).mid(0, 5));
    if (kind == "network")
        QVERIFY(!args.at(5).toString().isEmpty()); // the web proxy's text
    else
        QCOMPARE(args.at(5).toString(), error);
    QCOMPARE(CapturedLog::from(kLogFile, QStringLiteral("onReplyGetUidDomainName:error networkError=%1, errorNo=%2, "
                                                        "errorString=%3")
                                             .arg(networkError)
                                             .arg(errorNo)
                                             .arg(args.at(5).toString()))
                 .size(),
             1);

    // Not kept: the next call asks again, and its answer is kept.
    m_http->clearRequests();
    m_http->addOneShot("POST", kDomainPath, hostReply("after.test"));
    // An empty result here proves that the failure was not stored as an answer: the manager asks
    // again, and the next check finds exactly one request.
    QCOMPARE(m_manager->getUidDomainName(uid, 2), QString());
    QVERIFY(waitSignals(2));
    QCOMPARE(m_http->requestsTo(kDomainPath).size(), 1);
    QCOMPARE(m_manager->getUidDomainName(uid, 2), QStringLiteral("after.test"));

    // A later failure leaves that answer in place.
    failNext();
    // getUidDomainName() would return the stored host and send nothing, so the request is made
    // directly to get a second failure.
    m_manager->requestGetUidDomainName(2);
    QVERIFY(waitSignals(3));
    useApi(m_http->baseUrl());
    // The signal reports an empty host for this failure although "after.test" is stored, so a
    // listener must not read it as "there is no host".
    QCOMPARE(m_spy->at(2).at(1).toString(), QString());
    m_http->clearRequests();
    QCOMPARE(m_manager->getUidDomainName(uid, 2), QStringLiteral("after.test"));
    QCOMPARE(m_http->requestsTo(kDomainPath).size(), 0);
}

void TestUidDomainLookup::otherFlags()
{
    // Flag 3 sends nothing through this call: the single request counted further down is the one
    // made directly.
    QCOMPARE(m_manager->getUidDomainName(kUserA, 3), QString());
    m_http->addOneShot("POST", kDomainPath, hostReply("three.test"));
    m_manager->requestGetUidDomainName(3);
    QVERIFY(waitSignals(1));
    QCOMPARE(m_spy->at(0), lookup(kUserA, "three.test", 3, 0, 1, QString()));
    QCOMPARE(m_http->requestsTo(kDomainPath).size(), 1);
    QCOMPARE(m_http->requestsTo(kDomainPath).at(0).form().value("flag"), QStringLiteral("3"));
    // Flag 3 lands in the map of flag 2, where flag 2 finds it.
    QCOMPARE(m_manager->getUidDomainName(kUserA, 2), QStringLiteral("three.test"));
    // Still empty after the host has arrived, because this call does not look into the map of flag
    // 2 for flag 3. The count stays at one, so it did not ask either.
    QCOMPARE(m_manager->getUidDomainName(kUserA, 3), QString());
    QCOMPARE(m_http->requestsTo(kDomainPath).size(), 1);
}

void TestUidDomainLookup::userChangesWhileInFlight()
{
    m_http->addOneShot("POST", kDomainPath, hostReply("host-of-a.test"));
    // Nothing runs this thread's event loop for the test's own wait until B is signed in, so the
    // answer belongs to a user who is no longer the current one.
    m_manager->requestGetUidDomainName(1);
    // The reply is handled on this thread, so it waits until the users have changed.
    m_login->requestLogout();
    QVERIFY(syncEngine(m_engine));
    signIn(kUserB);
    QVERIFY(waitSignals(1));
    // The signal names A, the user who asked, although B is signed in by now. Taking the id when
    // the reply arrives would file A's host under B.
    QCOMPARE(m_spy->at(0), lookup(kUserA, "host-of-a.test", 1, 0, 1, QString()));
    QCOMPARE(m_http->requestsTo(kDomainPath).at(0).form().value("UID"), QString::number(kUserA));
    QCOMPARE(m_manager->getUidDomainName(kUserA, 1), QStringLiteral("host-of-a.test"));

    // B has nothing stored: its own lookup, under its own id.
    m_http->addOneShot("POST", kDomainPath, hostReply("host-of-b.test"));
    QCOMPARE(m_manager->getUidDomainName(kUserB, 1), QString());
    QVERIFY(waitSignals(2));
    QCOMPARE(m_spy->at(1), lookup(kUserB, "host-of-b.test", 1, 0, 1, QString()));
    // B's answer was stored beside A's and did not replace it.
    QCOMPARE(m_manager->getUidDomainName(kUserA, 1), QStringLiteral("host-of-a.test"));
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestUidDomainLookup)
#include "tst_uid_domain_lookup.moc"
