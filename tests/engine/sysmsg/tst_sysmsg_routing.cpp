// The engine's router of system-message batches, on the engine thread:
// to-do counts, pop-up activities, confirm-login deletions, grey upgrades.

#include <QtTest>

#include <limits>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "EngineTestSupport.h"
#include "SysMsgTestSupport.h"
#include "ZolTime.h"

using namespace sysmsgtest;

namespace {

// Builds a message whose defaults leave the tag at 0 and the message unread. Bit 0x01 of flags
// marks it read, so a test passes 1 there to get a read message.
SysMsgInfoPtr message(quint64 msgId, const QByteArray& appendix, quint32 tag = 0, quint8 flags = 0)
{
    auto info = std::make_shared<SysMsgInfo>();
    info->msgId = msgId;
    info->tag = tag;
    info->msgFlags = flags;
    info->appendix = appendix;
    return info;
}

// Hands a batch to the engine as the manager does: emitted on the manager's
// own thread.
bool emitBatch(int channel, const std::vector<SysMsgInfoPtr>& msgs, bool isInform)
{
    SysMsgManager* const manager = SysMsgManager::instance();
    // The call blocks until the signal has been emitted, but the engine may still have to handle
    // it on its own thread, which is why callers follow up with settle(). Calling this from the
    // manager's thread would deadlock.
    return QMetaObject::invokeMethod(
        manager, [=]() { emit manager->signalsSysMsgInform(channel, msgs, isInform); },
        Qt::BlockingQueuedConnection);
}

// The value goes in verbatim, so the caller decides its JSON type: redNum("4") gives a number,
// while redNum("\"7\"") gives a string.
QByteArray redNum(const QString& value)
{
    return QStringLiteral(R"({"data":{"redNum":%1}})").arg(value).toUtf8();
}

// The fixed "now" of these tests. Expiry times are built relative to it, so expired and live do
// not depend on the real clock.
constexpr qint64 kNowMs = 1750000000000;

} // namespace

class TestSysMsgRouting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void todoCountWithoutStoredCount();
    void todoBatches_data();
    void todoBatches();
    // Has to stay after the two to-do tests above, as slots run in order of declaration: this one
    // leaves 9 stored in the manager, while those need getTodoRedDotCount() to fall back to 0.
    void todoFromManager();
    void popupBatches();
    void confirmLogin_data();
    void confirmLogin();
    void grayUpgradeBatchesRouted();
    void otherChannelsIgnored_data();
    void otherChannelsIgnored();

private:
    QList<int> backlogCounts();

    ZolEngine::CoreEngine* m_engine = nullptr;
    QMutex m_mutex; // guards m_counts
    // The counts signalled; kOffThread for one signalled off the engine thread.
    QList<int> m_counts;
    // No row expects this value, so a signal from the wrong thread shows up as a mismatch in the
    // compared list.
    static constexpr int kOffThread = std::numeric_limits<int>::min();
};

void TestSysMsgRouting::initTestCase()
{
    CapturedLog::install();
    m_engine = startedEngine();
    QVERIFY(m_engine);
    // After the engine's init, which installs the server-corrected clock.
    ZolTime::setTimeFunction([] { return kNowMs; });
    // Without a context object: recorded on the emitting thread.
    connect(m_engine, &ZolEngine::CoreEngine::signalBacklogCountChanged, [this](int count) {
        // The lambda runs directly on whichever thread emits, so the current thread is the
        // emitter's.
        const bool onEngineThread = QThread::currentThread() == m_engine->thread();
        QMutexLocker locker(&m_mutex);
        m_counts << (onEngineThread ? count : kOffThread);
    });
}

void TestSysMsgRouting::init()
{
    // Waits first, so that signals, requests and log lines still under way from the previous test
    // arrive before the clearing and not after it.
    QVERIFY(settle(m_engine));
    ServerProxy::instance().journal().clear();
    CapturedLog::clear();
    QMutexLocker locker(&m_mutex);
    m_counts.clear();
}

void TestSysMsgRouting::cleanupTestCase()
{
    ZolTime::setTimeFunction({});
}

// Returns a copy taken under the lock, since the engine thread may append while the test compares.
QList<int> TestSysMsgRouting::backlogCounts()
{
    QMutexLocker locker(&m_mutex);
    return m_counts;
}

void TestSysMsgRouting::todoCountWithoutStoredCount()
{
    QVERIFY(emitBatch(6, {message(1, redNum("4"))}, false));
    QVERIFY(settle(m_engine));
    QCOMPARE(backlogCounts(), QList<int>{4});

    // The manager has no count for the user: the engine's count becomes 0,
    // silently, and the next count is signalled again.
    QCOMPARE(m_engine->getTodoRedDotCount(), 0);
    // Repeats the count 4 on purpose. Had the getter not put the engine back to 0, this would be
    // an equal count and nothing would be signalled.
    QVERIFY(emitBatch(6, {message(2, redNum("4"))}, false));
    QVERIFY(settle(m_engine));
    QCOMPARE(backlogCounts(), (QList<int>{4, 4}));
}

void TestSysMsgRouting::todoBatches_data()
{
    // start is the count the engine holds before the batch, and signalled lists the expected
    // signals in order.
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<QByteArray>>("appendices");
    QTest::addColumn<QList<int>>("signalled");

    // Messages count one by one: both 3 and 5 are signalled, not just the final value of the
    // batch.
    QTest::newRow("3 then 5") << 0 << QList<QByteArray>{redNum("3"), redNum("5")} << QList<int>{3, 5};
    QTest::newRow("equal count") << 5 << QList<QByteArray>{redNum("5")} << QList<int>{};
    // Each count is compared with the one before it, not with the start: 5 to 2 and 2 to 5 are
    // changes, the last 5 is none.
    QTest::newRow("back to equal") << 5 << QList<QByteArray>{redNum("2"), redNum("5"), redNum("5")}
                                   << QList<int>{2, 5};
    // A redNum given as text is read as 0, not as 7. From 5 that is a change and is signalled;
    // from 0, in the next row, it is none.
    QTest::newRow("text counts 0") << 5 << QList<QByteArray>{redNum("\"7\"")} << QList<int>{0};
    QTest::newRow("text at 0") << 0 << QList<QByteArray>{redNum("\"7\"")} << QList<int>{};
    // A missing data object or redNum leaves the count alone. Were it read as 0, this row and the
    // next would signal a 0.
    QTest::newRow("no data") << 5 << QList<QByteArray>{R"({"redNum":1})"} << QList<int>{};
    QTest::newRow("data without redNum") << 5 << QList<QByteArray>{R"({"data":{"num":1}})"} << QList<int>{};
    // Broken JSON and a JSON array are passed over without ending the batch, so the 8 behind them
    // still counts.
    QTest::newRow("damaged and valid") << 5 << QList<QByteArray>{"{bad", "[1]", redNum("8")} << QList<int>{8};
}

void TestSysMsgRouting::todoBatches()
{
    QFETCH(int, start);
    QFETCH(QList<QByteArray>, appendices);
    QFETCH(QList<int>, signalled);

    // From 0 (nothing stored for user 0 here) to the row's start.
    QCOMPARE(m_engine->getTodoRedDotCount(), 0);
    // A start of 0 needs no message, because the check above has already shown the engine at 0.
    if (start != 0)
        QVERIFY(emitBatch(6, {message(1, redNum(QString::number(start)))}, false));
    QVERIFY(settle(m_engine));
    // Called by hand to drop the signal and the log line of the preparing batch. Otherwise the
    // start value would head the compared list and the log would hold two handling lines.
    init();

    std::vector<SysMsgInfoPtr> batch;
    for (const QByteArray& appendix : appendices)
        batch.push_back(message(quint64(batch.size() + 10), appendix, 99, 1)); // tag and read bit do not matter
    QVERIFY(emitBatch(6, batch, true));
    QVERIFY(settle(m_engine));

    QCOMPARE(backlogCounts(), signalled);
    // One line for the whole batch, however many messages it holds.
    QCOMPARE(CapturedLog::from(enginetest::kImplFile, "Process Todo Messages").size(), 1);
    QCOMPARE(CapturedLog::from(enginetest::kImplFile, "Process Todo Messages").first().threadName,
             QStringLiteral("QThread-CoreEngineImpl"));
}

void TestSysMsgRouting::todoFromManager()
{
    // A pushed to-do message, through the manager, into the engine's count.
    QVERIFY(deliverPush(6, record(77, 0, R"({"timeTag":3,"data":{"redNum":9}})")));
    QVERIFY(settle(m_engine));
    QCOMPARE(backlogCounts(), QList<int>{9});
    // Unlike a batch emitted by hand, a pushed message also leaves its count in the manager, so
    // asking the engine keeps 9 instead of dropping to 0.
    QCOMPARE(m_engine->getTodoRedDotCount(), 9);
    QCOMPARE(SysMsgManager::instance()->todoNum(), 9);

    QVERIFY(deliverPush(6, record(78, 0, R"({"timeTag":4,"data":{"redNum":9}})")));
    QVERIFY(settle(m_engine));
    // The list was not cleared in between, so a single 9 means that the second message, newer but
    // with an equal count, was not signalled.
    QCOMPARE(backlogCounts(), QList<int>{9});
}

void TestSysMsgRouting::popupBatches()
{
    const QString handedOver = QStringLiteral("processActivityMsg, size:");

    // Pushed: one message, flagged as pushed.
    QVERIFY(deliverPush(2, record(1, 17, "{}")));
    QVERIFY(settle(m_engine));
    QList<CapturedLine> calls = CapturedLog::from(enginetest::kImplFile, handedOver);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().message, QStringLiteral("processActivityMsg, size: 1 , isInform: true"));
    QCOMPARE(calls.first().threadName, QStringLiteral("QThread-CoreEngineImpl"));
    QCOMPARE(CapturedLog::containing("Core Engine Process Popup Activity Msg, 1").size(), 1);

    // Fetched: the whole list, flagged as fetched.
    CapturedLog::clear();
    // Two fetched messages with different tags arrive as one batch of 2, not as two calls.
    QVERIFY(deliverFetch({node(2, record(2, 17, "{}")), node(2, record(3, 21, "{}"))}));
    QVERIFY(settle(m_engine));
    calls = CapturedLog::from(enginetest::kImplFile, handedOver);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().message, QStringLiteral("processActivityMsg, size: 2 , isInform: false"));

    // An empty batch goes nowhere.
    CapturedLog::clear();
    QVERIFY(emitBatch(2, {}, true));
    QVERIFY(settle(m_engine));
    // Shows that the empty batch did reach the router. Without this check, the missing hand-over
    // below could also mean that nothing had arrived.
    QCOMPARE(CapturedLog::containing("Core Engine Process Popup Activity Msg, 0").size(), 1);
    QVERIFY(CapturedLog::from(enginetest::kImplFile, handedOver).isEmpty());
}

void TestSysMsgRouting::confirmLogin_data()
{
    // ids and kinds run in parallel: entry i of both describes message i of the fetched list.
    QTest::addColumn<QList<quint64>>("ids");
    QTest::addColumn<QStringList>("kinds"); // expired, read, live, text-expired, bad, no-over, other-tag, due
    QTest::addColumn<quint64>("deleted");   // 0: nothing sent

    // 4294967296 + 12345 = 4294979641. An id cut to 32 bits on the way would come out as 12345.
    const quint64 big = (quint64(1) << 32) + 12345;
    // The walk goes 10 expired, 11 read, 12 live and stops there. The one delete names 11, the
    // last obsolete id before the stop, and the expired 13 is not reached.
    QTest::newRow("last obsolete before the live one")
        << QList<quint64>{10, 11, 12, 13} << QStringList{"expired", "read", "live", "expired"} << quint64(11);
    QTest::newRow("live first") << QList<quint64>{10, 11} << QStringList{"live", "expired"} << quint64(0);
    QTest::newRow("bad json passed over") << QList<quint64>{20, 21} << QStringList{"bad", "expired"} << quint64(21);
    // Only 30 is obsolete. 31 is expired too but carries another tag, and 32 has no overTime, so
    // neither moves the id to delete beyond 30.
    QTest::newRow("other tag and no overTime passed over")
        << QList<quint64>{30, 31, 32} << QStringList{"expired", "other-tag", "no-over"} << quint64(30);
    // Messages passed over neither count as obsolete nor end the walk, so the read 42 behind two
    // of them is still found.
    QTest::newRow("skipped messages do not stop the walk")
        << QList<quint64>{40, 41, 42} << QStringList{"other-tag", "bad", "read"} << quint64(42);
    QTest::newRow("overTime as text") << QList<quint64>{50} << QStringList{"text-expired"} << quint64(50);
    // An overTime equal to now is not yet past. The "expired" kind lies just one millisecond
    // earlier, which pins the boundary from both sides.
    QTest::newRow("due now is still live") << QList<quint64>{60} << QStringList{"due"} << quint64(0);
    QTest::newRow("id above 32 bits") << QList<quint64>{big} << QStringList{"expired"} << big;
    QTest::newRow("nothing obsolete") << QList<quint64>{70} << QStringList{"no-over"} << quint64(0);
}

void TestSysMsgRouting::confirmLogin()
{
    QFETCH(QList<quint64>, ids);
    QFETCH(QStringList, kinds);
    QFETCH(quint64, deleted);

    auto over = [](qint64 ms) { return QStringLiteral(R"({"overTime":%1})").arg(ms).toUtf8(); };
    std::vector<GetSystemMessage::SysMsgNode> nodes;
    for (int i = 0; i < ids.size(); ++i) {
        const QString& kind = kinds.at(i);
        // These defaults make the "live" kind: right tag, unread, one minute left. Each branch
        // below changes just what its kind needs. "read" keeps the future overTime, so the flag
        // alone makes it obsolete, and "other-tag" is expired, so the tag alone excludes it.
        quint32 tag = 18;
        quint8 flags = 0;
        QByteArray json = over(kNowMs + 60000);
        if (kind == QLatin1String("expired"))
            json = over(kNowMs - 1);
        else if (kind == QLatin1String("read"))
            flags = 0x01;
        else if (kind == QLatin1String("text-expired"))
            json = QStringLiteral(R"({"overTime":"%1"})").arg(kNowMs - 1000).toUtf8();
        else if (kind == QLatin1String("bad"))
            json = "{\"overTime\":";
        else if (kind == QLatin1String("no-over"))
            json = R"({"expire":1})";
        else if (kind == QLatin1String("other-tag"))
            tag = 17, json = over(kNowMs - 1);
        else if (kind == QLatin1String("due"))
            json = over(kNowMs);
        nodes.push_back(node(3, record(ids.at(i), tag, json, flags)));
    }
    QVERIFY(deliverFetch(nodes));
    QVERIFY(settle(m_engine));

    QCOMPARE(CapturedLog::from(enginetest::kImplFile, "Process ConfirmLogin Messages").size(), 1);
    const QList<SentRequest> deletes = sent("DeleteSystemMessage");
    QCOMPARE(deletes.size(), deleted ? 1 : 0);
    if (deleted) {
        // A single entry for channel 3 stands for the whole obsolete run; the earlier ids are not
        // listed.
        QCOMPARE(deleteEntries(deletes.first()), (QList<QPair<int, quint64>>{{3, deleted}}));
        // The engine thread chooses the id, but the request itself has to go out on the manager's
        // thread.
        QCOMPARE(deletes.first().threadName, QStringLiteral("QThread-SysMsgManager"));
    }
}

void TestSysMsgRouting::grayUpgradeBatchesRouted()
{
    // Two applicable offers: the newer is taken, the older is marked read
    // on channel 7 by the manager.
    const QByteArray offer =
        R"({"clientType":"win_64","expiryDate":"2999-01-01","grayInfo":{"grayVersion":"99.0.0.1","grayUrl":"u"}})";
    QVERIFY(deliverFetch({node(7, record(5, 14, offer)), node(7, record(7, 14, offer))}));
    QVERIFY(settle(m_engine));
    QCOMPARE(CapturedLog::from(enginetest::kImplFile, "Process GrayUpgrade Messages").size(), 1);
    const QList<SentRequest> reads = sent("SetSystemMessageAsRead");
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads.first().fields.value("channelType").toInt(), 7);
    // Of offers 5 and 7 the higher id wins, so just 5 is handed back.
    QCOMPARE(ids(reads.first().fields.value("msgIds")), QList<quint64>{5});
    QCOMPARE(reads.first().threadName, QStringLiteral("QThread-SysMsgManager"));
    // Neither offer is expired or read, so there is no obsolete run to delete.
    QVERIFY(sent("DeleteSystemMessage").isEmpty());

    // An empty batch still reaches the grey-upgrade handling; nothing to mark.
    ServerProxy::instance().journal().clear();
    // Without clearing both records, the request and the log line of the first half would be
    // counted again below.
    CapturedLog::clear();
    QVERIFY(emitBatch(7, {}, false));
    QVERIFY(settle(m_engine));
    QCOMPARE(CapturedLog::from(enginetest::kImplFile, "Process GrayUpgrade Messages").size(), 1);
    QVERIFY(sent("SetSystemMessageAsRead").isEmpty());
}

void TestSysMsgRouting::otherChannelsIgnored_data()
{
    QTest::addColumn<int>("channel");
    QTest::newRow("channel 1") << 1;
    QTest::newRow("channel 5") << 5;
}

// The first message has a count, a long past overTime, tag 18 and the read bit, so it would
// trigger the to-do or confirm-login rules if its channel were mixed up with theirs.
void TestSysMsgRouting::otherChannelsIgnored()
{
    QFETCH(int, channel);

    // Texts that every rule would act on.
    QVERIFY(emitBatch(channel,
                      {message(1, R"({"data":{"redNum":3},"overTime":1})", 18, 1), message(2, "{}", 17)}, false));
    QVERIFY(settle(m_engine));

    const QList<CapturedLine> lines = CapturedLog::from(enginetest::kImplFile, "Process");
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().message,
             QStringLiteral("Core Engine Process System Msgs, channelType: %1 , msg size: 2 , isInform: false")
                 .arg(channel));
    QVERIFY(backlogCounts().isEmpty());
    QVERIFY(sent("DeleteSystemMessage").isEmpty());
    QVERIFY(sent("SetSystemMessageAsRead").isEmpty());
}

ZOL_ENGINE_TEST_MAIN(TestSysMsgRouting)
#include "tst_sysmsg_routing.moc"
