// The client signal hub: its meta-object, the shared values and their
// signals, its life as a singleton, the media relays and queued delivery of
// its signals between threads.

#include <QApplication>
#include <QImage>
#include <QMetaMethod>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QtTest>

#include <atomic>
#include <functional>
#include <vector>

#include "EngineTestMain.h"
#include "HubSignatures.h"
#include "ZolExternalMediaManager.h"
#include "imsignalobject.h"

using ZolEngine::ClusterID;

namespace {

using HubAction = std::function<void(ImSignalObject*)>;

// Runs fn on a thread of its own and waits for it to end.
void runOnWorker(const std::function<void()>& fn)
{
    // The calling thread is blocked in wait() and handles no events meanwhile, so calls that fn
    // queues to it run only after this function has returned. The scoped pointer then deletes a
    // thread that has already ended.
    QScopedPointer<QThread> worker(QThread::create(fn));
    worker->start();
    worker->wait();
}

// A null pointer gets a text of its own, so a lost record and a record with an empty kind read
// differently: "null" against "pod()".
QString describe(const QSharedPointer<OpaqueCommonPod>& pod)
{
    return pod ? QStringLiteral("pod(%1)").arg(pod->kind) : QStringLiteral("null");
}

} // namespace

// Lets a HubAction be stored in a QVariant, which the "emitter" column of
// queuedAcrossThreads_data() and its QFETCH depend on. It has to stand at global scope and before
// the first use of the type in a column.
Q_DECLARE_METATYPE(HubAction)

// Receives full forms of the hub's signals by signature text and writes down
// what it got and on which thread.
class Receiver : public QObject
{
    Q_OBJECT

public:
    // One line of text per received call, in order of arrival. Tests compare the whole list, so an
    // extra, missing or reordered call shows up as well as a wrong argument.
    QStringList calls;
    // The thread that ran the latest slot; each call overwrites it.
    QThread* lastThread = nullptr;

public slots:
    // Qt's signature normalisation drops the const reference, so this slot is found under the text
    // onChatWith(ZolEngine::ClusterID,bool,bool,bool,bool). Bools are written as 1 or 0, and a
    // cluster as id:type, for example "42:4".
    void onChatWith(const ZolEngine::ClusterID& id, bool a, bool b, bool c, bool d)
    {
        note(QStringLiteral("chatWith %1 %2 %3 %4 %5").arg(id.toString()).arg(a).arg(b).arg(c).arg(d));
    }
    void onDrawer(bool force, ZolEngine::ClusterID id, bool open)
    {
        note(QStringLiteral("drawer %1 %2 %3").arg(force).arg(id.toString()).arg(open));
    }
    // The first number answers "is parent null?", so 1 stands for no parent. The brackets keep
    // empty texts visible. Both texts go in through one arg() call, so a percent sign in uuid
    // can't be taken for the place of msgId.
    void onShowUpgrade(QWidget* parent, bool hasPopUp, const QString& uuid, const QString& msgId)
    {
        note(QStringLiteral("upgrade %1 %2 [%3] [%4]").arg(parent == nullptr).arg(hasPopUp).arg(uuid, msgId));
    }
    // Takes all eight arguments of the full form. The room type is written as its number, and the
    // name and pod share one arg() call so that neither text is searched for place markers.
    void onStartupClassroom(quint64 schoolId, quint64 classId, quint64 courseId, RoomType type, bool forceEnter,
                            const QString& courseName, QSharedPointer<OpaqueCommonPod> pod, bool showDeviceCheckPage)
    {
        note(QStringLiteral("startup %1 %2 %3 %4 %5 [%6] %7 %8")
                 .arg(schoolId)
                 .arg(classId)
                 .arg(courseId)
                 .arg(int(type))
                 .arg(forceEnter)
                 .arg(courseName, describe(pod))
                 .arg(showDeviceCheckPage));
    }
    // A null lesson is written as id 0 with an empty name instead of being dereferenced.
    void onEnterClassroom(const QSharedPointer<ZolEngine::SnapshotLesson>& lesson, int fromType)
    {
        note(QStringLiteral("enter %1 %2 %3")
                 .arg(lesson ? lesson->lessonId : 0)
                 .arg(lesson ? lesson->name : QString())
                 .arg(fromType));
    }
    void onStudyActivity(QSharedPointer<OpenStudyActivityDetailFromToDoPod> pod)
    {
        note(QStringLiteral("activity %1 %2").arg(pod ? pod->activityId : 0).arg(pod ? pod->url : QString()));
    }
    // Writes the content of the variant, not its address, so the text proves that the value behind
    // the shared pointer arrived.
    void onLmsCourse(const QString& url, quint64 courseId, QSharedPointer<QVariant> var)
    {
        note(QStringLiteral("lms %1 %2 %3").arg(url).arg(courseId).arg(var ? var->toString() : QStringLiteral("null")));
    }
    // The pixel is written in base 16 as alpha, red, green and blue, for example ff102030. Reading
    // pixel (0, 0) needs an image of at least 1x1.
    void onFrameImage(QImage image, double srcFrame, double frame)
    {
        note(QStringLiteral("frame %1x%2 %3 %4 %5")
                 .arg(image.width())
                 .arg(image.height())
                 .arg(image.pixel(0, 0), 0, 16)
                 .arg(srcFrame)
                 .arg(frame));
    }
    // The texts are joined with a bar, so {"a", "b"} becomes a|b and both the order and the number
    // of elements can be seen.
    void onSelectedZoom(const std::vector<QString>& descs, int count, bool isGroupZoom, bool isClickSelect)
    {
        QStringList texts;
        for (const QString& text : descs)
            texts << text;
        note(QStringLiteral("zoom %1 %2 %3 %4")
                 .arg(texts.join(QLatin1Char('|')))
                 .arg(count)
                 .arg(isGroupZoom)
                 .arg(isClickSelect));
    }
    void onAssistantHelp(HelpWidgetType type, bool isByLink, QString webParam, QString title)
    {
        note(QStringLiteral("help %1 %2 %3 [%4]").arg(int(type)).arg(isByLink).arg(webParam, title));
    }

private:
    // Runs inside the slot, so currentThread() is the thread the slot was delivered on, which for
    // a queued call isn't the thread that emitted.
    void note(const QString& call)
    {
        lastThread = QThread::currentThread();
        calls << call;
    }
};

// QTest runs the private slots in the order of declaration. A slot whose name ends in _data only
// builds the rows for the slot of the same name, which then runs once for each row.
class TestClientSignalHub : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void metaObjectSignalsAndSlots();
    void shortFormsDeliverDefaults();
    void stateRules_data();
    void stateRules();
    void releaseGivesStartValues();
    void deletedWidgetReadsBackNull();
    void mediaRelays_data();
    void mediaRelays();
    void firstInstanceFromWorkersLivesOnMainThread();
    void queuedAcrossThreads_data();
    void queuedAcrossThreads();
};

// QTest calls this before each test and also before each data row, so no state set in one row
// reaches the next. A hub pointer obtained before this call must not be used after it.
void TestClientSignalHub::init()
{
    ImSignalObject::release();
}

// init() only clears up what an earlier test left behind, so the hub of the last test needs a
// release of its own.
void TestClientSignalHub::cleanupTestCase()
{
    ImSignalObject::release();
}

void TestClientSignalHub::metaObjectSignalsAndSlots()
{
    const QMetaObject* meta = ImSignalObject::instance()->metaObject();
    QStringList signalEntries;
    QList<bool> clonedFlags;
    QStringList slotEntries;
    // Starting at QObject's own method count skips inherited entries such as destroyed() and
    // deleteLater(), so index 0 of the collected list is the first entry beyond QObject's.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString signature = QString::fromLatin1(method.methodSignature());
        if (method.methodType() == QMetaMethod::Signal) {
            // Signals must come as one block ahead of the slots. Once a slot has been collected, a
            // further signal fails here and is named in the message.
            QVERIFY2(slotEntries.isEmpty(), qPrintable(signature + QStringLiteral(" after the slots")));
            signalEntries << signature;
            // Moc adds a cloned entry for each shorter form that default arguments allow. A signal
            // with five parameters, four of them defaulted, gives one full entry and four cloned
            // ones.
            clonedFlags << bool(method.attributes() & QMetaMethod::Cloned);
        } else {
            // Whatever isn't a signal has to be a public slot, so a Q_INVOKABLE method or a
            // private slot added to the hub fails here.
            QCOMPARE(method.methodType(), QMetaMethod::Slot);
            QCOMPARE(method.access(), QMetaMethod::Public);
            slotEntries << signature;
        }
    }

    QStringList expectedSignals;
    QList<bool> expectedCloned;
    for (const clienthub::SignalEntry& entry : clienthub::kSignals) {
        expectedSignals << QString::fromLatin1(entry.signature);
        expectedCloned << entry.cloned;
    }
    // Comparing entry by entry before the sizes makes a failure show the first signature that
    // differs. With one entry inserted, a size check placed first would only give two numbers.
    // qMin keeps at() in range when the lists differ in length.
    for (int i = 0; i < qMin(signalEntries.size(), expectedSignals.size()); ++i)
        QCOMPARE(signalEntries.at(i), expectedSignals.at(i));
    // The total counts cloned entries too: 253 entries less the 196 full signals leaves 57 short
    // forms. Adding a signal or a default argument means changing the table in HubSignatures.h and
    // these numbers together.
    QCOMPARE(signalEntries.size(), 253);
    // List equality includes the length. The expected flags and signatures are filled in step, so
    // this also holds the table to 253 entries, which the loop above can't do because it stops at
    // the shorter list.
    QCOMPARE(clonedFlags, expectedCloned);
    QCOMPARE(expectedCloned.count(false), 196);

    QStringList expectedSlots;
    for (const char* slot : clienthub::kSlots)
        expectedSlots << QString::fromLatin1(slot);
    // Compares order and length as well as the texts, so a slot added, removed or moved in the hub
    // has to be matched in kSlots.
    QCOMPARE(slotEntries, expectedSlots);
}

// Connects only to the full forms, then calls each signal by name with its leading arguments. The
// lookup picks the cloned entry with that signature, and the call fills in the defaults declared
// in the hub, which the receiver then writes down.
void TestClientSignalHub::shortFormsDeliverDefaults()
{
    ImSignalObject* hub = ImSignalObject::instance();
    Receiver receiver;
    QVERIFY(connect(hub, SIGNAL(chatWith(ZolEngine::ClusterID,bool,bool,bool,bool)), &receiver,
                    SLOT(onChatWith(ZolEngine::ClusterID,bool,bool,bool,bool))));
    QVERIFY(connect(hub, SIGNAL(signalShowUpgrade(QWidget*,bool,QString,QString)), &receiver,
                    SLOT(onShowUpgrade(QWidget*,bool,QString,QString))));
    QVERIFY(connect(hub,
                    SIGNAL(signalStartupClassroom(quint64,quint64,quint64,RoomType,bool,QString,
                                                  QSharedPointer<OpaqueCommonPod>,bool)),
                    &receiver,
                    SLOT(onStartupClassroom(quint64,quint64,quint64,RoomType,bool,QString,
                                            QSharedPointer<OpaqueCommonPod>,bool))));

    // A direct call finishes before invokeMethod() returns, and the receiver lives on this same
    // thread, so the calls are complete at the comparison without running an event loop. A missing
    // short form makes invokeMethod() return false.
    QVERIFY(QMetaObject::invokeMethod(hub, "chatWith", Qt::DirectConnection,
                                      Q_ARG(ZolEngine::ClusterID, ClusterID(42, ZolEngine::ClusterTypeAssistant))));
    QVERIFY(QMetaObject::invokeMethod(hub, "signalShowUpgrade", Qt::DirectConnection,
                                      Q_ARG(QWidget*, nullptr)));
    QVERIFY(QMetaObject::invokeMethod(hub, "signalStartupClassroom", Qt::DirectConnection, Q_ARG(quint64, 1),
                                      Q_ARG(quint64, 2), Q_ARG(quint64, 3), Q_ARG(RoomType, RoomTypeOpenClass),
                                      Q_ARG(bool, true)));

    // The defaults can be read from these texts. In "upgrade 1 1 [] []" the first 1 is the null
    // parent that was passed and the second is the default of hasPopUp. In "startup 1 2 3 2 1 []
    // null 1" the last three parts are defaults: empty name, null pod and true.
    QCOMPARE(receiver.calls, QStringList({QStringLiteral("chatWith 42:4 0 0 0 0"),
                                          QStringLiteral("upgrade 1 1 [] []"),
                                          QStringLiteral("startup 1 2 3 2 1 [] null 1")}));
}

// Each row runs operations on a new hub, then compares the signals the hub
// emitted and the answers of its getters. Operations: "lesson N",
// "sharing 0|1", "flag BITS", "clearFlags", "wechat+ ID", "wechat- ID",
// "course ID CLUSTER TYPE". Checks: "lesson=N", "sharing=0|1", "test BITS=0|1",
// "wechat ID=0|1", "course=ID CLUSTER:TYPE".
void TestClientSignalHub::stateRules_data()
{
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QStringList>("checks");

    // The setter doesn't compare with the stored value: 5, 5, 0 gives three signals. Listeners may
    // therefore be told of a count they already have.
    QTest::newRow("lesson count emits on every set") << QStringList{"lesson 5", "lesson 5", "lesson 0"}
                                                     << QStringList{"lessonCountChanged 5", "lessonCountChanged 5",
                                                                    "lessonCountChanged 0"}
                                                     << QStringList{"lesson=0"};
    QTest::newRow("lesson count start value set again") << QStringList{"lesson 0"}
                                                        << QStringList{"lessonCountChanged 0"}
                                                        << QStringList{"lesson=0"};
    QTest::newRow("screen sharing false on a new hub") << QStringList{"sharing 0"} << QStringList{}
                                                       << QStringList{"sharing=0"};
    // Unlike the lesson count, this setter is silent when the value stays the same. Of the five
    // sets 1, 1, 0, 0, 1, the second and fourth change nothing, which leaves 1, 0, 1.
    QTest::newRow("screen sharing only on a change")
        << QStringList{"sharing 1", "sharing 1", "sharing 0", "sharing 0", "sharing 1"}
        << QStringList{"screenSharingStateChange 1", "screenSharingStateChange 0", "screenSharingStateChange 1"}
        << QStringList{"sharing=1"};
    // With only bit 2 set, 3 (binary 0011) and 10 (1010) share that bit and give 1, while 5 (0101)
    // doesn't and gives 0. Testing 0 asks for no bit, so the answer is 0.
    QTest::newRow("flags: any of the given bits") << QStringList{"flag 2"} << QStringList{}
                                                  << QStringList{"test 2=1", "test 3=1", "test 10=1", "test 1=0",
                                                                 "test 5=0", "test 0=0"};
    // Setting 4 after 1 leaves 5, so the earlier flag survives and bits 2 and 8 stay clear.
    QTest::newRow("flags are ored in") << QStringList{"flag 1", "flag 4"} << QStringList{}
                                       << QStringList{"test 1=1", "test 4=1", "test 2=0", "test 8=0"};
    // 1 and 6 together make 7. After the clear, testing 15 covers the four lowest bits at once.
    QTest::newRow("flags cleared") << QStringList{"flag 1", "flag 6", "clearFlags"} << QStringList{}
                                   << QStringList{"test 1=0", "test 2=0", "test 4=0", "test 15=0"};
    QTest::newRow("flags set after a clear") << QStringList{"flag 1", "clearFlags", "flag 8"} << QStringList{}
                                             << QStringList{"test 1=0", "test 8=1"};
    // Adding 7 twice and removing it once leaves it absent, so additions aren't counted. The 9
    // must survive the removal of the 7.
    QTest::newRow("wechat ids are a set")
        << QStringList{"wechat+ 7", "wechat+ 7", "wechat+ 9", "wechat- 7"} << QStringList{}
        << QStringList{"wechat 7=0", "wechat 9=1", "wechat 8=0"};
    QTest::newRow("wechat id never flagged") << QStringList{"wechat- 3"} << QStringList{} << QStringList{"wechat 3=0"};
    // The id is the largest quint64. The second check uses the largest signed 64-bit value, so
    // cutting the id down to the signed range would be noticed.
    QTest::newRow("wechat id above 2^63")
        << QStringList{"wechat+ 18446744073709551615"} << QStringList{}
        << QStringList{"wechat 18446744073709551615=1", "wechat 9223372036854775807=0"};
    QTest::newRow("created course before any set") << QStringList{} << QStringList{}
                                                    << QStringList{"course=0 0:0"};
    // The second set replaces both the id and the cluster of the first. The operation gives
    // cluster id and type as separate words, "77 1", while the check expects the form of
    // toString(), "77:1".
    QTest::newRow("created course round trip")
        << QStringList{"course 11 12 4", "course 18446744073709551615 77 1"} << QStringList{}
        << QStringList{"course=18446744073709551615 77:1"};
}

void TestClientSignalHub::stateRules()
{
    QFETCH(QStringList, operations);
    QFETCH(QStringList, emitted);
    QFETCH(QStringList, checks);

    ImSignalObject* hub = ImSignalObject::instance();
    QObject context; // ends the connections with the test
    QStringList seen;
    // Only this signal and the screen sharing one are recorded, so an empty "emitted" column says
    // that neither of these two was sent and nothing about other signals. Emission happens on this
    // thread, so "seen" is filled before each setter returns.
    connect(hub, &ImSignalObject::lessonCountChanged, &context,
            [&seen](int count) { seen << QStringLiteral("lessonCountChanged %1").arg(count); });
    connect(hub, &ImSignalObject::screenSharingStateChange, &context,
            [&seen](bool sharing) { seen << QStringLiteral("screenSharingStateChange %1").arg(sharing); });

    for (const QString& operation : operations) {
        // Splits "course 11 12 4" into a verb and three arguments. A row must supply every word
        // its verb reads, since at() requires a valid index; "clearFlags" stands alone.
        const QStringList words = operation.split(QLatin1Char(' '));
        const QString& verb = words.at(0);
        if (verb == QLatin1String("lesson"))
            hub->setLessonCount(words.at(1).toInt());
        else if (verb == QLatin1String("sharing"))
            hub->setScreenSharingState(words.at(1) == QLatin1String("1"));
        else if (verb == QLatin1String("flag"))
            hub->flagSendChatWith(ImSignalObject::SendChatFlag(words.at(1).toUInt()));
        else if (verb == QLatin1String("clearFlags"))
            hub->clearSendChatWidthFlag();
        else if (verb == QLatin1String("wechat+"))
            hub->flagWeChatCallBackForLmsFlags(words.at(1).toULongLong());
        else if (verb == QLatin1String("wechat-"))
            hub->cleanWeChatCallBackForLmsFlags(words.at(1).toULongLong());
        else if (verb == QLatin1String("course"))
            hub->setCreatedCourseInfo(
                words.at(1).toULongLong(),
                ClusterID(words.at(2).toULongLong(), ZolEngine::ClusterType(words.at(3).toInt())));
        else
            QFAIL(qPrintable(QStringLiteral("unknown operation ") + operation));
    }
    // Compared before the getters are called, so the list holds only what the operations caused.
    QCOMPARE(seen, emitted);

    for (const QString& check : checks) {
        // Splits at the equals sign, then the left part at its first space. "wechat 7=0" gives
        // verb wechat, argument 7, expected 0; "course=11 12:4" has no argument and keeps the
        // space in its expected text.
        const QString query = check.section(QLatin1Char('='), 0, 0);
        const QString expected = check.section(QLatin1Char('='), 1);
        const QString verb = query.section(QLatin1Char(' '), 0, 0);
        const QString argument = query.section(QLatin1Char(' '), 1);
        QString answer;
        if (verb == QLatin1String("lesson")) {
            answer = QString::number(hub->getLessonCount());
        } else if (verb == QLatin1String("sharing")) {
            answer = QString::number(hub->isScreenSharing());
        } else if (verb == QLatin1String("test")) {
            answer = QString::number(hub->testSendChatWith(ImSignalObject::SendChatFlag(argument.toUInt())));
        } else if (verb == QLatin1String("wechat")) {
            answer = QString::number(hub->testWeChatCallBackForLmsFlags(argument.toULongLong()));
        } else if (verb == QLatin1String("course")) {
            // Both variables start with values that no row expects, so a getter that left either
            // one unwritten would fail even where the right answer is 0 0:0.
            quint64 id = 99;
            ClusterID cluster(99, ZolEngine::ClusterTypeAssistant);
            hub->getCreatedCourseInfo(id, cluster);
            answer = QStringLiteral("%1 %2").arg(id).arg(cluster.toString());
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown check ") + check));
        }
        // All answers are compared as text, which lets one column hold counts, bools and ids. The
        // message gives the check together with the answer, since a row can hold several checks.
        QVERIFY2(answer == expected, qPrintable(QStringLiteral("%1 gave %2").arg(check, answer)));
    }
}

void TestClientSignalHub::releaseGivesStartValues()
{
    QWidget widget;
    ImSignalObject* hub = ImSignalObject::instance();
    // Each value set here differs from the one expected after the release. Setting a start value,
    // such as a count of 0, would let the test pass even if the old state survived.
    hub->setLessonCount(3);
    hub->setCloseProtectFlag(true);
    hub->setHuionSdkWidget(&widget);
    hub->setScreenSharingState(true);
    hub->setMultiSelectingState(true);
    hub->flagSendChatWith(ImSignalObject::SendChatFlagChat);
    hub->flagWeChatCallBackForLmsFlags(5);
    hub->setCreatedCourseInfo(8, ClusterID(9, ZolEngine::ClusterTypeAssistant));
    hub->setMicrolectureInfoData(QUrl(QStringLiteral("file:///tmp/lecture")));

    ImSignalObject::release();
    // The singleton has to be fetched again, as the pointer from before the release no longer
    // stands for the current hub.
    hub = ImSignalObject::instance();
    QCOMPARE(hub->getLessonCount(), 0);
    QCOMPARE(hub->getCloseProtectFlag(), false);
    QCOMPARE(hub->getHuionSdkWidget(), nullptr);
    QCOMPARE(hub->isScreenSharing(), false);
    QCOMPARE(hub->isMultiSelecting(), false);
    QCOMPARE(hub->testSendChatWith(ImSignalObject::SendChatFlagChat), false);
    QCOMPARE(hub->testWeChatCallBackForLmsFlags(5), false);
    // Starts from 1 and a typed cluster so that the getter has to write both outputs for the
    // comparisons to hold.
    quint64 id = 1;
    ClusterID cluster(1, ZolEngine::ClusterTypeAssistant);
    hub->getCreatedCourseInfo(id, cluster);
    QCOMPARE(id, quint64(0));
    QCOMPARE(cluster, ClusterID());
    QCOMPARE(hub->getMicrolectureInfoData(), QUrl());

    // The second set of a value after the restart emits as on a new hub.
    QSignalSpy sharing(hub, &ImSignalObject::screenSharingStateChange);
    // Sharing was already true before the release. Had that state survived, this set would change
    // nothing and the count would be 0 instead of 1.
    hub->setScreenSharingState(true);
    QCOMPARE(sharing.count(), 1);
}

// The hub doesn't keep the widget alive, so its owner may delete it without telling the hub. The
// getter must then give null and not the old address, and callers have to expect null even after a
// successful set.
void TestClientSignalHub::deletedWidgetReadsBackNull()
{
    ImSignalObject* hub = ImSignalObject::instance();
    auto* widget = new QWidget;
    hub->setHuionSdkWidget(widget);
    QCOMPARE(hub->getHuionSdkWidget(), widget);
    delete widget;
    QCOMPARE(hub->getHuionSdkWidget(), nullptr);

    QWidget kept;
    hub->setHuionSdkWidget(&kept);
    QCOMPARE(hub->getHuionSdkWidget(), &kept);
    // The second way to null: the widget still exists here, so the result comes from the explicit
    // reset and not from its destruction.
    hub->setHuionSdkWidget(nullptr);
    QCOMPARE(hub->getHuionSdkWidget(), nullptr);
}

void TestClientSignalHub::mediaRelays_data()
{
    QTest::addColumn<bool>("fromWorker");
    QTest::newRow("media manager emits on the main thread") << false;
    QTest::newRow("media manager emits on a worker thread") << true;
}

// The hub repeats signals of the media manager, some under other names: clipGroupFrameFinished
// arrives as clipGroupVideoFileFinish, and clipGroupVideoProceValue as
// clipGroupVideoFileProceValue. Wherever the manager emits, the hub must emit on its own thread.
void TestClientSignalHub::mediaRelays()
{
    QFETCH(bool, fromWorker);
    ImSignalObject* hub = ImSignalObject::instance();
    QObject context; // ends the connections with the test
    QStringList seen;
    // Grows in step with "seen", one entry per relayed signal, so a full match of the texts also
    // means that six threads were recorded.
    QList<QThread*> threads;
    auto note = [&seen, &threads](const QString& call) {
        seen << call;
        threads << QThread::currentThread();
    };
    // Direct: the note is taken on the thread that re-emits.
    connect(hub, &ImSignalObject::splitVideoFileFinish, &context,
            [note](const QString& file) { note(QStringLiteral("split ") + file); }, Qt::DirectConnection);
    connect(hub, &ImSignalObject::clampVideoFileFinish, &context,
            [note](const QString& file) { note(QStringLiteral("clamp ") + file); }, Qt::DirectConnection);
    connect(hub, &ImSignalObject::clipGroupVideoFileFinish, &context,
            [note](const QString& file) { note(QStringLiteral("clip ") + file); }, Qt::DirectConnection);
    connect(hub, &ImSignalObject::clipGroupVideoFileError, &context,
            [note](const QString& file, bool broken) { note(QStringLiteral("clipError %1 %2").arg(file).arg(broken)); },
            Qt::DirectConnection);
    connect(hub, &ImSignalObject::clipGroupVideoFileProceValue, &context,
            [note](int value) { note(QStringLiteral("progress %1").arg(value)); }, Qt::DirectConnection);
    connect(hub, &ImSignalObject::getFrameImageFinished, &context,
            [note](const QImage& image, double src, double frame) {
                note(QStringLiteral("frame %1x%2 %3 %4 %5")
                         .arg(image.width())
                         .arg(image.height())
                         .arg(image.pixel(1, 1), 0, 16)
                         .arg(src)
                         .arg(frame));
            },
            Qt::DirectConnection);

    // Width and height differ, so swapping them would show as 2x3. ARGB32 keeps the fill colour
    // exactly, and pixel (1, 1) lies inside this size.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(0xff336699);
    // The image is captured by value, so the worker has its own QImage object. The lambda fetches
    // the manager itself and therefore works unchanged on either thread.
    auto emitAll = [image]() {
        ZolExternalMediaManager* media = ZolExternalMediaManager::instance();
        Q_EMIT media->splitVideoFileFinish(QStringLiteral("/v/a.mp4"));
        Q_EMIT media->clampVideoFileFinish(QStringLiteral("/v/b.mp4"));
        Q_EMIT media->clipGroupFrameFinished(QStringLiteral("/v/c.mp4"));
        Q_EMIT media->clipGroupFrameFileError(QStringLiteral("/v/d.mp4"), true);
        Q_EMIT media->clipGroupVideoProceValue(57);
        Q_EMIT media->getFrameImageFinished(image, 1.5, 2.25);
    };
    if (fromWorker)
        runOnWorker(emitAll);
    else
        emitAll();

    const QStringList expected{QStringLiteral("split /v/a.mp4"),   QStringLiteral("clamp /v/b.mp4"),
                               QStringLiteral("clip /v/c.mp4"),    QStringLiteral("clipError /v/d.mp4 1"),
                               QStringLiteral("progress 57"),      QStringLiteral("frame 3x2 ff336699 1.5 2.25")};
    // In the worker row the relays are still waiting in this thread's event queue, and this macro
    // runs the events until the lists match or its time runs out. Matching the whole list also
    // checks that the six relays keep the order of emission.
    QTRY_COMPARE(seen, expected);
    for (QThread* thread : threads)
        QCOMPARE(thread, hub->thread());
    // The loop above only ties the relays to the hub's thread; this makes that thread the main
    // one.
    QCOMPARE(hub->thread(), qApp->thread());
}

// init() has just released the hub and this thread doesn't ask for one before the workers do, so
// the first creation takes place on one of them while the others compete for it.
void TestClientSignalHub::firstInstanceFromWorkersLivesOnMainThread()
{
    constexpr int kThreads = 8;
    // Holds the workers back until all of them have been started. Without it the first could
    // finish creating the hub before the last one starts, and the calls would hardly overlap.
    std::atomic<bool> go{false};
    // Sized before any worker starts and not resized later. Each worker writes only its own
    // element, so no lock is needed, and the elements are read only after wait() has returned for
    // every worker.
    std::vector<ImSignalObject*> hubs(kThreads, nullptr);
    std::vector<QThread*> workers;
    for (int i = 0; i < kThreads; ++i) {
        workers.push_back(QThread::create([&go, &hubs, i]() {
            while (!go.load())
                QThread::yieldCurrentThread();
            hubs[std::size_t(i)] = ImSignalObject::instance();
        }));
        workers.back()->start();
    }
    go = true;
    for (QThread* worker : workers) {
        // The main thread handles no events here, so instance() has to finish on a worker without
        // help from the main event loop. A blocking call to the main thread inside it would hang
        // this test.
        worker->wait();
        delete worker;
    }

    ImSignalObject* hub = ImSignalObject::instance();
    for (ImSignalObject* seen : hubs)
        QCOMPARE(seen, hub);
    // An object belongs at first to the thread that creates it. Left on a worker that has ended,
    // the hub would get no queued calls, as no event loop would deliver them.
    QCOMPARE(hub->thread(), qApp->thread());

    // Made on a worker that has ended, the hub still gets its relays on the main thread.
    QObject context; // ends the connection with the test
    QThread* relayThread = nullptr;
    QString relayed;
    connect(hub, &ImSignalObject::splitVideoFileFinish, &context,
            [&](const QString& file) {
                relayThread = QThread::currentThread();
                relayed = file;
            },
            Qt::DirectConnection);
    runOnWorker([]() { Q_EMIT ZolExternalMediaManager::instance()->splitVideoFileFinish(QStringLiteral("/v/e.mp4")); });
    QTRY_COMPARE(relayed, QStringLiteral("/v/e.mp4"));
    QCOMPARE(relayThread, qApp->thread());
}

// QTest builds all rows first and calls init() afterwards for each one. The emitters therefore
// take the hub as a parameter; a pointer captured here would belong to a hub released before the
// row runs.
void TestClientSignalHub::queuedAcrossThreads_data()
{
    // SIGNAL() and SLOT() put a marker character before the signature, and the string form of
    // connect() needs it, so the macro results are stored as they are.
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<HubAction>("emitter");
    QTest::addColumn<QString>("received");

    QTest::newRow("cluster by reference")
        << QByteArray(SIGNAL(chatWith(ZolEngine::ClusterID,bool,bool,bool,bool)))
        << QByteArray(SLOT(onChatWith(ZolEngine::ClusterID,bool,bool,bool,bool)))
        << HubAction([](ImSignalObject* hub) {
               // The largest id and alternating bools make a shortened number or swapped
               // neighbouring flags visible.
               Q_EMIT hub->chatWith(ClusterID(18446744073709551615ull, ZolEngine::ClusterTypeAssistant), true, false,
                                    true, false);
           })
        << QStringLiteral("chatWith 18446744073709551615:4 1 0 1 0");
    QTest::newRow("cluster by value")
        << QByteArray(SIGNAL(signalDrawerClusterInfoWidget(bool,ZolEngine::ClusterID,bool)))
        << QByteArray(SLOT(onDrawer(bool,ZolEngine::ClusterID,bool)))
        << HubAction([](ImSignalObject* hub) {
               // Leaves out the last argument, so the final 0 in the expected text is the default.
               Q_EMIT hub->signalDrawerClusterInfoWidget(true, ClusterID(6, ZolEngine::ClusterTypeNone));
           })
        << QStringLiteral("drawer 1 6:0 0");
    QTest::newRow("room type and shared record")
        << QByteArray(SIGNAL(signalStartupClassroom(quint64,quint64,quint64,RoomType,bool,QString,
                                                    QSharedPointer<OpaqueCommonPod>,bool)))
        << QByteArray(SLOT(onStartupClassroom(quint64,quint64,quint64,RoomType,bool,QString,
                                              QSharedPointer<OpaqueCommonPod>,bool)))
        << HubAction([](ImSignalObject* hub) {
               // The worker's own pointer goes away when the lambda returns. The record lives on
               // through the copy held by the queued call, so its kind can still be read on the
               // main thread.
               auto pod = QSharedPointer<OpaqueCommonPod>::create();
               pod->kind = QStringLiteral("weike");
               Q_EMIT hub->signalStartupClassroom(1, 2, 3, RoomTypeMicrolecture, false, QStringLiteral("Maths"), pod,
                                                  false);
           })
        << QStringLiteral("startup 1 2 3 3 0 [Maths] pod(weike) 0");
    QTest::newRow("shared lesson")
        << QByteArray(SIGNAL(signalEnterClassroom(QSharedPointer<ZolEngine::SnapshotLesson>,int)))
        << QByteArray(SLOT(onEnterClassroom(QSharedPointer<ZolEngine::SnapshotLesson>,int)))
        << HubAction([](ImSignalObject* hub) {
               auto lesson = QSharedPointer<ZolEngine::SnapshotLesson>::create();
               lesson->lessonId = 314;
               lesson->name = QStringLiteral("Optics");
               Q_EMIT hub->signalEnterClassroom(lesson, 2);
           })
        << QStringLiteral("enter 314 Optics 2");
    QTest::newRow("shared study activity")
        << QByteArray(SIGNAL(openStudyActivityWidget(QSharedPointer<OpenStudyActivityDetailFromToDoPod>)))
        << QByteArray(SLOT(onStudyActivity(QSharedPointer<OpenStudyActivityDetailFromToDoPod>)))
        << HubAction([](ImSignalObject* hub) {
               auto pod = QSharedPointer<OpenStudyActivityDetailFromToDoPod>::create();
               pod->activityId = 27;
               pod->url = QStringLiteral("https://lms.example/27");
               Q_EMIT hub->openStudyActivityWidget(pod);
           })
        << QStringLiteral("activity 27 https://lms.example/27");
    QTest::newRow("shared variant")
        << QByteArray(SIGNAL(menuSearchLmsCourse(QString,quint64,QSharedPointer<QVariant>)))
        << QByteArray(SLOT(onLmsCourse(QString,quint64,QSharedPointer<QVariant>)))
        << HubAction([](ImSignalObject* hub) {
               // The variant is a temporary that only the signal's argument owns, so the text
               // "carried" arrives only if the queued call shares that ownership.
               Q_EMIT hub->menuSearchLmsCourse(QStringLiteral("u"), 5,
                                               QSharedPointer<QVariant>::create(QStringLiteral("carried")));
           })
        << QStringLiteral("lms u 5 carried");
    QTest::newRow("image")
        << QByteArray(SIGNAL(getFrameImageFinished(QImage,double,double)))
        << QByteArray(SLOT(onFrameImage(QImage,double,double)))
        << HubAction([](ImSignalObject* hub) {
               QImage image(4, 4, QImage::Format_ARGB32);
               image.fill(0xff102030);
               Q_EMIT hub->getFrameImageFinished(image, 0.5, 7);
           })
        << QStringLiteral("frame 4x4 ff102030 0.5 7");
    QTest::newRow("vector of texts")
        << QByteArray(SIGNAL(selectedZoom(std::vector<QString>,int,bool,bool)))
        << QByteArray(SLOT(onSelectedZoom(std::vector<QString>,int,bool,bool)))
        << HubAction([](ImSignalObject* hub) {
               // The braces build a temporary vector that is gone before the slot runs, so the
               // queued call must hold a copy. The last 1 in the expected text is the default of
               // isClickSelect.
               Q_EMIT hub->selectedZoom({QStringLiteral("a"), QStringLiteral("b")}, 2, true);
           })
        << QStringLiteral("zoom a|b 2 1 1");
    QTest::newRow("help widget type")
        << QByteArray(SIGNAL(signalShowAssistantHelpWidget(HelpWidgetType,bool,QString,QString)))
        << QByteArray(SLOT(onAssistantHelp(HelpWidgetType,bool,QString,QString)))
        << HubAction([](ImSignalObject* hub) {
               // The title is left out and arrives as the empty default, seen as [].
               // HelpWidgetTypeFeedback is written as 3.
               Q_EMIT hub->signalShowAssistantHelpWidget(HelpWidgetTypeFeedback, true, QStringLiteral("p"));
           })
        << QStringLiteral("help 3 1 p []");
}

void TestClientSignalHub::queuedAcrossThreads()
{
    QFETCH(QByteArray, signal);
    QFETCH(QByteArray, slot);
    QFETCH(HubAction, emitter);
    QFETCH(QString, received);

    ImSignalObject* hub = ImSignalObject::instance();
    Receiver receiver;
    // The connection type is automatic and is settled at each emission: the receiver lives on the
    // main thread and the emitter runs on a worker, so the call is queued. Queuing copies the
    // arguments through the meta-type system; an argument type unknown to it would make Qt drop
    // the call, and the row would time out.
    QVERIFY(connect(hub, signal.constData(), &receiver, slot.constData()));
    runOnWorker([hub, emitter]() { emitter(hub); });
    // The worker has ended by now and the call is still waiting in the queue, so events must be
    // run before the slot can write it down.
    QTRY_COMPARE(receiver.calls, QStringList{received});
    // The right text alone would also result from a direct call on the worker; the thread shows
    // that the call was really queued.
    QCOMPARE(receiver.lastThread, qApp->thread());
}

// The moc file is included after this because the Q_OBJECT classes are defined in this source file
// and not in a header.
ZOL_ENGINE_TEST_MAIN(TestClientSignalHub)
#include "tst_client_signal_hub.moc"
