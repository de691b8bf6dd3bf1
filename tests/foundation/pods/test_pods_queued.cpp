// Pods crossing threads through queued connections, looked up by their
// meta-type names as a queued call does at run time.

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include "AppendixDataPod.h"
#include "BufferedActionPod.h"
#include "ClassCountDownTimePod.h"
#include "DataPod.h"
#include "InRoomLMSWindowStatePod.h"

// Lives on a worker thread; notes what arrived and on which thread.
class PodReceiver : public QObject
{
    Q_OBJECT

public:
    // Released once per delivered pod. Acquiring it also makes the worker's earlier writes visible
    // to the test thread, which is why the plain fields below need no lock.
    QSemaphore arrived;
    QThread* thread = nullptr;
    QSharedPointer<AppendixDataPod> appendix;
    QSharedPointer<ClassCountDownTimePod> countDown;
    QSharedPointer<InRoomLMSWindowStatePod> windowState;
    DataPod dataPod;

public slots:
    void takeAppendix(QSharedPointer<AppendixDataPod> pod)
    {
        appendix = pod;
        done();
    }
    void takeCountDown(QSharedPointer<ClassCountDownTimePod> pod)
    {
        countDown = pod;
        done();
    }
    void takeWindowState(QSharedPointer<InRoomLMSWindowStatePod> pod)
    {
        windowState = pod;
        done();
    }
    void takeDataPod(DataPod pod)
    {
        dataPod = pod;
        done();
    }
    void takeBufferedAction(BufferedActionPod pod)
    {
        // A default-built pod has an empty action, and calling an empty std::function throws.
        if (pod.action)
            pod.action();
        done();
    }

private:
    // Has to be the last step of a slot: once the semaphore is released, the test thread may read
    // the stored pod at once.
    void done()
    {
        thread = QThread::currentThread();
        arrived.release();
    }
};

class PodSender : public QObject
{
    Q_OBJECT

signals:
    void appendixReady(QSharedPointer<AppendixDataPod> pod);
    void countDownReady(QSharedPointer<ClassCountDownTimePod> pod);
};

class TestPodsQueued : public QObject
{
    Q_OBJECT

private:
    QThread m_thread;
    // Created afresh for each test and deleted by hand in cleanup. The thread object, by contrast,
    // is started and stopped again for each test.
    PodReceiver* m_receiver = nullptr;

    // Gives up after 5 seconds and returns false, so a lost delivery fails the test instead of
    // hanging it.
    bool waitForArrival() { return m_receiver->arrived.tryAcquire(1, 5000); }

private slots:
    void init()
    {
        // Has no parent, since Qt refuses to move an object with a parent to another thread.
        m_receiver = new PodReceiver;
        m_receiver->moveToThread(&m_thread);
        m_thread.start();
    }

    void cleanup()
    {
        m_thread.quit();
        // Waits for the thread to end before the delete, so that no slot can still be running on
        // the receiver.
        m_thread.wait();
        delete m_receiver;
        m_receiver = nullptr;
    }

    void appendixPodCrossesAQueuedSignal()
    {
        // Building the pod before connecting registers its pointer type by name, and the queued
        // connect below looks that name up.
        const auto pod = QSharedPointer<AppendixDataPod>::create(
            QStringLiteral(R"({"option":7,"event":3,"data":{"activityId":"42","courseName":"Maths"}})"));
        PodSender sender;
        // The string form of connect reports a bad signature or an unknown argument type only at
        // run time, through its result, hence the QVERIFY.
        QVERIFY(connect(&sender, SIGNAL(appendixReady(QSharedPointer<AppendixDataPod>)), m_receiver,
                        SLOT(takeAppendix(QSharedPointer<AppendixDataPod>)), Qt::QueuedConnection));
        // Only posts an event and returns; the slot runs later in the worker's event loop.
        emit sender.appendixReady(pod);

        QVERIFY(waitForArrival());
        QCOMPARE(m_receiver->thread, &m_thread);
        QCOMPARE(m_receiver->appendix, pod); // the same shared pod, not a copy
        QCOMPARE(static_cast<qint32>(m_receiver->appendix->option), 7);
        QCOMPARE(m_receiver->appendix->data->activityId, 42u);
        QCOMPARE(m_receiver->appendix->data->courseName, QStringLiteral("Maths"));
    }

    void countDownPodCrossesAQueuedSignal()
    {
        // The third argument is the lesson id, which the last check reads back as 3.
        const auto pod = QSharedPointer<ClassCountDownTimePod>::create(1, 2, 3);
        PodSender sender;
        QVERIFY(connect(&sender, SIGNAL(countDownReady(QSharedPointer<ClassCountDownTimePod>)), m_receiver,
                        SLOT(takeCountDown(QSharedPointer<ClassCountDownTimePod>)), Qt::QueuedConnection));
        emit sender.countDownReady(pod);

        QVERIFY(waitForArrival());
        QCOMPARE(m_receiver->thread, &m_thread);
        QCOMPARE(m_receiver->countDown, pod);
        QCOMPARE(m_receiver->countDown->lessonId, quint64(3));
    }

    void windowStatePodCrossesAQueuedCall()
    {
        const auto pod = QSharedPointer<InRoomLMSWindowStatePod>::create(true, false, true);
        // The slot is found by its name, and the type written in Q_ARG must match its parameter.
        QVERIFY(QMetaObject::invokeMethod(m_receiver, "takeWindowState", Qt::QueuedConnection,
                                          Q_ARG(QSharedPointer<InRoomLMSWindowStatePod>, pod)));
        QVERIFY(waitForArrival());
        QCOMPARE(m_receiver->thread, &m_thread);
        QCOMPARE(m_receiver->windowState, pod);
        QVERIFY(m_receiver->windowState->getIsHomeworkWindowOpened());
    }

    void dataPodCrossesByValue()
    {
        const DataPod pod(QStringLiteral(R"({"activityId":5,"title":"Quiz","push":{"endDay":3}})"));
        // The event carries its own copy of the DataPod, so the receiver stores a different object
        // from the local one.
        QVERIFY(QMetaObject::invokeMethod(m_receiver, "takeDataPod", Qt::QueuedConnection, Q_ARG(DataPod, pod)));
        QVERIFY(waitForArrival());
        QCOMPARE(m_receiver->dataPod.activityId, 5u);
        QCOMPARE(m_receiver->dataPod.title, QStringLiteral("Quiz"));
        QCOMPARE(m_receiver->dataPod.push, pod.push); // a copy shares its push pod
    }

    void bufferedActionCrossesByValue()
    {
        QThread* ranOn = nullptr;
        // Timestamp and delay can be 0 because takeBufferedAction runs the action without asking
        // whether it is due.
        const BufferedActionPod pod([&ranOn] { ranOn = QThread::currentThread(); }, 0, 0, nullptr, false);
        QVERIFY(QMetaObject::invokeMethod(m_receiver, "takeBufferedAction", Qt::QueuedConnection,
                                          Q_ARG(BufferedActionPod, pod)));
        QVERIFY(waitForArrival());
        // Written on the worker before done() released the semaphore, so the value is settled once
        // the wait has succeeded.
        QCOMPARE(ranOn, &m_thread);
    }
};

QTEST_GUILESS_MAIN(TestPodsQueued)
#include "test_pods_queued.moc"
