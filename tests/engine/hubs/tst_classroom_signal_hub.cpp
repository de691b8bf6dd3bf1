// The classroom signal hub: its signals, its life and its two relays.

#include <atomic>
#include <thread>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QThread>
#include <QtTest>

#include "EngineTestMain.h"
#include "AISignals.h"
#include "ClassroomControlCenter.h"

// The table test and onlySignals() work on the static meta-object and need no hub. The other tests
// share the process-wide hub, which instance() creates on demand and release() deletes. Those that
// care about a fresh hub release it first; those that listen to it for a while take their
// connections off again or use a spy local to the test.
class TestClassroomSignalHub : public QObject
{
    Q_OBJECT

private slots:
    void signalTable_data();
    void signalTable();
    void onlySignals();
    void singletonLife();
    void relays_data();
    void relays();
    void changeRecordDefaultsToFalse();
    void madeOnTheMainThreadFromAWorker();
};

void TestClassroomSignalHub::signalTable_data()
{
    // The index counts from methodOffset(), so the rows pin the declaration order as well as the
    // signatures. A signal with a default argument takes two places in a row:
    // signalChangeRecord(bool) is row 10 and its form without the argument is row 11.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("signature");
    const QStringList signatures{
        "signalOpenLayout()",
        "signalOpenShareBoard()",
        "signalExitClassroom()",
        "signalbackDesktop()",
        "signalQrcode()",
        "signalFinishClass()",
        "signalFinishClassEnable(bool)",
        "signalRecordStatusChanged(QByteArray)",
        "signalRecordStatusChangedRecv(bool)",
        "signalRecordStatusChangedToDock(bool,bool,bool)",
        "signalChangeRecord(bool)",
        "signalChangeRecord()",
        "signalDockButtonClick(QString)",
        "signalCloseExtended()",
        "signalChatCountChanged(int,int,bool)",
        "signalCanRecord(bool)",
        "signalCanRecordCamera(bool)",
        "signalMinTeachingCamera(bool,QPixmap)",
        "signalHandupCountChanged(int)",
        "signalWidgetShowStatus(QString,bool)",
        "signalOpenDockMaster(bool)",
        "signalCanJoinClassChange(bool)",
        "signalFrontLockChange(bool)",
        "signalResetClassroom()",
        "signalHasResetClassroom()",
        "signalRecordSetting()",
        "signalRemoveToolItem(QString)",
        "signalDockItemStatusChange(QString,bool)",
        "signalToolDynamicItem(QString,bool)",
        "signalDockAddCoursewareItem(QString,QString,QString)",
        "signalDockReplaceCoursewareItemId(QString,QString)",
        "signalDockRemoveCoursewareItem(QString)",
        "signalDockUpdateCoursewareItem(QString,QPixmap)",
        "signalAddToolDynamicItem(QString,QString,QString)",
        "signalAddTitleDynamicItem(QString,QString,QString)",
        "signalRemoveTitleDynamicItem(QString)",
        "signalDockToolButtonClick(QString,QPoint)",
        "signalMultiScreenSet()",
        "signalExtendScreenOpen()",
        "signalSetExtendScreenThumb(QPixmap)",
        "signalSetExtendScreenStatus(bool)",
        "restartCountTimeOfHideMidDock()",
        "signalSwitchAudioClient(bool,uchar)",
        "signalToMicSetting()",
        "signalToCameraSetting()",
        "signalAuxiliaryCameraPhotoRequested(QObject*)",
        "signalAuxiliaryCameraPhotoFinished(QObject*,QPixmap)",
        "signalPibblePostMessage(QString,QString)",
        "signalPibbleOpenWeb(QString,QString,QImage,QString)",
        "signalOpenPPTFromAgent(QString,QString,QString,QImage,QString,QJsonObject)",
        "signalPibbleCopyPicture(QString,QPoint)",
        "signalPibbleOperatePibble(bool)",
        "signalPibbleStartRecord()",
        "signalPibbleWebLoadFinish()",
        "signalTouckLock(bool)",
        "signalTouckLockStatusChange(bool)",
        "signalShowUnloginCloudWidget()",
        "signalDockHide()",
        "signalClassroomFrontLock(bool)",
        "signalEnterPrepare()",
        "signalNoticeShowChange(bool)",
        "signalDockerTipLeftChange(bool)",
        "signalDockerTipMidChange(bool)",
        "signalOpenAISetting(bool)",
        "signalOpenVoiceSetting()",
        "signalCanOmo(bool)",
        "signalSimulatedPressureEnable(bool)",
        "signalSimulatedPressureSpeed(double)",
        "signalControlUnloginCloudWidgetVisible(bool)",
    };
    // Catches a line added to or dropped from the list before rows are built from it.
    QCOMPARE(signatures.size(), 69);
    for (int i = 0; i < signatures.size(); ++i)
        QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(i).arg(signatures.at(i)))) << i << signatures.at(i);
}

void TestClassroomSignalHub::signalTable()
{
    QFETCH(int, index);
    QFETCH(QString, signature);
    const QMetaObject& meta = ClassroomControlCenter::staticMetaObject;
    // An index past the end would give an invalid method with an empty signature; this check makes
    // a table that is too short fail clearly instead.
    QVERIFY(meta.methodOffset() + index < meta.methodCount());
    const QMetaMethod method = meta.method(meta.methodOffset() + index);
    QCOMPARE(QString::fromLatin1(method.methodSignature()), signature);
    QCOMPARE(method.methodType(), QMetaMethod::Signal);
}

void TestClassroomSignalHub::onlySignals()
{
    // signalTable() shows that the 69 listed places hold signals. An own method count of exactly
    // 69 then leaves no room for a slot or an invokable method.
    const QMetaObject& meta = ClassroomControlCenter::staticMetaObject;
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 69);
    // By value where the declarations say so.
    const QMetaMethod click = meta.method(meta.indexOfSignal("signalDockButtonClick(QString)"));
    // Parameter names come from the header through moc, so renaming a parameter in the declaration
    // fails here although the signature stays the same.
    QCOMPARE(click.parameterNames(), (QList<QByteArray>{"type"}));
    const QMetaMethod chat = meta.method(meta.indexOfSignal("signalChatCountChanged(int,int,bool)"));
    QCOMPARE(chat.parameterNames(), (QList<QByteArray>{"chatCount", "questionCount", "isVisable"}));
    // With no translation loaded, tr() hands back its source text.
    QCOMPARE(ClassroomControlCenter::tr("x"), QStringLiteral("x"));
}

void TestClassroomSignalHub::singletonLife()
{
    ClassroomControlCenter::release();
    ClassroomControlCenter::release(); // no hub: nothing happens

    ClassroomControlCenter* const first = ClassroomControlCenter::instance();
    QVERIFY(first);
    QCOMPARE(ClassroomControlCenter::instance(), first);
    // QPointer turns null when its object is destroyed. A deletion deferred to the event loop
    // would leave it set at the check below, as no events are processed in between.
    QPointer<ClassroomControlCenter> guard(first);
    ClassroomControlCenter::release();
    QVERIFY(guard.isNull()); // deleted at once

    // The second pointer is not compared with the first, because the allocator may hand out the
    // same address again.
    ClassroomControlCenter* const second = ClassroomControlCenter::instance();
    QVERIFY(second);
    QCOMPARE(ClassroomControlCenter::instance(), second);
    // The new hub has relays of its own.
    QSignalSpy voice(second, &ClassroomControlCenter::signalOpenVoiceSetting);
    // The count is read without running the event loop, so on the main thread the relay has to
    // deliver synchronously, and exactly once.
    emit AISignals::instance().signalShowMicSettingsPage();
    QCOMPARE(voice.count(), 1);
}

void TestClassroomSignalHub::relays_data()
{
    QTest::addColumn<bool>("fromWorker");
    QTest::newRow("main thread") << false;
    QTest::newRow("worker thread") << true;
}

void TestClassroomSignalHub::relays()
{
    QFETCH(bool, fromWorker);
    ClassroomControlCenter* const hub = ClassroomControlCenter::instance();

    QList<bool> guides;
    int voices = 0;
    QList<QThread*> threads;
    // The connection has this test object as its context, so the lambda runs on the main thread
    // and may touch the plain local lists without a lock.
    connect(hub, &ClassroomControlCenter::signalOpenAISetting, this, [&](bool showGuide) {
        guides << showGuide;
        threads << QThread::currentThread();
    });
    connect(hub, &ClassroomControlCenter::signalOpenVoiceSetting, this, [&] {
        ++voices;
        threads << QThread::currentThread();
    });
    // The voice signal goes last on purpose: once it has arrived, both guide values sent before it
    // have arrived too, and they can be compared without another wait.
    const auto emitAll = [] {
        emit AISignals::instance().signalShowVantoSettingsPage(true);
        emit AISignals::instance().signalShowVantoSettingsPage(false);
        emit AISignals::instance().signalShowMicSettingsPage();
    };
    if (fromWorker) {
        std::thread worker(emitAll);
        // The main thread is blocked in join() and processes no events, so a relay that waited for
        // it would deadlock here. The deliveries stay queued until QTRY_COMPARE below runs the
        // event loop.
        worker.join();
    } else {
        emitAll();
    }
    QTRY_COMPARE(voices, 1);
    QCOMPARE(guides, (QList<bool>{true, false}));
    for (QThread* thread : qAsConst(threads))
        QCOMPARE(thread, QCoreApplication::instance()->thread());
    // Hub and test object both outlive this call, while the lambdas refer to its locals. Left
    // connected, they would write to dead variables when the next row emits.
    disconnect(hub, nullptr, this, nullptr);
}

void TestClassroomSignalHub::changeRecordDefaultsToFalse()
{
    ClassroomControlCenter* const hub = ClassroomControlCenter::instance();
    // The spy listens to the form with the bool, so an emission without an argument is recorded
    // with the default filled in. The three emissions below give false, true, false.
    QSignalSpy spy(hub, &ClassroomControlCenter::signalChangeRecord);
    // Invoking by name with no arguments finds the separate meta-object entry that the default
    // argument produces.
    QVERIFY(QMetaObject::invokeMethod(hub, "signalChangeRecord"));
    emit hub->signalChangeRecord(true);
    emit hub->signalChangeRecord();
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QCOMPARE(spy.at(1).at(0).toBool(), true);
    QCOMPARE(spy.at(2).at(0).toBool(), false);
}

void TestClassroomSignalHub::madeOnTheMainThreadFromAWorker()
{
    // Released first so that one of the worker threads has to bring about the creation.
    ClassroomControlCenter::release();
    std::atomic<ClassroomControlCenter*> seen[4] = {};
    std::vector<std::thread> callers;
    // Four threads ask at the same time, each writing to its own slot. The main thread then sits
    // in join() without an event loop, so instance() must not depend on that loop to finish.
    for (auto& slot : seen)
        callers.emplace_back([&slot] { slot = ClassroomControlCenter::instance(); });
    for (std::thread& caller : callers)
        caller.join();
    ClassroomControlCenter* const hub = ClassroomControlCenter::instance();
    for (const auto& slot : seen)
        QCOMPARE(slot.load(), hub);
    // An object normally belongs to the thread that constructs it. Left on a worker that has
    // ended, the hub would get no queued deliveries.
    QCOMPARE(hub->thread(), QCoreApplication::instance()->thread());

    // Its relays reach it as on the main thread.
    QSignalSpy guide(hub, &ClassroomControlCenter::signalOpenAISetting);
    emit AISignals::instance().signalShowVantoSettingsPage(true);
    // Read straight after the emit: were the hub tied to another thread, an automatic connection
    // would queue the call and the count would still be 0.
    QCOMPARE(guide.count(), 1);
}

ZOL_ENGINE_TEST_MAIN(TestClassroomSignalHub)
#include "tst_classroom_signal_hub.moc"
