// Pop-up activities: channel-2 batches from the server proxy through the
// engine to the manager, its acknowledgement and deletion passes, the daily
// pop-up decision, the pictures from the chosen node and the activity cache.
//
// The manager exists once per process and keeps what it has seen, so the
// functions run in order and each works on days and activity ids of its own.

#include <QtTest>

#include <QDir>
#include <QTemporaryDir>

#include "EngineTestMain.h"
#include "CacheArchive.h"
#include "CapturedLog.h"
#include "LocalHttpServer.h"
#include "LocalNode.h"
#include "PopupTestSupport.h"
#include "ZolBaseUtils.h"
#include "ZolSettings.h"

using namespace popuptest;
using sysmsgtest::SentRequest;

namespace {

// Drives the single pop-up manager with activity messages and checks what comes out: requests in
// the proxy's journal, changed message flags, signals, log lines, picture files and the bytes of
// the activity cache. A function sets the clock, gives the local server its pictures, delivers a
// batch and waits for the decision to end. State carries over between functions, among it the
// activities marked as seen, the kept messages, the picture folder and the cache file. New cases
// therefore need a later day and unused activity ids, and the order of the slots matters.
constexpr quint64 kUid = 424242;

// One message of a table row in passes_data(), in the order id, tag, appendix, flags, command. The
// defaults match those of message(), so a row spells out only what differs.
struct MsgRow
{
    quint64 id = 0;
    quint32 tag = 17;
    QByteArray appendix;
    quint8 flags = 0;
    quint16 cmd = 0;
};

} // namespace

// Qt must know both types before lists of them can be test columns, and the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(MsgRow)
Q_DECLARE_METATYPE(popuptest::Activity)

class TestPopupActivities : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void persistedAfterLocalRead();
    void fetchedAndPushedBatches();
    void passes_data();
    void passes();
    void decision_data();
    void decision();
    void oncePerDay();
    void systemTime_data();
    void systemTime();
    void pictureOnDisk();
    void pictureFailures_data();
    void pictureFailures();
    void overlappingBatches();
    void suffixes_data();
    void suffixes();
    void damagedCache_data();
    void damagedCache();
    void savedWithinLoadCap_data();
    void savedWithinLoadCap();
    void signedLinksLeftOutOfLogs();
    void activedBeforeTriggered();

private:
    // Delivers the batch as a fetch reply and waits until the decision has
    // ended (a pop-up or hasProcessed).
    bool runFetch(const QList<GetSystemMessage::SysMsg>& msgs);
    void servePicture(const QString& path, const QByteArray& bytes);
    // Both paths are worked out from the folder given to setServer2path(), so the tests look at
    // the manager's own files without asking it for them.
    QString pictureFolder() const { return m_serverFolder + QStringLiteral("/activityimage"); }
    QString cacheFile() const { return m_serverFolder + QStringLiteral("/activity.data"); }

    ZolEngine::CoreEngine* m_engine = nullptr;
    QTemporaryDir m_dir;
    QString m_serverFolder;
    LocalHttpServer m_server;
    std::unique_ptr<sysmsgtest::InformRecorder> m_recorder;
    // The spies are held by pointer so that init() can replace them, which brings the counts back
    // to zero for each function and each data row.
    std::unique_ptr<QSignalSpy> m_popups;
    std::unique_ptr<QSignalSpy> m_processed;
    // Source of message ids for the data-driven functions. It starts well above the ids written
    // out in the other functions, such as 1001 or 6001, so the two do not meet.
    quint64 m_nextMsgId = 50000;
};

// The order matters: the time zone is fixed before the first local time is computed, and the
// server folder is set before the engine starts, so that its files land in the temporary
// directory. Sign-in comes before the first batch because the cache keeps its entries per user.
void TestPopupActivities::initTestCase()
{
    pinLocalTime();
    QVERIFY(m_dir.isValid());
    m_serverFolder = m_dir.filePath(QStringLiteral("server"));
    ZolBaseUtils::setServer2path(m_serverFolder);
    CapturedLog::install();
    m_engine = sysmsgtest::startedEngine();
    QVERIFY(m_engine);
    TestClock::install();
    QVERIFY(sysmsgtest::signIn(m_engine, kUid, QStringLiteral("13800000042")));
    QVERIFY(localnode::chooseLocalNode(m_engine, m_server));
    m_recorder = std::make_unique<sysmsgtest::InformRecorder>();
}

// Runs before each function and each data row. Work left from the one before is settled first;
// clearing the journal, log and recorder ahead of that would let late entries count for the next
// case.
void TestPopupActivities::init()
{
    QVERIFY(settlePopups(m_engine));
    sysmsgtest::ServerProxy::instance().journal().clear();
    CapturedLog::clear();
    m_recorder->clear();
    PopupActivityManager& manager = PopupActivityManager::instance();
    m_popups = std::make_unique<QSignalSpy>(&manager, &PopupActivityManager::popupActivityWidget);
    m_processed = std::make_unique<QSignalSpy>(&manager, &PopupActivityManager::hasProcessed);
}

void TestPopupActivities::cleanupTestCase()
{
    m_popups.reset();
    m_processed.reset();
    // An empty function takes the test's clock out again.
    ZolTime::setTimeFunction({});
}

// The signal count is taken before delivery, because the decision can already end inside
// settlePopups() and a later count would wait for a second signal. It suits only batches that
// reach a decision: on a day that is already closed no hasProcessed comes and the wait runs its
// full 30 seconds, so those cases call deliverFetch() and settlePopups() themselves.
bool TestPopupActivities::runFetch(const QList<GetSystemMessage::SysMsg>& msgs)
{
    const int before = m_processed->count();
    if (!deliverFetch(msgs) || !settlePopups(m_engine))
        return false;
    return QTest::qWaitFor([&] { return m_processed->count() > before; }, 30000);
}

void TestPopupActivities::servePicture(const QString& path, const QByteArray& bytes)
{
    // The static root of the local node comes in front of the path in the message: "/img/501.png"
    // is served as "/static/img/501.png". Set the route before delivering the batch that asks for
    // it.
    m_server.setRoute("GET", QStringLiteral("/static") + path, LocalHttpServer::Reply::file(bytes));
}

void TestPopupActivities::persistedAfterLocalRead()
{
    PopupActivityManager& manager = PopupActivityManager::instance();
    // These three checks need a manager that has not yet handled a batch, so this function must
    // stay the first one.
    QVERIFY(!manager.hasTriggered());
    QVERIFY(!manager.needProcess());
    QVERIFY(!manager.hasActived());

    const qint64 now = localTime(0);
    TestClock::set(now);
    Activity a = openActivity(501, now);
    // Differs from the default of 1, so the first signal argument shows that the value came from
    // the message.
    a.openWay = 3;
    servePicture(a.picture, "PNG-501");
    QVERIFY(runFetch({message(1001, a.json())}));

    QCOMPARE(m_popups->count(), 1);
    const QList<QVariant> args = m_popups->first();
    QCOMPARE(args.at(0).toInt(), 3);
    QCOMPARE(args.at(1).toULongLong(), quint64(501));
    QCOMPARE(args.at(2).toString(), a.name);
    QCOMPARE(args.at(3).toString(), a.url);
    QVERIFY(manager.hasTriggered());
    QVERIFY(manager.needProcess());
    QVERIFY(manager.hasActived());
    QCOMPARE(manager.getActivityImageFilePath(501), pictureFolder() + QStringLiteral("/501.png"));
    QCOMPARE(readAll(manager.getActivityImageFilePath(501)), QByteArray("PNG-501"));

    // The user's entry made by the daily check, the picture, the seen activity.
    manager.setLocalReaded(501);
    // Three maps follow each other, each led by a 64-bit count: user to time, activity to end time
    // and path, user to a map of seen activities and their end times. Paths carry a 64-bit length.
    // Here they take 20, 40 and 36 bytes, 96 in all. The comparison is byte for byte, so a change
    // of field width or order shows up here.
    const QByteArray expected = u64(1) + u64(kUid) + u32(quint32(now))                            //
                                + u64(1) + u64(501) + u32(quint32(a.end)) + str("/img/501.png") //
                                + u64(1) + u64(kUid) + u64(1) + u64(501) + u32(quint32(a.end));
    QCOMPARE(readAll(cacheFile()), expected);

    // Later the same day: no second pop-up, no signal.
    CapturedLog::clear();
    m_popups->clear();
    m_processed->clear();
    // One hour after noon is still the same date. The day is closed because setLocalReaded(501)
    // was called above; a pop-up alone leaves it open, as pictureOnDisk() shows with three pop-ups
    // on one day.
    TestClock::set(now + 3600);
    QVERIFY(deliverFetch({message(1002, openActivity(502, now).json())}));
    QVERIFY(settlePopups(m_engine));
    QCOMPARE(CapturedLog::from(kManagerFile, "Today has popup activity,").size(), 1);
    QCOMPARE(m_popups->count(), 0);
    QCOMPARE(m_processed->count(), 0);
}

void TestPopupActivities::fetchedAndPushedBatches()
{
    const qint64 now = localTime(10);
    TestClock::set(now);
    const Activity open = openActivity(601, now);
    servePicture(open.picture, "PNG-601");
    // The batch must be handled on this thread, while the requests it causes must leave from the
    // system-message manager's thread; both are checked for the fetched and for the pushed batch.
    QThread* const appThread = QCoreApplication::instance()->thread();

    // Fetched: the damaged message is marked read and, leading the list, deleted;
    // the activity pops up with its picture on disk.
    QVERIFY(runFetch({message(2001, "{bad"), message(2002, open.json())}));
    QList<CapturedLine> entries = CapturedLog::from(kManagerFile, "PopupActivityManager, Process Activity Msg, ");
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().thread, appThread);
    QCOMPARE(CapturedLog::from(kManagerFile, "process ActivityMsg, isInform: false").size(), 1);
    QCOMPARE(m_popups->count(), 1);
    QCOMPARE(m_popups->first().at(1).toULongLong(), quint64(601));
    QCOMPARE(readAll(PopupActivityManager::instance().getActivityImageFilePath(601)), QByteArray("PNG-601"));

    QList<SentRequest> reads = sysmsgtest::sent("SetSystemMessageAsRead");
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads.first().fields.value("channelType").toInt(), kChannel);
    // Only the damaged message is reported. The open activity stays unread, which also ends the
    // run of read messages at the head of the list, so the deletion names 2001.
    QCOMPARE(sysmsgtest::ids(reads.first().fields.value("msgIds")), QList<quint64>{2001});
    QCOMPARE(reads.first().threadName, QStringLiteral("QThread-SysMsgManager"));
    QList<SentRequest> deletes = sysmsgtest::sent("DeleteSystemMessage");
    QCOMPARE(deletes.size(), 1);
    QCOMPARE(sysmsgtest::deleteEntries(deletes.first()), (QList<QPair<int, quint64>>{{kChannel, 2001}}));
    QCOMPARE(deletes.first().threadName, QStringLiteral("QThread-SysMsgManager"));

    // Pushed: an expired activity, read and deleted.
    sysmsgtest::ServerProxy::instance().journal().clear();
    CapturedLog::clear();
    Activity expired = openActivity(602, now);
    expired.end = now - 1;
    // The fetched batch has already raised the signal once, so the push is measured against this
    // count and not against zero.
    const int processed = m_processed->count();
    QVERIFY(sysmsgtest::deliverPush(kChannel, message(2003, expired.json())));
    QVERIFY(settlePopups(m_engine));
    QCOMPARE(m_processed->count(), processed + 1);
    entries = CapturedLog::from(kManagerFile, "PopupActivityManager, Process Activity Msg, ");
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().thread, appThread);
    QCOMPARE(CapturedLog::from(kManagerFile, "process ActivityMsg, isInform: true").size(), 1);
    reads = sysmsgtest::sent("SetSystemMessageAsRead");
    QCOMPARE(reads.size(), 1);
    QCOMPARE(sysmsgtest::ids(reads.first().fields.value("msgIds")), QList<quint64>{2003});
    QCOMPARE(reads.first().threadName, QStringLiteral("QThread-SysMsgManager"));
    deletes = sysmsgtest::sent("DeleteSystemMessage");
    QCOMPARE(deletes.size(), 1);
    QCOMPARE(sysmsgtest::deleteEntries(deletes.first()), (QList<QPair<int, quint64>>{{kChannel, 2003}}));
}

// Each row gives a batch and the state expected after it. Read ids are listed newest first, the
// order in which the passes meet them, while flags follow the batch from first to last. The rows
// depend on their order, because the kept messages outlive a batch.
void TestPopupActivities::passes_data()
{
    QTest::addColumn<QList<MsgRow>>("msgs");
    QTest::addColumn<QList<quint64>>("readIds"); // empty: no request
    QTest::addColumn<quint64>("deleted");        // 0: no request
    QTest::addColumn<QList<int>>("flags");       // each message's msgFlags afterwards
    QTest::addColumn<quint64>("advertising");    // the kept messages afterwards
    QTest::addColumn<quint64>("award");

    // passes() sets the clock to this same moment. The offsets below are seconds from it, so -100
    // to 100 is an open window and 100 to 200 one that has not started.
    const qint64 now = localTime(20);
    auto activity = [now](quint64 id, qint64 start, qint64 end, quint64 channel = 0, bool placed = true) {
        Activity a;
        a.id = id;
        a.start = now + start;
        a.end = now + end;
        a.pushChannel = channel;
        a.putInPc = placed;
        return a.json();
    };
    // Bears only the two times, without an activity id or placement, for the messages whose tag is
    // not 17.
    auto window = [now](qint64 start, qint64 end) {
        return QStringLiteral(R"({"start_time":%1,"end_time":%2})").arg(now + start).arg(now + end).toUtf8();
    };

    // From the first message to the last; the passes visit them backwards.
    const QList<MsgRow> fixture{
        {100, 17, activity(10, -100, 100, 0, false), 1},       // read: starts the leading run
        {101, 5, window(-100, 100), 1},                        // read
        {102, 17, "{bad"},                                     // damaged: read, extends the run
        {103, 17, activity(7, -100, 100)},                     // behind a future start: duplicate
        {104, 17, activity(8, -100, 100)},                     // behind an expired one: duplicate
        {105, 5, R"({"x":1})"},                                // no "end_time": read, ends the run
        {106, 21, window(-100, 100)},                          // older award: read on the server only
        {107, 17, activity(20, -100, 100, 1)},                 // older advertising: read
        {108, 0, QByteArray(), 0, 0x8000},                     // system message: read here only
        {109, 17, activity(8, -100, -1)},                      // expired
        {110, 17, activity(7, 100, 200)},                      // not started
        {111, 21, window(-100, 100)},                          // newest award: kept
        {112, 17, activity(21, -100, 100, 1)},                 // newest advertising: kept
        {113, 17, activity(9, -100, 100, 0, false)},           // live, not placed
    };
    // The flags and the read ids differ on purpose: 106 and 111 are reported to the server but
    // keep flag 0 here, while 108 gets flag 1 and is not reported. The messages 100 to 105 all end
    // with flag 1 and 106 does not, so the leading run stops at 105, and that one id is what the
    // delete request carries.
    QTest::newRow("fixture") << fixture << QList<quint64>{111, 109, 107, 106, 105, 104, 103, 102} << quint64(105)
                             << QList<int>{1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0} << quint64(112)
                             << quint64(111);
    // A system message alone causes neither request, though its flag changes. The kept messages
    // are still 112 and 111 from the row before.
    QTest::newRow("one system message")
        << QList<MsgRow>{{120, 0, QByteArray(), 0, 0x8000}} << QList<quint64>{} << quint64(0) << QList<int>{1}
        << quint64(112) << quint64(111);
    // With a damaged message behind it, the system message becomes part of the leading run: only
    // 122 is reported as read, and the deletion names 122 as the end of the run.
    QTest::newRow("system message among others")
        << QList<MsgRow>{{121, 0, QByteArray(), 0, 0x8000}, {122, 17, "[1]"}} << QList<quint64>{122}
        << quint64(122) << QList<int>{1, 1} << quint64(112) << quint64(111);
}

void TestPopupActivities::passes()
{
    QFETCH(QList<MsgRow>, msgs);
    QFETCH(QList<quint64>, readIds);
    QFETCH(quint64, deleted);
    QFETCH(QList<int>, flags);
    QFETCH(quint64, advertising);
    QFETCH(quint64, award);

    TestClock::set(localTime(20));
    QList<GetSystemMessage::SysMsg> batch;
    for (const MsgRow& row : msgs)
        batch << message(row.id, row.appendix, row.tag, row.flags, row.cmd);
    QVERIFY(runFetch(batch));

    const QList<SentRequest> reads = sysmsgtest::sent("SetSystemMessageAsRead");
    // An empty list means that no request at all may be sent, not a request without ids.
    QCOMPARE(reads.size(), readIds.isEmpty() ? 0 : 1);
    if (!readIds.isEmpty()) {
        QCOMPARE(reads.first().fields.value("channelType").toInt(), kChannel);
        QCOMPARE(sysmsgtest::ids(reads.first().fields.value("msgIds")), readIds);
    }
    const QList<SentRequest> deletes = sysmsgtest::sent("DeleteSystemMessage");
    QCOMPARE(deletes.size(), deleted ? 1 : 0);
    if (deleted)
        QCOMPARE(sysmsgtest::deleteEntries(deletes.first()), (QList<QPair<int, quint64>>{{kChannel, deleted}}));

    // The manager changed the messages it shares with the rest of the engine.
    const QList<sysmsgtest::InformRecorder::Batch> handed = m_recorder->batches(kChannel);
    // The recorder holds pointers to the same message objects as the manager, so the flags read
    // here are the ones the passes left behind.
    QCOMPARE(handed.size(), 1);
    QList<int> after;
    for (const SysMsgInfoPtr& msg : handed.first().msgs)
        after << msg->msgFlags;
    QCOMPARE(after, flags);

    PopupActivityManager& manager = PopupActivityManager::instance();
    QVERIFY(manager.getSubscriptionVersionMsg());
    QCOMPARE(manager.getSubscriptionVersionMsg()->msgId, advertising);
    QVERIFY(manager.getSubscriptionVersionAwardMsg());
    QCOMPARE(manager.getSubscriptionVersionAwardMsg()->msgId, award);
    // No activity in these rows may pop up: those on channel 0 are unplaced, expired, not started
    // or duplicates. For the same reason the day stays open and every row reaches its decision.
    QCOMPARE(m_popups->count(), 0);
}

// Each row has a day of its own. The helper opens an activity from an hour before noon to a day
// after it, and a row then changes the one property it is about. Where two activities are given,
// the second is the newer, so the older one wins only when the newer is refused.
void TestPopupActivities::decision_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<QList<Activity>>("activities"); // first to last
    QTest::addColumn<QList<int>>("msgFlags");
    QTest::addColumn<quint64>("shown"); // 0: none

    auto at = [](int day, quint64 id) { return openActivity(id, localTime(day)); };
    QList<Activity> list;

    list = {at(30, 701), at(30, 702)};
    QTest::newRow("newest eligible wins") << 30 << list << QList<int>{0, 0} << quint64(702);
    list = {at(31, 711), at(31, 712)};
    list[1].putInPc = false;
    QTest::newRow("newest not placed") << 31 << list << QList<int>{0, 0} << quint64(711);
    list = {at(32, 721)};
    list[0].putInPc = false;
    list[0].putInPelorinX = true;
    QTest::newRow("placed in the other client") << 32 << list << QList<int>{0} << quint64(721);
    list = {at(33, 731), at(33, 732)};
    // The start equals the clock, and the activity still counts as open; the row "not started"
    // moves it one second further and the older activity wins instead.
    list[1].start = localTime(33);
    QTest::newRow("start inclusive") << 33 << list << QList<int>{0, 0} << quint64(732);
    list = {at(34, 741), at(34, 742)};
    // The end equals the clock and is still inside the window. One second less, as in the row
    // "ended", and it is over.
    list[1].end = localTime(34);
    QTest::newRow("end inclusive") << 34 << list << QList<int>{0, 0} << quint64(742);
    list = {at(35, 751), at(35, 752)};
    list[1].start = localTime(35) + 1;
    QTest::newRow("not started") << 35 << list << QList<int>{0, 0} << quint64(751);
    list = {at(36, 761)};
    list[0].end = localTime(36) - 1;
    QTest::newRow("ended") << 36 << list << QList<int>{0} << quint64(0);
    list = {at(37, 771)};
    QTest::newRow("read") << 37 << list << QList<int>{1} << quint64(0);
    list = {at(38, 781)};
    // A push channel of 1 makes it an advertising message, which the manager keeps aside instead
    // of popping up.
    list[0].pushChannel = 1;
    QTest::newRow("advertising") << 38 << list << QList<int>{0} << quint64(0);
    list = {at(39, 791)};
    list[0].putInPc = false;
    QTest::newRow("not placed") << 39 << list << QList<int>{0} << quint64(0);
}

// Expects one hasProcessed signal whether or not there is a pop-up, and a pop-up only when the row
// names an activity.
void TestPopupActivities::decision()
{
    QFETCH(int, day);
    QFETCH(QList<Activity>, activities);
    QFETCH(QList<int>, msgFlags);
    QFETCH(quint64, shown);

    TestClock::set(localTime(day));
    PopupActivityManager& manager = PopupActivityManager::instance();
    // The flag starts as the opposite of the expected result, so a decision that never wrote it
    // would fail the check at the end. With 702 expected it starts false and must become true.
    manager.setActived(!shown); // the decision's end sets it
    QList<GetSystemMessage::SysMsg> batch;
    for (int i = 0; i < activities.size(); ++i) {
        servePicture(activities.at(i).picture, "PNG-" + QByteArray::number(activities.at(i).id));
        batch << message(m_nextMsgId++, activities.at(i).json(), 17, quint8(msgFlags.at(i)));
    }
    QVERIFY(runFetch(batch));

    QCOMPARE(m_processed->count(), 1);
    QCOMPARE(m_popups->count(), shown ? 1 : 0);
    if (shown)
        QCOMPARE(m_popups->first().at(1).toULongLong(), shown);
    QVERIFY(manager.hasTriggered());
    QCOMPARE(manager.hasActived(), bool(shown));
}

// The limit goes by calendar date and not by elapsed time: the pop-up at 23:59 on day 40 blocks
// one at 23:59:59, but not one at 00:00 on day 41, a minute after the first.
void TestPopupActivities::oncePerDay()
{
    PopupActivityManager& manager = PopupActivityManager::instance();
    const Activity first = openActivity(801, localTime(40));
    const Activity second = openActivity(802, localTime(40));
    servePicture(first.picture, "PNG-801");
    servePicture(second.picture, "PNG-802");

    TestClock::set(localTime(40, 23, 59));
    QVERIFY(runFetch({message(3001, first.json())}));
    QCOMPARE(m_popups->count(), 1);
    manager.setLocalReaded(801);

    // The same date: nothing at all.
    TestClock::set(localTime(40, 23, 59, 59));
    QVERIFY(deliverFetch({message(3002, second.json())}));
    QVERIFY(settlePopups(m_engine));
    QCOMPARE(CapturedLog::from(kManagerFile, "Today has popup activity,").size(), 1);
    QCOMPARE(m_popups->count(), 1);
    QCOMPARE(m_processed->count(), 1);

    // The next day: the seen activity is passed over, the other one pops up.
    TestClock::set(localTime(41, 0, 0));
    // The seen activity stands last and is therefore examined first. It has to be passed over,
    // with its log line, before the older entry 802 can win.
    QVERIFY(runFetch({message(3002, second.json()), message(3001, first.json())}));
    QCOMPARE(CapturedLog::from(kManagerFile, "processPopupActivityMsg, activityId has read").size(), 1);
    QCOMPARE(m_popups->count(), 2);
    QCOMPARE(m_popups->last().at(1).toULongLong(), quint64(802));

    // Only the seen activity left: nothing passes.
    TestClock::set(localTime(41, 6));
    // The pop-up of 802 was not marked as read, so day 41 is still open and this batch reaches a
    // decision, one that finds no activity to show.
    QVERIFY(runFetch({message(3001, first.json())}));
    QCOMPARE(m_popups->count(), 2);
    QVERIFY(!manager.hasActived());
}

void TestPopupActivities::systemTime_data()
{
    QTest::addColumn<bool>("useSystemTime");
    QTest::newRow("server-corrected clock") << false;
    QTest::newRow("system clock") << true;
}

void TestPopupActivities::systemTime()
{
    QFETCH(bool, useSystemTime);

    // The program clock years before the window, the system clock inside it.
    ZolSettings* settings = ZolSettings::instance(QString());
    QVERIFY(settings->setSetting(QStringLiteral("PopupActivity/UseSystemTime"), useSystemTime));
    // Two thousand days before the tests' calendar begins, in September 2019, while the activity's
    // window lies around the real present. Only a decision that reads the system clock can find it
    // open.
    TestClock::set(localTime(-2000));
    // The rows use different activities, so a picture cached by one cannot influence the other.
    const quint64 id = useSystemTime ? 811 : 812;
    const Activity a = openActivity(id, QDateTime::currentSecsSinceEpoch());
    servePicture(a.picture, "PNG");
    const bool ran = runFetch({message(m_nextMsgId++, a.json())});
    // Put back before the result is checked, because a failing QVERIFY leaves the function at once
    // and the setting would stay on for the functions after it.
    settings->setSetting(QStringLiteral("PopupActivity/UseSystemTime"), false);
    QVERIFY(ran);

    QCOMPARE(m_popups->count(), useSystemTime ? 1 : 0);
    if (!useSystemTime)
        QCOMPARE(CapturedLog::from(kManagerFile, "processPopupActivityMsg, msg don't start").size(), 1);
}

// Three batches on one day, each with a pop-up, which works because none is marked as read. They
// cover a first download, a picture already on disk and a changed path for the same activity.
void TestPopupActivities::pictureOnDisk()
{
    PopupActivityManager& manager = PopupActivityManager::instance();
    TestClock::set(localTime(50));
    Activity a = openActivity(821, localTime(50));
    servePicture(a.picture, "PNG-821");
    QVERIFY(runFetch({message(4001, a.json())}));
    QCOMPARE(m_popups->count(), 1);
    const QString png = pictureFolder() + QStringLiteral("/821.png");
    QCOMPARE(manager.getActivityImageFilePath(821), png);

    // Recorded under the same path and on disk: at once, without a request.
    m_server.clearRequests();
    // The pop-up must not cost a request here: the recorded path equals the one in the message,
    // and the file exists.
    QVERIFY(runFetch({message(4002, a.json())}));
    QCOMPARE(m_popups->count(), 2);
    QCOMPARE(m_server.requestCount(), 0);

    // A new path: the old file goes, the new picture comes before the pop-up.
    a.picture = QStringLiteral("/img/821-new.jpg");
    servePicture(a.picture, "JPG-821");
    QVERIFY(runFetch({message(4003, a.json())}));
    QCOMPARE(m_popups->count(), 3);
    QCOMPARE(m_server.requestsTo(QStringLiteral("/static/img/821-new.jpg")).size(), 1);
    // The new suffix gives another file name, so 821.jpg does not overwrite 821.png; the old file
    // has to be removed separately or it would stay behind.
    QVERIFY(!QFile::exists(png));
    QCOMPARE(manager.getActivityImageFilePath(821), pictureFolder() + QStringLiteral("/821.jpg"));
    QCOMPARE(readAll(manager.getActivityImageFilePath(821)), QByteArray("JPG-821"));
}

void TestPopupActivities::pictureFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<quint64>("id");
    QTest::newRow("404") << QStringLiteral("404") << quint64(831);
    QTest::newRow("cut reply") << QStringLiteral("cut") << quint64(832);
    QTest::newRow("unwritable folder") << QStringLiteral("folder") << quint64(833);
    QTest::newRow("no answer") << QStringLiteral("silent") << quint64(834);
}

void TestPopupActivities::pictureFailures()
{
    QFETCH(QString, failure);
    QFETCH(quint64, id);

    PopupActivityManager& manager = PopupActivityManager::instance();
    TestClock::set(localTime(60));
    const Activity a = openActivity(id, localTime(60));
    const QString route = QStringLiteral("/static") + a.picture;
    const QString movedFolder = pictureFolder() + QStringLiteral(".moved");
    if (failure == QLatin1String("404")) {
        m_server.setRoute("GET", route, LocalHttpServer::Reply::failing(404));
    } else if (failure == QLatin1String("cut")) {
        m_server.setRoute("GET", route, LocalHttpServer::Reply::file(QByteArray(4096, 'x')).closingAfter(100));
    } else if (failure == QLatin1String("silent")) {
        m_server.setRoute("GET", route, LocalHttpServer::Reply::hanging());
        PopupActivityManager::setDownloadTimeoutMs(300);
    } else {
        // A file where the folder should be: nothing can be written there.
        servePicture(a.picture, "PNG");
        QVERIFY(QDir().rename(pictureFolder(), movedFolder));
        QFile blocker(pictureFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    manager.setActived(true);
    const bool ran = runFetch({message(m_nextMsgId++, a.json())});
    PopupActivityManager::setDownloadTimeoutMs(0);
    if (failure == QLatin1String("folder")) {
        QFile::remove(pictureFolder());
        QVERIFY(QDir().rename(movedFolder, pictureFolder()));
    }
    QVERIFY(ran);

    QCOMPARE(m_processed->count(), 1);
    QCOMPARE(m_popups->count(), 0);
    QVERIFY(manager.hasTriggered());
    QVERIFY(!manager.hasActived());
    QVERIFY(manager.getActivityImageFilePath(id).isEmpty());
    ZolEngine::ActivityCacheData cache;
    const QByteArray bytes = readAll(cacheFile());
    QVERIFY(ZolEngine::decodeActivityCache(bytes.constData(), std::size_t(bytes.size()), cache));
    QCOMPARE(cache.activityImages.count(id), std::size_t(0));
    if (failure == QLatin1String("folder"))
        QCOMPARE(CapturedLog::from(kManagerFile, "open file error, filename:").size(), 1);
    else
        QCOMPARE(CapturedLog::from(kManagerFile, "download Popup Activity image error, errorCode:").size(), 1);
}

// A second batch arrives while the first one's picture is still on its way. The newer batch must
// decide: one signal and one pop-up in total, for 902, even though the download for 901 ends
// earlier.
void TestPopupActivities::overlappingBatches()
{
    PopupActivityManager& manager = PopupActivityManager::instance();
    const qint64 now = localTime(70);
    TestClock::set(now);
    const Activity older = openActivity(901, now);
    const Activity newer = openActivity(902, now);
    // The first picture comes late, the second later still: the first
    // download ends while the second runs.
    m_server.setRoute("GET", QStringLiteral("/static") + older.picture,
                      LocalHttpServer::Reply::file("PNG-901").withDelay(300));
    m_server.setRoute("GET", QStringLiteral("/static") + newer.picture,
                      LocalHttpServer::Reply::file("PNG-902").withDelay(900));

    QVERIFY(deliverFetch({message(5001, older.json())}));
    QVERIFY(settlePopups(m_engine));
    // Waits for the first request to reach the server. Without this the push could come before the
    // first download has begun, and the two would not overlap.
    QTRY_COMPARE(m_server.requestsTo(QStringLiteral("/static") + older.picture).size(), 1);
    QVERIFY(sysmsgtest::deliverPush(kChannel, message(5002, newer.json())));
    QVERIFY(settlePopups(m_engine));
    QTRY_COMPARE(m_processed->count(), 1);

    QCOMPARE(m_popups->count(), 1);
    QCOMPARE(m_popups->first().at(1).toULongLong(), quint64(902));
    QCOMPARE(readAll(manager.getActivityImageFilePath(902)), QByteArray("PNG-902"));
    // Both outcomes are accepted for the overtaken picture: dropped, or stored whole. A path to a
    // missing or partial file is not, and the cache entry checked at the end must agree with the
    // path.
    const QString olderFile = manager.getActivityImageFilePath(901);
    QVERIFY(olderFile.isEmpty() || readAll(olderFile) == "PNG-901");
    ZolEngine::ActivityCacheData cache;
    const QByteArray bytes = readAll(cacheFile());
    QVERIFY(ZolEngine::decodeActivityCache(bytes.constData(), std::size_t(bytes.size()), cache));
    QCOMPARE(cache.activityImages.count(902), std::size_t(1));
    QCOMPARE(cache.activityImages.at(902).imageUrl, newer.picture.toStdString());
    QCOMPARE(cache.activityImages.count(901), std::size_t(olderFile.isEmpty() ? 0 : 1));
}

// Gives a picture path and the expected file name, where %1 stands for the activity id. A plain
// suffix is kept and a query is cut off, so "/img/b.png?v=2" becomes 1002.png. A suffix with a
// colon, a backslash or nine letters is dropped, which leaves just the id.
void TestPopupActivities::suffixes_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<quint64>("id");
    QTest::newRow("png") << QStringLiteral("/img/a.png") << QStringLiteral("%1.png") << quint64(1001);
    QTest::newRow("query") << QStringLiteral("/img/b.png?v=2") << QStringLiteral("%1.png") << quint64(1002);
    QTest::newRow("stream name") << QStringLiteral("/img/c.png:x") << QStringLiteral("%1") << quint64(1003);
    QTest::newRow("backslash") << QStringLiteral("/img/..\\x") << QStringLiteral("%1") << quint64(1004);
    QTest::newRow("none") << QStringLiteral("/img/e") << QStringLiteral("%1") << quint64(1005);
    QTest::newRow("too long") << QStringLiteral("/img/f.abcdefghi") << QStringLiteral("%1") << quint64(1006);
}

void TestPopupActivities::suffixes()
{
    QFETCH(QString, picture);
    QFETCH(QString, fileName);
    QFETCH(quint64, id);

    PopupActivityManager& manager = PopupActivityManager::instance();
    TestClock::set(localTime(80));
    Activity a = openActivity(id, localTime(80));
    a.picture = picture;
    // The route of the path as it goes out.
    const QUrl url(ZolBaseUtils::urlSplicing({m_engine->cdnStaticUrl(), picture}));
    // The route is the encoded path alone. A query such as "?v=2" is not part of it, and the
    // backslash is registered in its percent-encoded form.
    m_server.setRoute("GET", url.path(QUrl::FullyEncoded), LocalHttpServer::Reply::file("PICTURE"));
    // Compared again after the download: a path such as the one with ".." must not create a file
    // beside the picture folder. The folder and the cache file must already exist from earlier
    // functions, or the listing would grow for that reason.
    const QStringList outside = QDir(m_serverFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY(runFetch({message(m_nextMsgId++, a.json())}));

    QCOMPARE(m_popups->count(), 1);
    const QString expected = pictureFolder() + QLatin1Char('/') + fileName.arg(id);
    QCOMPARE(manager.getActivityImageFilePath(id), expected);
    QCOMPARE(readAll(expected), QByteArray("PICTURE"));
    QCOMPARE(QDir(m_serverFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), outside);
}

// Each row gives raw cache bytes, whether decoding should report them complete, and how many
// entries of each map should survive. The whole times map takes 32 bytes, a count and two entries
// of 12; its first 20 bytes hold the count and one entry, so one time remains.
void TestPopupActivities::damagedCache_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("popupTimes");
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("readUsers");

    const QByteArray times = u64(2) + u64(1) + u32(10) + u64(2) + u32(20);
    const QByteArray images = u64(2) + u64(7) + u32(70) + str("/img/7.png") + u64(8) + u32(80) + str("");
    const QByteArray reads = u64(2) + u64(1) + u64(1) + u64(7) + u32(70) + u64(2) + u64(0);
    QTest::newRow("whole") << times + images + reads << true << 2 << 2 << 2;
    QTest::newRow("empty file") << QByteArray() << false << 0 << 0 << 0;
    QTest::newRow("cut in the first map") << times.left(20) << false << 1 << 0 << 0;
    QTest::newRow("cut in a picture path") << times + images.left(45) << false << 2 << 1 << 0;
    QTest::newRow("cut in an inner map") << times + images + reads.left(40) << false << 2 << 2 << 1;
    // The path claims a length of 2 to the power of 62 with three bytes behind it. Decoding has to
    // fail on the length, keeping the two times read before it and no picture.
    QTest::newRow("huge path") << times + u64(1) + u64(7) + u32(70) + u64(quint64(1) << 62) + "abc" << false << 2
                               << 0 << 0;
    QTest::newRow("100001 pictures") << times + u64(100001) + u64(7) << false << 2 << 0 << 0;
    // The oversized count belongs to the inner map of user 1, and that user is not kept either, so
    // the last number is 0.
    QTest::newRow("100001 seen activities")
        << times + images + u64(1) + u64(1) + u64(100001) + u64(7) << false << 2 << 2 << 0;
    // A repeated key is not damage: decoding reports success with one entry. The first value
    // stays, which damagedCache() checks by expecting 10 and not 20.
    QTest::newRow("repeated user") << u64(2) + u64(1) + u32(10) + u64(1) + u32(20) + u64(0) + u64(0) << true << 1
                                   << 0 << 0;
}

void TestPopupActivities::damagedCache()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, complete);
    QFETCH(int, popupTimes);
    QFETCH(int, images);
    QFETCH(int, readUsers);

    ZolEngine::ActivityCacheData cache;
    // A false result does not empty the structure: what was read before the damage stays and is
    // compared below.
    QCOMPARE(ZolEngine::decodeActivityCache(bytes.constData(), std::size_t(bytes.size()), cache), complete);
    QCOMPARE(int(cache.lastPopupTimes.size()), popupTimes);
    QCOMPARE(int(cache.activityImages.size()), images);
    QCOMPARE(int(cache.readActivities.size()), readUsers);
    // The entry checks are skipped when the row expects an empty map, because at() throws for a
    // missing key.
    if (popupTimes > 0)
        QCOMPARE(cache.lastPopupTimes.at(1), quint32(10));
    if (images > 0)
        QCOMPARE(cache.activityImages.at(7), (ZolEngine::ActivityImageInfo{70, "/img/7.png"}));
    if (readUsers > 0)
        QCOMPARE(cache.readActivities.at(1), (std::unordered_map<quint64, quint32>{{7, 70}}));
    // What loads saves again to the same values.
    const std::string again = ZolEngine::encodeActivityCache(cache);
    ZolEngine::ActivityCacheData reread;
    QVERIFY(ZolEngine::decodeActivityCache(again.data(), again.size(), reread));
    // Holds for the partly loaded rows as well: the entries that survived must encode to a
    // complete cache that decodes to equal maps.
    QVERIFY(reread == cache);
    // Silently.
    QVERIFY(CapturedLog::from(kManagerFile).isEmpty());
    QVERIFY(CapturedLog::from(QStringLiteral("plugins/agency/CoreEngine/CacheArchive")).isEmpty());
}

void TestPopupActivities::savedWithinLoadCap_data()
{
    QTest::addColumn<QString>("map");
    QTest::newRow("read marks of one user") << QStringLiteral("marks");
    QTest::newRow("users with read marks") << QStringLiteral("readers");
    QTest::newRow("last pop-up times") << QStringLiteral("times");
    QTest::newRow("pictures") << QStringLiteral("pictures");
}

// Over the cap a load refuses the whole map, so a save keeps the newest entries
// that a load takes.
void TestPopupActivities::savedWithinLoadCap()
{
    QFETCH(QString, map);
    const quint32 over = 3;
    const quint32 count = quint32(ZolEngine::kCacheMapMaxEntries) + over;
    ZolEngine::ActivityCacheData data;
    // Entry i has time 1000 + i: the `over` first ones are the oldest.
    for (quint32 i = 0; i < count; ++i) {
        const quint32 time = 1000 + i;
        if (map == QLatin1String("marks"))
            data.readActivities[kUid][i] = time;
        else if (map == QLatin1String("readers"))
            data.readActivities[i][7] = time;
        else if (map == QLatin1String("times"))
            data.lastPopupTimes[i] = time;
        else
            data.activityImages[i] = ZolEngine::ActivityImageInfo{time, "/img/x.png"};
    }
    if (map != QLatin1String("times"))
        data.lastPopupTimes[kUid] = 1; // another map, untouched

    const std::string bytes = ZolEngine::encodeActivityCache(data);
    ZolEngine::ActivityCacheData loaded;
    QVERIFY(ZolEngine::decodeActivityCache(bytes.data(), bytes.size(), loaded));
    const auto check = [&](const auto& entries) {
        QCOMPARE(entries.size(), std::size_t(ZolEngine::kCacheMapMaxEntries));
        for (quint32 i = 0; i < over; ++i)
            QCOMPARE(entries.count(i), std::size_t(0));
        QCOMPARE(entries.count(over), std::size_t(1));
        QCOMPARE(entries.count(count - 1), std::size_t(1));
    };
    if (map == QLatin1String("marks")) {
        check(loaded.readActivities.at(kUid));
        QCOMPARE(loaded.readActivities.at(kUid).at(count - 1), 1000 + count - 1);
    } else if (map == QLatin1String("readers")) {
        check(loaded.readActivities);
    } else if (map == QLatin1String("times")) {
        check(loaded.lastPopupTimes);
    } else {
        check(loaded.activityImages);
    }
    if (map != QLatin1String("times"))
        QCOMPARE(loaded.lastPopupTimes, (std::unordered_map<quint64, quint32>{{kUid, 1}}));
}

void TestPopupActivities::signedLinksLeftOutOfLogs()
{
    TestClock::set(localTime(70));
    Activity a = openActivity(841, localTime(70));
    servePicture(a.picture, "PNG-841");
    a.picture += QStringLiteral("?sign=SECRET1#SECRET2");
    a.url = QStringLiteral("https://name:SECRET3@activity.invalid/841?token=SECRET4#SECRET5");
    // Also in appendices that are no JSON, and with JSON's escaped slashes.
    const QByteArray damaged = "{bad https://u:SECRET6@x.invalid/p?sig=SECRET7";
    const QByteArray escaped = R"({"link":"https:\/\/u:SECRET8@x.invalid\/p?sig=SECRET9"})";
    QVERIFY(runFetch({message(m_nextMsgId++, damaged), message(m_nextMsgId++, escaped, 5),
                      message(m_nextMsgId++, a.json())}));
    QCOMPARE(m_popups->count(), 1);
    QCOMPARE(readAll(PopupActivityManager::instance().getActivityImageFilePath(841)), QByteArray("PNG-841"));

    // The lines still name the links, without what signs them.
    QVERIFY(!CapturedLog::from(kManagerFile, "/img/841.png").isEmpty());
    QVERIFY(!CapturedLog::from(kManagerFile, "activity.invalid/841").isEmpty());
    QVERIFY(!CapturedLog::from(kManagerFile, "https://x.invalid/p").isEmpty());
    QVERIFY(!CapturedLog::from(kManagerFile, R"(https:\/\/x.invalid\/p)").isEmpty());
    for (const CapturedLine& line : CapturedLog::from(kManagerFile, "SECRET"))
        QFAIL(qPrintable(line.message));
}

void TestPopupActivities::activedBeforeTriggered()
{
    PopupActivityManager& manager = PopupActivityManager::instance();
    TestClock::set(localTime(90));
    const Activity a = openActivity(1901, localTime(90));
    servePicture(a.picture, "PNG");
    // Changes how the next decision ends: the pop-up still comes, but hasActived() is false
    // afterwards, although it was set to true just before. In decision() a pop-up leaves it true.
    manager.setActivedBeforeTriggered();
    manager.setActived(true);
    QVERIFY(runFetch({message(6001, a.json())}));
    QCOMPARE(m_popups->count(), 1);
    QVERIFY(!manager.hasActived());
}

ZOL_ENGINE_TEST_MAIN(TestPopupActivities)
#include "tst_popup_activities.moc"
