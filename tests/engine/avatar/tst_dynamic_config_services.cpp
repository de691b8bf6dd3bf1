// The dynamic-configuration and key-value services as other libraries reach
// them: through the utility library's getters, on the real encrypted store,
// with the configuration API on a local server.

#include <QtTest>

#include <atomic>
#include <thread>

#include "EngineTestMain.h"
#include "AvatarTestSupport.h"
#include "CapturedLog.h"
#include "IHandyDataBaseService.h"
#include "IHttpDynamicConfigService.h"
#include "LocalHttpServer.h"
#include "ZolSettings.h"

using namespace avatartest;
using Reply = LocalHttpServer::Reply;
using Answer = IHttpDynamicConfigService::Answer;

// Puts the type into QVariant, which the Reply column of refresh_data() and its QFETCH need. The
// macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(LocalHttpServer::Reply)

namespace {

// The path the manager posts to under the configured base. The routes and the request counts both
// use it.
const QString kApiPath = QStringLiteral("/client-base-api/getConfigValue");

// Takes both fields as raw JSON values, so a row can send the time as a number, as text or as
// nonsense. Rows with need_update 0 or absent build their object by hand.
QJsonObject update(const QJsonValue& content, const QJsonValue& serverTime)
{
    return QJsonObject{{"need_update", 1}, {"content", content}, {"server_time", serverTime}};
}

// Waits (running the manager's continuations) for the promise's answer.
bool answerOf(const IHttpDynamicConfigService::AnswerPromise& promise, Answer& answer)
{
    zol_async::Future<Answer> future = promise->getFuture();
    // qWaitFor keeps the event loop turning while it polls; a blocking wait here would hold up the
    // continuations that fulfil the promise. After 30 seconds the function gives up and leaves the
    // caller's answer as it was.
    if (!QTest::qWaitFor([&] { return future.status() == zol_async::Status::Done; }, 30000))
        return false;
    answer = future.result().value();
    return true;
}

} // namespace

// The tests share one local server, one store and one process-wide registration, and run in the
// order they are declared. The getters give the provider created last and turn null when it is
// destroyed, even though AvatarManager::instance() still lives. So once
// concurrentUseLosesNothing() has dropped its own provider, later tests use the instance directly
// or create another one. A new test that uses config() or pairs() belongs before that point.
class DynamicConfigServicesTest : public QObject
{
    Q_OBJECT

private:
    // Keeps its routes and requests from one test to the next, so a test sets its route and clears
    // the requests before it counts them.
    LocalHttpServer* m_http = nullptr;

    // Asked afresh at each use instead of being kept in a member, because the registered provider
    // changes during the run.
    static IHttpDynamicConfigService* config() { return IHttpDynamicConfigService::httpDynamicConfigService(); }
    static IHandyDataBaseService* pairs() { return IHandyDataBaseService::handyDataBaseService(); }
    // The setting outlasts the test that made it. A test that sends a request therefore sets it
    // first, or it could inherit the dead address of the "connection refused" row.
    void pointApiAt(const QString& base)
    {
        ZolSettings::instance()->setSetting(QStringLiteral("WebProxy/ApiUrl"), base, true);
    }

private slots:
    void initTestCase()
    {
        CapturedLog::install();
        // Must come before the first AvatarManager::instance() call: that call creates the
        // manager, which registers itself for both services.
        QVERIFY(!config());
        QVERIFY(!pairs());
        m_http = new LocalHttpServer;
        AvatarManager& manager = AvatarManager::instance();
        // The manager has several bases, so an interface pointer may differ from the object's own
        // address. The cast gives the adjusted pointer that the getter has to return.
        QCOMPARE(config(), static_cast<IHttpDynamicConfigService*>(&manager));
        QCOMPARE(pairs(), static_cast<IHandyDataBaseService*>(&manager));
    }

    void cleanupTestCase() { delete m_http; }

    // The ok column says whether the server gave a usable reply, not whether the value changed:
    // need_update 0 is a success that returns the cached pair. A failure returns the cached pair
    // too, but with false.
    void refresh_data()
    {
        QTest::addColumn<bool>("cached"); // ("old", 5) stored before
        QTest::addColumn<int>("server");  // 0 the local server, 1 a refused connection
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("value");
        QTest::addColumn<qulonglong>("timeStamp");

        // Also fills the reply column of the "connection refused" row, where it is never served
        // because the request goes to a closed port.
        const Reply fails = Reply::failing(500);
        // The first argument of Reply::api is the errno: 1 stands for success here and 0 for a
        // refusal, as the "errno 0" row shows.
        QTest::newRow("nothing cached, new value")
            << false << 0 << Reply::api(1, QString(), update("v1", 1700)) << true << "v1" << 1700ull;
        QTest::newRow("cached, new value")
            << true << 0 << Reply::api(1, QString(), update("v2", 1800)) << true << "v2" << 1800ull;
        QTest::newRow("time as text") << true << 0 << Reply::api(1, QString(), update("v3", "1900")) << true << "v3"
                                      << 1900ull;
        // The reply still carries a content, "x", to show that it is ignored unless need_update
        // asks for it.
        QTest::newRow("cached, need_update 0") << true << 0
                                               << Reply::api(1, QString(), QJsonObject{{"need_update", 0}, {"content", "x"}})
                                               << true << "old" << 5ull;
        QTest::newRow("cached, need_update absent")
            << true << 0 << Reply::api(1, QString(), QJsonObject{{"content", "x"}}) << true << "old" << 5ull;
        // The body holds a complete update, yet errno 0 outweighs it: neither "x" nor its time may
        // reach the answer or the store.
        QTest::newRow("errno 0") << true << 0 << Reply::api(0, "refused", update("x", 1)) << false << "old" << 5ull;
        QTest::newRow("status 500") << true << 0 << fails << false << "old" << 5ull;
        QTest::newRow("connection refused") << true << 1 << fails << false << "old" << 5ull;
        QTest::newRow("nothing cached, status 500") << false << 0 << fails << false << "" << 0ull;
        // A plain conversion of -5 to an unsigned 64-bit number would give 18446744073709551611.
        // The expected time is 0, while the content is still accepted.
        QTest::newRow("negative server_time")
            << true << 0 << Reply::api(1, QString(), update("neg", -5)) << true << "neg" << 0ull;
        QTest::newRow("non-numeric server_time")
            << true << 0 << Reply::api(1, QString(), update("nan", "soon")) << true << "nan" << 0ull;
    }

    // One refresh against the answer, the row and the form the server received.
    void refresh()
    {
        QFETCH(bool, cached);
        QFETCH(int, server);
        QFETCH(Reply, reply);
        QFETCH(bool, ok);
        QFETCH(QString, value);
        QFETCH(qulonglong, timeStamp);
        // The store is not emptied between rows. A key made from the row's tag keeps the uncached
        // rows free of what earlier rows saved.
        const QString key = QStringLiteral("key-%1").arg(QTest::currentDataTag());
        if (cached)
            config()->upsertHttpDynamicConfig(key, QStringLiteral("old"), 5);
        std::unique_ptr<LocalHttpServer> closed;
        if (server == 1) {
            closed = std::make_unique<LocalHttpServer>();
            // The address has to be read while the server exists. Destroying the server then frees
            // the port, and a connection to it is refused.
            const QString base = closed->baseUrl();
            closed.reset();
            pointApiAt(base);
        } else {
            pointApiAt(m_http->baseUrl());
        }
        m_http->setRoute("POST", kApiPath, reply);
        m_http->clearRequests();
        // Captured lines pile up over the rows, so the check further down compares with this
        // count: with 2 lines before, a failed row must end with 3 and a successful one with 2.
        const int failedLines = CapturedLog::containing(QStringLiteral("oops failed to get http dynamic config")).size();

        Answer answer;
        QVERIFY(answerOf(config()->queryHttpDynamicConfigFromHttp(key), answer));
        QCOMPARE(std::get<0>(answer), ok);
        QCOMPARE(std::get<1>(answer), value);
        QCOMPARE(std::get<2>(answer), quint64(timeStamp));

        // Marker values that no row expects, so a look-up that finds nothing but still writes to
        // its output arguments is noticed.
        QString storedValue = QStringLiteral("untouched");
        quint64 storedTime = 77;
        // A row exists if it was stored beforehand or the refresh succeeded. A failed refresh must
        // not create one.
        QCOMPARE(config()->queryHttpDynamicConfig(key, storedValue, storedTime), cached || ok);
        if (cached || ok) {
            QCOMPARE(storedValue, value);
            QCOMPARE(storedTime, quint64(timeStamp));
        } else {
            QCOMPARE(storedValue, QStringLiteral("untouched"));
            QCOMPARE(storedTime, quint64(77));
        }
        QCOMPARE(CapturedLog::containing(QStringLiteral("oops failed to get http dynamic config")).size(),
                 failedLines + (ok ? 0 : 1));
        if (server == 0) {
            const QList<LocalHttpServer::Request> sent = m_http->requestsTo(kApiPath);
            QCOMPARE(sent.size(), 1);
            const QMap<QString, QString> form = sent.first().form();
            QCOMPARE(form.value("configKey"), key);
            // The request carries the stored time, 5 from the upsert above, or 0 when the key has
            // no row.
            QCOMPARE(form.value("reqtime"), cached ? QStringLiteral("5") : QStringLiteral("0"));
        }
    }

    void secondRefreshSendsTheStoredTime()
    {
        pointApiAt(m_http->baseUrl());
        const QString key = QStringLiteral("twice");
        // 123456789012 does not fit in 32 bits but is exact as a JSON double. It must come back
        // whole from the store and go out as plain digits, not in exponent form.
        m_http->setRoute("POST", kApiPath, Reply::api(1, QString(), update("first", 123456789012.0)));
        Answer answer;
        QVERIFY(answerOf(config()->queryHttpDynamicConfigFromHttp(key), answer));
        m_http->clearRequests();
        m_http->setRoute("POST", kApiPath, Reply::api(1, QString(), QJsonObject{{"need_update", 0}}));
        QVERIFY(answerOf(config()->queryHttpDynamicConfigFromHttp(key), answer));
        // The second reply has no content at all, so this answer can only come from the stored
        // row.
        QCOMPARE(answer, Answer(true, QStringLiteral("first"), 123456789012ull));
        QCOMPARE(m_http->lastRequest().form().value("reqtime"), QStringLiteral("123456789012"));
    }

    void clearConfig()
    {
        config()->upsertHttpDynamicConfig(QStringLiteral("gone"), QStringLiteral("v"), 1);
        config()->clearHttpDynamicConfigInfo();
        QString value;
        quint64 time = 0;
        QVERIFY(!config()->queryHttpDynamicConfig(QStringLiteral("gone"), value, time));
        // Counts the whole table, so rows left by the earlier refresh tests must be gone as well.
        QCOMPARE(rawOne(QStringLiteral("select count(*) from HttpDynamicConfigInfo")), QStringLiteral("0"));
    }

    void keyValuePairs_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "theme" << "dark";
        QTest::newRow("quotes") << "it's \"quoted\"" << "va'l\"ue";
        // Pasted into a statement, this key would end the string literal early. It has to be
        // stored and read back as ordinary text.
        QTest::newRow("statement text") << "k'; DROP TABLE HandyDataBaseService; --" << "v; DELETE FROM UserHead; --";
        QTest::newRow("non-Latin") << QString::fromUtf8("键-ключ") << QString::fromUtf8("值 — значение ✓");
        // An empty value is still a stored pair: the query must return true and overwrite the
        // marker, unlike the query for an absent key.
        QTest::newRow("empty value") << "empty" << "";
    }

    void keyValuePairs()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        pairs()->upsertHandyDataBaseServiceByKey(key, QStringLiteral("first"));
        // The second write to the same key must replace the first; the count below would be 2 if
        // it added a row.
        pairs()->upsertHandyDataBaseServiceByKey(key, value);
        QString read = QStringLiteral("untouched");
        QVERIFY(pairs()->queryHandyDataBaseServiceByKey(key, read));
        QCOMPARE(read, value);
        // This raw query builds its own literal, so quotes in the key are doubled: it's becomes
        // 'it''s'.
        QCOMPARE(rawOne(QStringLiteral("select count(*) from HandyDataBaseService where key=%1")
                            .arg(QStringLiteral("'%1'").arg(QString(key).replace("'", "''")))),
                 QStringLiteral("1"));
        // Stored values must not show up in the log. Values under three characters are left out
        // because the empty text is contained in every line.
        for (const CapturedLine& line : CapturedLog::lines())
            QVERIFY(value.size() < 3 || !line.message.contains(value));
    }

    void pairsAbsentAndCleared()
    {
        pairs()->upsertHandyDataBaseServiceByKey(QStringLiteral("a"), QStringLiteral("1"));
        pairs()->upsertHandyDataBaseServiceByKey(QStringLiteral("b"), QStringLiteral("2"));
        QString read = QStringLiteral("untouched");
        QVERIFY(!pairs()->queryHandyDataBaseServiceByKey(QStringLiteral("absent"), read));
        QCOMPARE(read, QStringLiteral("untouched"));
        // Every pair goes, whatever its key.
        pairs()->clearHandyDataBaseServiceByKey();
        QVERIFY(!pairs()->queryHandyDataBaseServiceByKey(QStringLiteral("a"), read));
        QCOMPARE(rawOne(QStringLiteral("select count(*) from HandyDataBaseService")), QStringLiteral("0"));
        QCOMPARE(read, QStringLiteral("untouched"));
    }

    // Several threads on both services while avatar writes run on others.
    void concurrentUseLosesNothing()
    {
        // Both tables start empty, so the final counts can be exact: 4 threads times 60 keys make
        // 240 rows in each.
        pairs()->clearHandyDataBaseServiceByKey();
        config()->clearHttpDynamicConfigInfo();
        constexpr int kThreads = 4;
        constexpr int kEach = 60;
        constexpr quint64 kFirstUid = 700000;
        std::atomic<bool> writing{true};
        std::atomic<int> avatarWrites{0};
        // Declared before the threads that use it and destroyed after they are joined. Its end
        // also leaves both getters null for the tests that follow.
        Downloads avatars;
        // The test manager registered itself last; the services go through it.
        std::vector<std::thread> threads;
        for (int w = 0; w < 2; ++w) {
            // The loop variable is captured by value since it changes while the threads run. The
            // rest may be captured by reference because the threads are joined before this scope
            // ends.
            threads.emplace_back([&, w] {
                const QPixmap picture = solid(16);
                // Makes at least 20 writes even if the other threads finish first. Writer 0 counts
                // up from uid 700000 and writer 1 from 800000, so their rows stay apart for up to
                // 100000 writes.
                for (quint64 i = 0; writing.load() || i < 20; ++i) {
                    avatars.updateUserAvatar(kFirstUid + w * 100000 + i, QUrl(QStringLiteral("/a.png")), QString(),
                                             picture);
                    ++avatarWrites;
                }
            });
        }
        std::vector<std::thread> users;
        for (int t = 0; t < kThreads; ++t) {
            users.emplace_back([t] {
                for (int i = 0; i < kEach; ++i) {
                    // Thread and turn make the key unique, for example "t2-17", so a lost write
                    // shows as a missing row.
                    const QString key = QStringLiteral("t%1-%2").arg(t).arg(i);
                    IHandyDataBaseService::handyDataBaseService()->upsertHandyDataBaseServiceByKey(key, key);
                    IHttpDynamicConfigService::httpDynamicConfigService()->upsertHttpDynamicConfig(key, key, quint64(i));
                    QString value;
                    IHandyDataBaseService::handyDataBaseService()->queryHandyDataBaseServiceByKey(key, value);
                }
            });
        }
        for (std::thread& user : users)
            user.join();
        // The flag is cleared after the service threads end, which keeps the avatar writes going
        // throughout their work. It must come before the next joins, or the writers would loop for
        // ever.
        writing = false;
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(rawOne(QStringLiteral("select count(*) from HandyDataBaseService")), QString::number(kThreads * kEach));
        QCOMPARE(rawOne(QStringLiteral("select count(*) from HttpDynamicConfigInfo")), QString::number(kThreads * kEach));
        QCOMPARE(rawOne(QStringLiteral("select count(*) from UserHead where uid >= %1").arg(kFirstUid)),
                 QString::number(avatarWrites.load()));
    }

    void castsByName()
    {
        AvatarManager& manager = AvatarManager::instance();
        QObject* object = &manager;
        QCOMPARE(qobject_cast<IHttpDynamicConfigService*>(object), static_cast<IHttpDynamicConfigService*>(&manager));
        QCOMPARE(qobject_cast<IHandyDataBaseService*>(object), static_cast<IHandyDataBaseService*>(&manager));
        // qt_metacast returns a void pointer to the interface part of the object. The expected
        // value is therefore cast to the interface first; casting &manager straight to void* could
        // give another address.
        QCOMPARE(object->qt_metacast("IHttpDynamicConfigService"),
                 static_cast<void*>(static_cast<IHttpDynamicConfigService*>(&manager)));
        QCOMPARE(object->qt_metacast("IHandyDataBaseService"),
                 static_cast<void*>(static_cast<IHandyDataBaseService*>(&manager)));
        QVERIFY(!object->qt_metacast("IUnknownService"));
    }

    // A provider destroyed before the reply still answers its promise, once.
    void refreshOutlivesItsProvider()
    {
        pointApiAt(m_http->baseUrl());
        m_http->setRoute("POST", kApiPath, Reply::api(1, QString(), update("late", 9)).withDelay(300));
        m_http->clearRequests();
        auto* own = new Downloads;
        own->upsertHttpDynamicConfig(QStringLiteral("outlived"), QStringLiteral("cached"), 3);
        const IHttpDynamicConfigService::AnswerPromise promise =
            own->queryHttpDynamicConfigFromHttp(QStringLiteral("outlived"));
        // No event loop has run since the request was made, so the reply cannot have been handled
        // yet. The promise is then answered with false and the cached pair.
        delete own;
        Answer answer;
        QVERIFY(answerOf(promise, answer));
        QCOMPARE(answer, Answer(false, QStringLiteral("cached"), 3));
        // The reply that comes later changes nothing.
        QTRY_COMPARE(m_http->requestsTo(kApiPath).size(), 1);
        // The server has the request by now and holds its reply for 300 ms, so 400 ms is enough
        // for it to arrive.
        QTest::qWait(400);
        QString value;
        quint64 time = 0;
        // Read through the instance, because the getters are null once the later provider is gone.
        // Both managers see the same store.
        QVERIFY(AvatarManager::instance().queryHttpDynamicConfig(QStringLiteral("outlived"), value, time));
        QCOMPARE(value, QStringLiteral("cached"));
    }

    // Last: a destroyed provider withdraws, and its validator turns null.
    void destroyedProviderWithdraws()
    {
        auto* own = new Downloads;
        QCOMPARE(config(), static_cast<IHttpDynamicConfigService*>(own));
        QCOMPARE(pairs(), static_cast<IHandyDataBaseService*>(own));
        // A QPointer clears itself when its QObject is destroyed, so a holder of the validator can
        // tell that the provider has gone.
        const QPointer<QObject> validator = config()->getHttpDynamicConfigValidator();
        QCOMPARE(validator.data(), static_cast<QObject*>(own));
        delete own;
        QVERIFY(validator.isNull());
        // The getters do not fall back to the AvatarManager instance, which still exists.
        QVERIFY(!config());
        QVERIFY(!pairs());
    }
};

ZOL_ENGINE_TEST_MAIN(DynamicConfigServicesTest)
#include "tst_dynamic_config_services.moc"
