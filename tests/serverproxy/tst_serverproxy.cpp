/*
 * Drives one shared ServerProxy from the test thread and checks which thread runs what, what is
 * counted and what is logged. A message given to deliver is decoded on the proxy's thread and then
 * handed to the handler registered with listen, here on a worker thread. In the other direction,
 * send records a request in the journal and a responder may answer it through deliver. The work is
 * asynchronous, so a test calls flush or settle before it reads results. Counters, journal and
 * responder outlive a single test, which is why tests compare with earlier counts and clear up
 * what they used.
 */
#include <QSemaphore>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <stdexcept>

#include "ServerProxy/LogCapture.h"
#include "support/ProxyTestSupport.h"

using namespace proxytest;
using zol::serverproxy::SentRequest;
using zol::serverproxy::ServerProxy;

// A row gives the type, the member and the getter of one field. The member names are also the keys
// of the recorded field map, as sendRecordsRequest checks.
#define ZOL_FIELDS_TestRequest(X) \
    X(quint64, uid, GetUid)        \
    X(std::string, name, GetName)
ZOL_SP_REQUEST_BEGIN(TestRequest, 0x7F000010, ZOL_FIELDS_TestRequest)
    TestRequest(quint64 u, std::string n)
    {
        uid = u;
        name = std::move(n);
    }
ZOL_SP_REQUEST_END

#define ZOL_FIELDS_TestReply(X) X(std::string, echo, GetEcho)
ZOL_SP_MESSAGE_BEGIN(TestReply, 0x7F000011, ZOL_FIELDS_TestReply)
ZOL_SP_MESSAGE_END

namespace {

// Builds message bytes by hand, highest byte first: be32(1000) gives 00 00 03 e8.
QByteArray be32(quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    return QByteArray(b, 4);
}

QByteArray be64(quint64 v)
{
    char b[8];
    qToBigEndian(v, b);
    return QByteArray(b, 8);
}

// Lets a data row name the counter it expects to move. A name that is not recognised reads
// delivered, so a misspelt name is not reported as such.
quint64 counter(const ServerProxy::Stats& s, const QString& name)
{
    if (name == QLatin1String("decodeFailed"))
        return s.decodeFailed;
    if (name == QLatin1String("refused"))
        return s.refused;
    if (name == QLatin1String("noCreator"))
        return s.noCreator;
    return s.delivered;
}

// Keeps the messages that reached one handler.
template <class T>
struct Inbox {
    // Guards both lists, which the handler's thread fills while the test thread reads them.
    QMutex mutex;
    QList<std::shared_ptr<T>> messages;
    QList<QThread*> threads;
    // The two lists grow together, so threads[i] is the thread on which messages[i] arrived. Code
    // that removes from one has to remove from the other.
    void add(std::shared_ptr<T> m)
    {
        QMutexLocker lock(&mutex);
        messages.append(std::move(m));
        threads.append(QThread::currentThread());
    }
};

} // namespace

class TestServerProxy : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void deliveredMessageIsDecodedOnProxyThread();
    void badBytesAreDroppedCleanly_data();
    void badBytesAreDroppedCleanly();
    void idWithoutCreatorIsDropped();
    void raiseDispatchesOnProxyThread();
    void flushWaitsForChainedJobs();
    void failingJobDoesNotStopTheThread();
    void sendRecordsRequest();
    void responderRepliesArriveThroughListen();
    void journalKeepsNewestWithinCapacity();
    void restartsAfterShutdown();

private:
    LoopThread* m_worker = nullptr;
    Receiver* m_receiver = nullptr;
    Recorder m_recorder;
    Inbox<TestNotice> m_notices;
};

void TestServerProxy::initTestCase()
{
    m_worker = new LoopThread(QStringLiteral("worker"));
    // The receiver is created and registered on the worker thread, where its handler is expected
    // to run.
    m_worker->run([this] {
        m_receiver = new Receiver(&m_recorder, QStringLiteral("r"));
        listen<TestNotice>(m_receiver, [this](std::shared_ptr<TestNotice> m) { m_notices.add(std::move(m)); });
    });
}

void TestServerProxy::cleanupTestCase()
{
    // The receiver goes first, on the thread that made it, while that thread can still run the
    // job.
    m_worker->run([this] { delete m_receiver; });
    delete m_worker;
}

void TestServerProxy::deliveredMessageIsDecodedOnProxyThread()
{
    // The counters keep growing over the whole run, so the test checks the difference.
    const quint64 delivered = proxy().stats().delivered;
    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(42, "h\xc3\xa9llo", 3), 9));
    QVERIFY(settle({m_worker}));

    QMutexLocker lock(&m_notices.mutex);
    QCOMPARE(m_notices.messages.size(), 1);
    // Taking the message out, and its thread further down, leaves both lists empty for the tests
    // that follow.
    const std::shared_ptr<TestNotice> m = m_notices.messages.takeFirst();
    QCOMPARE(m->GetUid(), quint64(42));
    QCOMPARE(QString::fromStdString(m->GetText()), QStringLiteral("h\u00e9llo"));
    QCOMPARE(m->GetTags(), (std::vector<std::string>{"a", "b"}));
    QCOMPARE(m->GetResponseCode(), 3u);
    QCOMPARE(m->GetSequence(), 9u);
    // Decoding and handling happen on two different threads: the proxy decodes, the worker
    // receives.
    QCOMPARE(m->decodedOn, proxy().thread());
    QCOMPARE(m_notices.threads.takeFirst(), m_worker->thread());
    QCOMPARE(proxy().stats().delivered, delivered + 1);
}

void TestServerProxy::badBytesAreDroppedCleanly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    // The name of the counter that has to go up by one; "accepted" is what deliver returns at
    // once. Malformed bytes are accepted and fail later, when they are decoded.
    QTest::addColumn<QString>("counted");

    const QByteArray whole = noticeBytes(1, "text");
    QTest::newRow("empty") << QByteArray() << true << "decodeFailed";
    // These rows break the message at different depths. As built here, it starts with a 4-byte
    // response code, an 8-byte uid and a 4-byte text length, followed by the text and a 4-byte
    // list count.
    QTest::newRow("response code only") << be32(0) << true << "decodeFailed";
    QTest::newRow("last byte missing") << whole.left(whole.size() - 1) << true << "decodeFailed";
    // The length announces 1000 bytes of text and 3 follow.
    QTest::newRow("text length beyond the end") << (be32(0) + be64(1) + be32(1000) + "abc") << true << "decodeFailed";
    // The count announces 4294967295 entries and nothing follows, so the decoder has to notice the
    // end of the data.
    QTest::newRow("list count beyond the end")
        << (be32(0) + be64(1) + be32(0) + be32(0xFFFFFFFFu)) << true << "decodeFailed";
    // One byte past the limit is refused by deliver itself, hence false and a different counter.
    QTest::newRow("above the size cap") << QByteArray(ServerProxy::kMaxMessageBytes + 1, '\0') << false << "refused";
}

void TestServerProxy::badBytesAreDroppedCleanly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QFETCH(QString, counted);

    LogCapture capture;
    const ServerProxy::Stats before = proxy().stats();
    QCOMPARE(proxy().deliver(TestNotice::kMessageId, bytes), accepted);
    QVERIFY(settle({m_worker}));

    QCOMPARE(counter(proxy().stats(), counted), counter(before, counted) + 1);
    QCOMPARE(proxy().stats().delivered, before.delivered);
    {
        // The extra scope releases the mutex before the next settle. The handler takes the same
        // mutex on the worker thread, so holding it while waiting would block both.
        QMutexLocker lock(&m_notices.mutex);
        QVERIFY(m_notices.messages.isEmpty());
    }
    const QList<LogRecord> lines = capture.withItem(QStringLiteral("0x7f000001"));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].level, 1);
    QCOMPARE(lines[0].items.first(), QStringLiteral("[Proxy]"));

    // The proxy goes on with the next message.
    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(2)));
    QVERIFY(settle({m_worker}));
    QMutexLocker lock(&m_notices.mutex);
    QCOMPARE(m_notices.messages.size(), 1);
    // Both lists are emptied because the next row expects to find nothing in them.
    m_notices.messages.clear();
    m_notices.threads.clear();
}

void TestServerProxy::idWithoutCreatorIsDropped()
{
    LogCapture capture;
    const quint64 before = proxy().stats().noCreator;
    // The bytes are those of a valid notice, so the unknown id is the one reason for the drop.
    QVERIFY(proxy().deliver(0x7F00DEADu, noticeBytes(1)));
    QVERIFY(proxy().flush());
    QCOMPARE(proxy().stats().noCreator, before + 1);
    QCOMPARE(capture.withItem(QStringLiteral("0x7f00dead")).size(), 1);
}

void TestServerProxy::raiseDispatchesOnProxyThread()
{
    std::atomic<QThread*> ranOn{nullptr};
    // Stores the thread if the event arrived with its code intact; otherwise the pointer stays
    // null and the comparison below fails.
    auto owner = std::make_shared<std::function<void(std::shared_ptr<TestEvent>)>>(
        [&](std::shared_ptr<TestEvent> e) { ranOn = e->code == 8 ? QThread::currentThread() : nullptr; });
    Callbackers::add<TestEvent>(owner, {});
    auto event = std::make_shared<TestEvent>();
    event->code = 8;
    QVERIFY(proxy().raise(event));
    // A null event is turned down at once.
    QVERIFY(!proxy().raise(std::shared_ptr<TestEvent>()));
    QVERIFY(proxy().flush());
    QCOMPARE(ranOn.load(), proxy().thread());
    // The callback refers to locals of this function, so it is released and its registration
    // purged before they go out of scope.
    owner.reset();
    Callbackers::purgeExpired<TestEvent>();
}

void TestServerProxy::flushWaitsForChainedJobs()
{
    std::atomic<bool> second{false};
    std::atomic<int> flushOnProxyThread{-1};
    QVERIFY(proxy().post([&] {
        // Keeps the first job running while the test thread enters flush, so the second job is
        // posted when that flush is already waiting.
        QThread::msleep(20);
        flushOnProxyThread = proxy().flush(10) ? 1 : 0;
        proxy().post([&] { second = true; });
    }));
    // Has to cover the job posted from within a job too. The jobs also write to locals of this
    // function, which must outlive them.
    QVERIFY(proxy().flush());
    QVERIFY(second.load());
    QCOMPARE(flushOnProxyThread.load(), 0); // it cannot wait for itself
}

void TestServerProxy::failingJobDoesNotStopTheThread()
{
    LogCapture capture;
    std::atomic<bool> after{false};
    QVERIFY(proxy().post([] { throw std::runtime_error("boom"); }));
    // Queued behind the throwing job, it runs only if the thread survived the exception.
    QVERIFY(proxy().post([&] { after = true; }));
    QVERIFY(proxy().flush());
    QVERIFY(after.load());
    const QList<LogRecord> lines = capture.withItem(QStringLiteral("boom"));
    QCOMPARE(lines.size(), 1);
    // A failed job is logged at level 0, a message that cannot be decoded at level 1.
    QCOMPARE(lines[0].level, 0);
}

void TestServerProxy::sendRecordsRequest()
{
    auto& journal = proxy().journal();
    journal.clear();
    // Starts at -1 because 0 is the success value, so a send that did not run cannot pass.
    int results[2] = {-1, -1};
    unsigned int sequences[2] = {0, 0};
    QByteArray encoded;
    m_worker->run([&] {
        TestRequest first(5, "bob");
        results[0] = first.send();
        sequences[0] = first.GetSequence();
        // Serialised after send, so the bytes can be compared with what the journal recorded for
        // the same request.
        encoded = first.Serialize();
        TestRequest second(6, "eve");
        results[1] = second.send();
        sequences[1] = second.GetSequence();
    });
    QCOMPARE(results[0], 0);
    QCOMPARE(results[1], 0);
    QVERIFY(sequences[1] > sequences[0]);

    const auto found = journal.waitFor(QStringLiteral("TestRequest"), 1000);
    QVERIFY(found.has_value());
    QCOMPARE(found->name, QStringLiteral("TestRequest"));
    QCOMPARE(found->messageId, TestRequest::kMessageId);
    // Two requests match the name, and the older one is returned.
    QCOMPARE(found->sequence, sequences[0]);
    QCOMPARE(found->fields, (QVariantMap{{"uid", QVariant::fromValue<quint64>(5)}, {"name", QStringLiteral("bob")}}));
    QCOMPARE(found->bytes, encoded);
    QCOMPARE(found->thread, m_worker->thread());
    QCOMPARE(found->threadName, QStringLiteral("worker"));
    QCOMPARE(journal.count(QStringLiteral("TestRequest")), 2);
    QCOMPARE(journal.count(QStringLiteral("Other")), 0);
    QVERIFY(!journal.waitFor(QStringLiteral("Other"), 10).has_value());

    // Hands over the two entries and leaves the journal empty, as the count below confirms.
    const QList<SentRequest> taken = journal.take();
    QCOMPARE(taken.size(), 2);
    QCOMPARE(taken[1].sequence, sequences[1]);
    QCOMPARE(journal.count(), 0);
}

void TestServerProxy::responderRepliesArriveThroughListen()
{
    Inbox<TestReply> replies;
    Receiver* r = nullptr;
    m_worker->run([&] {
        r = new Receiver(&m_recorder, QStringLiteral("replies"));
        listen<TestReply>(r, [&](std::shared_ptr<TestReply> m) { replies.add(std::move(m)); });
    });
    std::atomic<QThread*> responderThread{nullptr};
    // Runs on the proxy's thread with the recorded request. Its deliver call feeds the reply into
    // the same path as a message from outside.
    proxy().setResponder([&](const SentRequest& request) {
        responderThread = QThread::currentThread();
        if (request.name != QLatin1String("TestRequest"))
            return;
        TestReply reply;
        reply.echo = request.fields.value(QStringLiteral("name")).toString().toStdString();
        // Passing on the request's sequence number lets the reply be matched to its request.
        proxy().deliver(reply, request.sequence);
    });

    TestRequest request(1, "ping");
    QCOMPARE(request.send(), 0);
    QVERIFY(settle({m_worker}));
    // The responder refers to locals of this function, so it is removed before they go.
    proxy().setResponder({});

    QMutexLocker lock(&replies.mutex);
    QCOMPARE(replies.messages.size(), 1);
    QCOMPARE(replies.messages[0]->GetEcho(), std::string("ping"));
    QCOMPARE(replies.messages[0]->GetSequence(), request.GetSequence());
    QCOMPARE(replies.threads[0], m_worker->thread());
    QCOMPARE(responderThread.load(), proxy().thread());
    // Released before the test waits for the worker, whose handler takes the same mutex.
    lock.unlock();
    // The handler writes to replies, so its receiver is deleted while that inbox still exists.
    m_worker->run([&] { delete r; });
    proxy().journal().clear();
}

void TestServerProxy::journalKeepsNewestWithinCapacity()
{
    auto& journal = proxy().journal();
    journal.clear();
    journal.setCapacity(3);
    QList<unsigned int> sent;
    for (int i = 0; i < 5; ++i) {
        TestRequest request(i, "n");
        request.send();
        sent.append(request.GetSequence());
    }
    QList<unsigned int> kept;
    for (const SentRequest& r : journal.requests())
        kept.append(r.sequence);
    // Five requests with room for three: the first two are dropped and the last three remain in
    // order.
    QCOMPARE(kept, sent.mid(2));
    // The journal is shared with the other tests, so its usual capacity is put back.
    journal.setCapacity(zol::serverproxy::RequestJournal::kDefaultCapacity);
    journal.clear();
}

void TestServerProxy::restartsAfterShutdown()
{
    proxy().shutdown();
    proxy().shutdown(); // a second one has nothing to stop
    // The proxy is usable again after a shutdown without an explicit start.
    QVERIFY(proxy().flush(1000));
    QVERIFY(proxy().deliver(TestNotice::kMessageId, noticeBytes(77)));
    QVERIFY(settle({m_worker}));
    QVERIFY(proxy().thread()->isRunning());
    QMutexLocker lock(&m_notices.mutex);
    // The handler registered in initTestCase still receives messages, so the registration survived
    // the restart.
    QCOMPARE(m_notices.messages.size(), 1);
    QCOMPARE(m_notices.messages[0]->decodedOn, proxy().thread());
}

QTEST_GUILESS_MAIN(TestServerProxy)
#include "tst_serverproxy.moc"
