// Every received message type travels the whole road: bytes delivered by id
// (or an event raised by the proxy) reach a subscriber on its own thread,
// decoded to the same fields.
#include <QtTest>

#include <atomic>

#include "../messages/MessageCatalogue.h"
#include "ServerProxy/ServerProxy.h"
#include "ServerProxyQt/detail/ListenerSupport.h"

using zol::serverproxy::ServerProxy;

namespace {

// Filled by the callback on the receiver's thread and read by the test thread. The mutex guards
// the plain members, while the counter is atomic so that it can be polled without the lock.
struct Received {
    QMutex mutex;
    QVariantMap fields;
    unsigned int responseCode = 0;
    unsigned int sequence = 0;
    QThread* thread = nullptr;
    std::atomic<int> count{0};
};

// Subscribes on the receiver's own thread, as every subscriber of the engine does.
template <class T>
void subscribe(QObject* receiver, const std::shared_ptr<Received>& received)
{
    // Blocks until the subscription exists, so a message sent right afterwards cannot miss it.
    // Calling this from the receiver's own thread would deadlock.
    QMetaObject::invokeMethod(
        receiver,
        [receiver, received] {
            listen<T>(receiver, [received](std::shared_ptr<T> message) {
                QMutexLocker lock(&received->mutex);
                received->fields = message->fields();
                received->responseCode = message->GetResponseCode();
                received->sequence = message->GetSequence();
                received->thread = QThread::currentThread();
                // Raised last, so a reader that sees the count and then takes the mutex finds the
                // other members filled in.
                ++received->count;
            });
        },
        Qt::BlockingQueuedConnection);
}

// The downcast is unchecked: the case must have been made for T. The row macros below keep to this
// by using one Type for both.
template <class T>
std::shared_ptr<T> filledMessage(const MessageCase& c)
{
    return std::static_pointer_cast<T>(c.filled());
}

using RoadCase = std::function<void(QObject* receiver, const std::shared_ptr<Received>&, QVariantMap& expected)>;

template <class T>
RoadCase deliveredById(MessageCase c)
{
    return [c](QObject* receiver, const std::shared_ptr<Received>& received, QVariantMap& expected) {
        subscribe<T>(receiver, received);
        const auto message = filledMessage<T>(c);
        // Set before serializing, since the code has to travel inside the bytes; the sequence goes
        // beside them as an argument of deliver.
        message->SetResponseCode(0x3010001);
        expected = message->fields();
        QVERIFY(ServerProxy::instance().deliver(T::kMessageId, message->Serialize(), 4242));
    };
}

template <class T>
RoadCase raisedByProxy(MessageCase c)
{
    return [c](QObject* receiver, const std::shared_ptr<Received>& received, QVariantMap& expected) {
        subscribe<T>(receiver, received);
        const auto message = filledMessage<T>(c);
        message->SetResponseCode(0x3010001);
        // No bytes and no deliver call here, so the sequence has to be put on the message itself.
        message->SetSequence(4242);
        expected = message->fields();
        QVERIFY(ServerProxy::instance().raise<T>(message));
    };
}

} // namespace

Q_DECLARE_METATYPE(RoadCase)

class TestCatalogueRoad : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void messageReachesSubscriber_data();
    void messageReachesSubscriber();

private:
    // One worker serves all rows, started before the first and stopped after the last.
    QThread m_worker;
};

void TestCatalogueRoad::initTestCase()
{
    m_worker.setObjectName("road-worker");
    m_worker.start();
}

void TestCatalogueRoad::cleanupTestCase()
{
    m_worker.quit();
    // A QThread must not be destroyed while it is still running, so the quit request is followed
    // by a wait.
    m_worker.wait();
}

void TestCatalogueRoad::messageReachesSubscriber_data()
{
    QTest::addColumn<RoadCase>("road");
// Expanded once per catalogue entry; the type's name becomes the row name.
#define ZOL_ROAD_BY_ID(Type, Id, FIELDS) \
    QTest::newRow(#Type) << deliveredById<Type>(ZOL_TEST_MESSAGE_CASE(Type, Id, FIELDS));
#define ZOL_ROAD_RAISED(Type, Id, FIELDS) \
    QTest::newRow(#Type) << raisedByProxy<Type>(ZOL_TEST_MESSAGE_CASE(Type, Id, FIELDS));
    ZOL_TEST_RECEIVED_WITH_ID(ZOL_ROAD_BY_ID)
    ZOL_TEST_RECEIVED_WITHOUT_ID(ZOL_ROAD_RAISED)
#undef ZOL_ROAD_BY_ID
#undef ZOL_ROAD_RAISED
}

void TestCatalogueRoad::messageReachesSubscriber()
{
    QFETCH(RoadCase, road);
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    auto* receiver = new QObject;
    receiver->moveToThread(&m_worker);
    // Shared with the callback, which may still hold it when a failed check leaves this function
    // early.
    auto received = std::make_shared<Received>();
    QVariantMap expected;

    road(receiver, received, expected);
    QTRY_COMPARE(received->count.load(), 1);
    // Waiting for a count of 1 would not notice a second delivery, so the proxy is flushed and the
    // count is compared again at the end.
    QVERIFY(ServerProxy::instance().flush());
    QCoreApplication::processEvents();

    QMutexLocker lock(&received->mutex);
    QCOMPARE(received->thread, &m_worker);
    QCOMPARE(received->responseCode, 0x3010001u);
    QCOMPARE(received->sequence, 4242u);
    QCOMPARE(received->fields, expected);
    lock.unlock();

    // The receiver belongs to the worker, so its deletion is handed to that thread's event loop.
    receiver->deleteLater();
    QCOMPARE(received->count.load(), 1);
}

QTEST_GUILESS_MAIN(TestCatalogueRoad)
#include "tst_catalogue_road.moc"
