// The system-message manager with the real engine: fetch and fragments,
// pushes, the to-do count, acknowledgements and log-upload commands.

#include <QtTest>

#include <thread>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "LogUpload.h"
#include "SecretGuard.h"
#include "SysMsgTestSupport.h"
#include "ZolProcessExit.h"

using namespace sysmsgtest;

namespace {

// Channel 6 passes over a to-do without a timeTag, so the tag is needed for this one appendix to
// serve every channel in fetchAgainstPush().
const QByteArray kTodoTagged = R"({"timeTag":1,"data":{"redNum":2}})";

// "index/count:id,id" one fragment; "R" request(); "E" a failed reply.
bool deliverScript(const QString& script)
{
    // Steps run from left to right. "0/2:1 R 1/2:2" delivers the first of two fragments with
    // message 1, starts a new fetch, then delivers the second fragment with message 2.
    for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("R")) {
            // After everything delivered so far has been handled.
            if (!ServerProxy::instance().flush()
                || !QMetaObject::invokeMethod(SysMsgManager::instance(), [] {}, Qt::BlockingQueuedConnection))
                return false;
            SysMsgManager::instance()->request();
            continue;
        }
        if (step == QLatin1String("E")) {
            // The failed reply carries message 999, an id that no row expects, so it would show up
            // in the result if the manager took messages from a failed reply.
            if (!deliverFragment(0, 1, {node(2, record(999, 17, "{}"))}, 5))
                return false;
            continue;
        }
        // "1/3:2,3" gives index 1, count 3 and the ids 2 and 3. "0/3:" has nothing after the colon
        // and gives a fragment without messages.
        const QStringList parts = step.split(QLatin1Char(':'));
        const QStringList position = parts.value(0).split(QLatin1Char('/'));
        std::vector<GetSystemMessage::SysMsgNode> nodes;
        for (const QString& id : parts.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            nodes.push_back(node(2, record(id.toULongLong(), 17, "{}")));
        if (!deliverFragment(quint16(position.value(0).toUInt()), quint16(position.value(1).toUInt()), nodes))
            return false;
    }
    return true;
}

} // namespace

class TestSysMsgManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void fetchAsksFiveChannelsInOrder();
    void fragments_data();
    void fragments();
    void oversizedFetchDropped();
    void fetchAgainstPush_data();
    void fetchAgainstPush();
    void payloads_data();
    void payloads();
    void todoSelection_data();
    void todoSelection();
    void todoCountPerUser();
    void readAndDeleteRequests();
    void deleteReplyFailuresLogged();
    void logCommands_data();
    void logCommands();
    void oldLogCommandsDeleteGreatestId();
    void logCommandCarriedOutOnce();
    void logCommandNeverLogsTelephone();
    // Releases the engine: the last case.
    void commandsQueuedAtReleaseAreDropped();

private:
    ZolEngine::CoreEngine* m_engine = nullptr;
    // Created in initTestCase() and not together with the test object, because its constructor
    // connects to the manager, which should be up by then.
    std::unique_ptr<InformRecorder> m_recorder;
};

// The log capture goes in first so that it is in place while the engine starts. When a check fails
// here, Qt Test runs none of the test functions.
void TestSysMsgManager::initTestCase()
{
    CapturedLog::install();
    m_engine = startedEngine();
    QVERIFY(m_engine);
    m_recorder = std::make_unique<InformRecorder>();
}

// The last cases leave commands queued on the manager's thread: the process's
// end stops it here, while the test log still stands.
void TestSysMsgManager::cleanupTestCase()
{
    ZolProcessExit::run();
    QVERIFY(!ZolEngine::CoreEngine::instance());
}

// Runs before each test function and before each data row. Settling comes first: work left over
// from the previous row must land before the lists are emptied, or it would be counted in the next
// one.
void TestSysMsgManager::init()
{
    QVERIFY(settle(m_engine));
    ServerProxy::instance().journal().clear();
    m_recorder->clear();
    CapturedLog::clear();
}

void TestSysMsgManager::fetchAsksFiveChannelsInOrder()
{
    SysMsgManager::instance()->request();
    QVERIFY(settle(m_engine));

    const QList<SentRequest> requests = sent("GetLatestSystemMessage");
    QCOMPARE(requests.size(), 1);
    // request() was called on the test thread, so the thread name shows that the manager moved the
    // sending to its own.
    QCOMPARE(requests.first().threadName, QStringLiteral("QThread-SysMsgManager"));
    QCOMPARE(requests.first().fields.value("uid").toULongLong(), m_engine->uid());
    QStringList channels;
    for (const QVariant& entry : requests.first().fields.value("channels").toList())
        channels << QStringLiteral("%1:%2").arg(entry.toMap().value("channelType").toInt())
                        .arg(entry.toMap().value("count").toInt());
    QCOMPARE(channels, (QStringList{"1:100", "6:5", "7:100", "2:100", "3:100"}));
}

// The rows run against one manager, so a row that ends unfinished leaves its fragments behind. The
// row after such a one begins with a fragment 0, which starts a new collection.
void TestSysMsgManager::fragments_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<quint64>>("dispatched"); // empty: nothing dispatched

    QTest::newRow("one fragment") << "0/1:1,2" << QList<quint64>{1, 2};
    QTest::newRow("three in order") << "0/3:1 1/3:2,3 2/3:4" << QList<quint64>{1, 2, 3, 4};
    // A fragment without messages still counts towards completion: only message 5 is dispatched,
    // and only once fragment 2 has come.
    QTest::newRow("empty fragments") << "0/3: 1/3:5 2/3:" << QList<quint64>{5};
    QTest::newRow("last never arrives") << "0/3:1 1/3:2" << QList<quint64>{};
    // Out of order, the reply is incomplete: nothing partial goes out.
    QTest::newRow("middle after last") << "0/3:1 2/3:4 1/3:2,3" << QList<quint64>{};
    // Fragment 2 finds no collection started and is not kept for later, so fragments 0 and 1 go on
    // waiting for it.
    QTest::newRow("last first") << "2/3:4 0/3:1 1/3:2" << QList<quint64>{};
    // The second fragment 0 throws away messages 1 and 2 and also brings a new count, 2 in place
    // of 3.
    QTest::newRow("new fragment 0 restarts") << "0/3:1 1/3:2 0/2:5 1/2:6" << QList<quint64>{5, 6};
    QTest::newRow("restart after out of order") << "1/2:9 0/2:5 1/2:6" << QList<quint64>{5, 6};
    // The request gives up the collection that holds message 1, so the late 1/2:2 completes
    // nothing. Messages 3 and 4 then form the reply to the new fetch.
    QTest::newRow("stale fragment after a new fetch") << "0/2:1 R 1/2:2 0/2:3 1/2:4" << QList<quint64>{3, 4};
    // The failed reply is itself a fragment 0 of 1, yet it neither restarts the collection nor
    // ends it.
    QTest::newRow("failed reply between fragments") << "0/2:1 E 1/2:2" << QList<quint64>{1, 2};
    // Completion closes the collection, so a second last fragment does not cause a second
    // dispatch.
    QTest::newRow("stray fragment after completion") << "0/2:1 1/2:2 1/2:3" << QList<quint64>{1, 2};
    // A count of 0 can hold no index, and index 3 lies outside a count of 2; neither fragment is
    // dispatched.
    QTest::newRow("count zero") << "0/0:1" << QList<quint64>{};
    QTest::newRow("index past count") << "3/2:1" << QList<quint64>{};
}

void TestSysMsgManager::fragments()
{
    QFETCH(QString, script);
    QFETCH(QList<quint64>, dispatched);

    QVERIFY(deliverScript(script));
    QVERIFY(settle(m_engine));

    const QList<InformRecorder::Batch> batches = m_recorder->batches();
    // Looks at the events and not just the batches: an incomplete fetch must not announce the end
    // of a synchronisation either.
    if (dispatched.isEmpty()) {
        QVERIFY(m_recorder->events().isEmpty());
        return;
    }
    // One dispatch, then the end of the synchronisation.
    QCOMPARE(m_recorder->events(), (QStringList{"inform 2", "sync"}));
    // Checks the order too: ids follow the fragments, and within a fragment the order of its list.
    QCOMPARE(batches.first().ids(), dispatched);
    QCOMPARE(batches.first().isInform, false);
    // The slot ran on the manager's thread, so receivers that connect directly are called there
    // and not on their own thread.
    QCOMPARE(batches.first().thread->objectName(), QStringLiteral("QThread-SysMsgManager"));
}

void TestSysMsgManager::oversizedFetchDropped()
{
    auto nodes = [](quint64 first, int n) {
        std::vector<GetSystemMessage::SysMsgNode> list;
        for (int i = 0; i < n; ++i)
            list.push_back(node(2, record(first + quint64(i), 17, QByteArray())));
        return list;
    };
    const int limit = SysMsgManager::kMaxFetchMessages;
    // The first two fragments add up to limit - 10 + 11, one more than allowed.
    QVERIFY(deliverFragment(0, 3, nodes(1, limit - 10)));
    QVERIFY(deliverFragment(1, 3, nodes(100000, 11)));
    // This fragment would complete the count of 3. Delivering it shows that the whole fetch was
    // given up and not merely cut down, and that the log gets one line, not one per further
    // fragment.
    QVERIFY(deliverFragment(2, 3, nodes(200000, 1)));
    QVERIFY(settle(m_engine));
    QVERIFY(m_recorder->events().isEmpty());
    QCOMPARE(CapturedLog::containing("system message fetch too large, dropped").size(), 1);

    // At the limit, the reply goes out whole.
    QVERIFY(deliverFragment(0, 2, nodes(1, limit - 10)));
    // Here limit - 10 + 10 is exactly the limit, which is still accepted. It also shows that the
    // dropped fetch does not spoil the next.
    QVERIFY(deliverFragment(1, 2, nodes(100000, 10)));
    QVERIFY(settle(m_engine));
    QCOMPARE(m_recorder->events(), (QStringList{"inform 2", "sync"}));
    QCOMPARE(int(m_recorder->batches().first().msgs.size()), limit);
}

void TestSysMsgManager::fetchAgainstPush_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("via"); // fetch, inform, notice
    QTest::addColumn<bool>("emitted");

    // Channels 2 and 6 are handed on either way, 3 and 7 only when fetched, 1 and 5 in neither
    // case. Each channel makes three rows, and both kinds of push are expected to behave alike.
    const struct
    {
        int channel;
        bool fetched;
        bool pushed;
    } channels[] = {{1, false, false}, {2, true, true}, {3, true, false},
                    {5, false, false}, {6, true, true}, {7, true, false}};
    for (const auto& c : channels) {
        QTest::addRow("channel %d fetched", c.channel) << c.channel << "fetch" << c.fetched;
        QTest::addRow("channel %d pushed", c.channel) << c.channel << "inform" << c.pushed;
        QTest::addRow("channel %d noticed", c.channel) << c.channel << "notice" << c.pushed;
    }
}

void TestSysMsgManager::fetchAgainstPush()
{
    QFETCH(int, channel);
    QFETCH(QString, via);
    QFETCH(bool, emitted);

    // Tag 17 and a to-do JSON: taken as a pop-up, a to-do or anything else,
    // never as a log-upload command.
    const GetSystemMessage::SysMsg msg = record(4000 + channel, 17, kTodoTagged);
    if (via == QLatin1String("fetch"))
        QVERIFY(deliverFetch({node(channel, msg)}));
    else
        QVERIFY(deliverPush(channel, msg, via == QLatin1String("notice")));
    QVERIFY(settle(m_engine));

    const QList<InformRecorder::Batch> batches = m_recorder->batches();
    QCOMPARE(batches.size(), emitted ? 1 : 0);
    if (emitted) {
        QCOMPARE(batches.first().channel, channel);
        QCOMPARE(batches.first().ids(), QList<quint64>{quint64(4000 + channel)});
        // Receivers can tell a push from a fetched message by this flag.
        QCOMPARE(batches.first().isInform, via != QLatin1String("fetch"));
    }
    // A fetch announces its end even when its only message was not handed on. A push does not
    // announce one.
    QCOMPARE(m_recorder->events().contains("sync"), via == QLatin1String("fetch"));
    // The log line proves that a push reached the manager, so an empty batch list means that it
    // was held back and not that it got lost.
    QCOMPARE(CapturedLog::containing("0x03090008 Recv SystemMessageInform").size(), via == "inform" ? 1 : 0);
    QCOMPARE(CapturedLog::containing("0x03090009 Recv SystemNoticeInform").size(), via == "notice" ? 1 : 0);
}

void TestSysMsgManager::payloads_data()
{
    QTest::addColumn<quint16>("msgCmd");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<QByteArray>("appendix");
    QTest::addColumn<QString>("text");

    const QString text = QString::fromUtf8("今日 news");
    QTest::newRow("ordinary") << quint16(0) << payload(17, "{\"a\":1}", text) << 17u << QByteArray("{\"a\":1}")
                              << text;
    QTest::newRow("no appendix") << quint16(0) << payload(21, QByteArray(), text) << 21u << QByteArray() << text;
    // With this msgCmd the payload is not parsed at all: tag, appendix and text stay empty
    // although the bytes are well formed.
    QTest::newRow("system generated") << quint16(0x8000) << payload(17, "{}", text) << 0u << QByteArray()
                                      << QString();
    QTest::newRow("empty payload") << quint16(0) << QByteArray() << 0u << QByteArray() << QString();

    // The length claims 0xFFFFFFF0 bytes where two follow. The tag was read before the error and
    // is kept; appendix and text come out empty, and the message is still handed on.
    ZolEngine::BinaryWriter huge;
    huge.writeUInt32(17);
    huge.writeUInt32(0xFFFFFFF0u); // far more than the payload holds
    huge.writeBytes("{}");
    QTest::newRow("appendix longer than payload") << quint16(0) << huge.data() << 17u << QByteArray() << QString();

    QByteArray cut = payload(17, "{}", text);
    // The text is written last, so the cut falls inside it. Tag and appendix survive, and the text
    // is dropped as a whole, not delivered in part.
    cut.chop(2);
    QTest::newRow("text cut short") << quint16(0) << cut << 17u << QByteArray("{}") << QString();
}

void TestSysMsgManager::payloads()
{
    QFETCH(quint16, msgCmd);
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, tag);
    QFETCH(QByteArray, appendix);
    QFETCH(QString, text);

    GetSystemMessage::SysMsg msg;
    // This id and the extra value below need more than 32 bits, so a narrowing copy on the way
    // would change them.
    msg.msgId = 0x1234567890ull;
    msg.msgExtra = 0xABCDEF01234ull;
    msg.msgCmd = msgCmd;
    // Has the highest and the lowest bit set, which shows that the flags pass through unmasked.
    msg.msgFlags = 0x81;
    msg.time = 1700000000u;
    msg.payload = bytes;
    QVERIFY(deliverPush(2, msg));
    QVERIFY(settle(m_engine));

    const QList<InformRecorder::Batch> batches = m_recorder->batches();
    QCOMPARE(batches.size(), 1);
    QCOMPARE(int(batches.first().msgs.size()), 1);
    // The reference stays valid because the local list of batches keeps a share of the message.
    const SysMsgInfo& info = *batches.first().msgs.front();
    QCOMPARE(info.msgId, msg.msgId);
    QCOMPARE(info.msgExtra, msg.msgExtra);
    QCOMPARE(info.msgCmd, msgCmd);
    QCOMPARE(info.msgFlags, quint8(0x81));
    QCOMPARE(info.time, 1700000000u);
    QCOMPARE(info.tag, tag);
    QCOMPARE(info.appendix, appendix);
    QCOMPARE(info.text, text);
}

// Of the to-do messages in one fetch, at most one is handed on, and its redNum becomes the count.
// The deletion is a separate matter that depends on how many messages came.
void TestSysMsgManager::todoSelection_data()
{
    QTest::addColumn<QList<QByteArray>>("appendices"); // ids 1, 2, ... in order
    QTest::addColumn<quint64>("chosen");               // 0: none
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("deletesFirst");

    auto todo = [](int timeTag, int redNum) {
        return QStringLiteral(R"({"timeTag":%1,"data":{"redNum":%2}})").arg(timeTag).arg(redNum).toUtf8();
    };
    const QByteArray untagged = R"({"data":{"redNum":9}})";
    // The tags are 1, 5 and 3, so the second message wins and the count is its redNum, 2.
    QTest::newRow("greatest timeTag") << QList<QByteArray>{todo(1, 1), todo(5, 2), todo(3, 3)} << quint64(2) << 2
                                      << false;
    // Tags 5, 5 and 4: an equal tag replaces the earlier choice, so message 2 is taken over
    // message 1.
    QTest::newRow("tie goes to the later")
        << QList<QByteArray>{todo(5, 1), todo(5, 2), todo(4, 3)} << quint64(2) << 2 << false;
    QTest::newRow("damaged json passed over") << QList<QByteArray>{"{bad", todo(0, 4)} << quint64(2) << 4 << false;
    // The string "7" is not taken as a number. It reads as 0, which still beats -1, so message 1
    // wins with its count of 6.
    QTest::newRow("timeTag not integral reads 0")
        << QList<QByteArray>{R"({"timeTag":"7","data":{"redNum":6}})", todo(-1, 1)} << quint64(1) << 6 << false;
    QTest::newRow("chosen without redNum counts 0") << QList<QByteArray>{R"({"timeTag":2})"} << quint64(1) << 0
                                                    << false;
    // None of the five has a timeTag, so none is chosen, but five is as many as a fetch asks for
    // on channel 6 and a deletion goes out. With four, in the next row, there is none.
    QTest::newRow("five untagged") << QVector<QByteArray>(5, untagged).toList() << quint64(0) << 0 << true;
    QTest::newRow("four untagged") << QVector<QByteArray>(4, untagged).toList() << quint64(0) << 0 << false;
    // Choice and deletion together: tag 9 makes message 3 the chosen one, while the deletion names
    // message 1.
    QTest::newRow("five tagged")
        << QList<QByteArray>{todo(1, 1), todo(2, 2), todo(9, 3), todo(4, 4), todo(5, 5)} << quint64(3) << 3 << true;
}

void TestSysMsgManager::todoSelection()
{
    QFETCH(QList<QByteArray>, appendices);
    QFETCH(quint64, chosen);
    QFETCH(int, count);
    QFETCH(bool, deletesFirst);

    static quint64 row = 0;
    // The first row starts from 1048576, so its messages are 1048577, 1048578 and so on. The
    // manager then sees no id twice across rows.
    const quint64 base = ++row << 20; // distinct ids per row
    std::vector<GetSystemMessage::SysMsgNode> nodes;
    for (int i = 0; i < appendices.size(); ++i)
        nodes.push_back(node(6, record(base + quint64(i + 1), 0, appendices.at(i))));
    QVERIFY(deliverFetch(nodes));
    QVERIFY(settle(m_engine));

    const QList<InformRecorder::Batch> batches = m_recorder->batches(6);
    if (chosen == 0) {
        QVERIFY(batches.isEmpty());
    } else {
        QCOMPARE(batches.size(), 1);
        QCOMPARE(batches.first().ids(), QList<quint64>{base + chosen});
        // The count outlives a row, so it is compared only where this row has chosen a message and
        // thereby set it.
        QCOMPARE(SysMsgManager::instance()->todoNum(), count);
    }
    const QList<SentRequest> deletes = sent("DeleteSystemMessage");
    QCOMPARE(deletes.size(), deletesFirst ? 1 : 0);
    if (deletesFirst) {
        // The entry is the first message of the fetch, which is also the one with the smallest id,
        // whichever message was chosen.
        QCOMPARE(deleteEntries(deletes.first()), (QList<QPair<int, quint64>>{{6, base + 1}}));
        QCOMPARE(deletes.first().threadName, QStringLiteral("QThread-SysMsgManager"));
    }
}

void TestSysMsgManager::todoCountPerUser()
{
    auto pushTodo = [this](quint64 id, int redNum) {
        const QByteArray json = QStringLiteral(R"({"timeTag":1,"data":{"redNum":%1}})").arg(redNum).toUtf8();
        return deliverPush(6, record(id, 0, json)) && settle(m_engine);
    };
    // Asked from a thread of its own, as the engine's callers may.
    auto todoFromOtherThread = []() {
        int count = -1;
        std::thread reader([&count]() { count = SysMsgManager::instance()->todoNum(); });
        reader.join();
        return count;
    };

    QVERIFY(signOut(m_engine) || m_engine->uid() == 0);
    QVERIFY(pushTodo(501, 4));
    QCOMPARE(SysMsgManager::instance()->todoNum(), 4); // stored under user 0
    QCOMPARE(todoFromOtherThread(), 4);

    QVERIFY2(signIn(m_engine, 4242, QStringLiteral("13800138000")), "sign-in of user 4242 did not take");
    QCOMPARE(SysMsgManager::instance()->todoNum(), 0);
    QVERIFY(pushTodo(502, 7));
    QCOMPARE(SysMsgManager::instance()->todoNum(), 7);
    QCOMPARE(todoFromOtherThread(), 7);

    QVERIFY(signIn(m_engine, 5151, QStringLiteral("13800138001")));
    QCOMPARE(SysMsgManager::instance()->todoNum(), 0);

    QVERIFY(signOut(m_engine));
    QCOMPARE(SysMsgManager::instance()->todoNum(), 4);
    QVERIFY(signIn(m_engine, 4242, QStringLiteral("13800138000")));
    QCOMPARE(SysMsgManager::instance()->todoNum(), 7);
}

void TestSysMsgManager::readAndDeleteRequests()
{
    SysMsgManager* const manager = SysMsgManager::instance();
    // 1099511627779, too large for 32 bits, so an id that is narrowed on its way into a request
    // would not match.
    const quint64 bigId = (quint64(1) << 40) + 3;
    // Emitted on the test thread; the requests go out on the manager's.
    emit manager->signalsSetToReadChannelMsgs(2, {});
    // An empty list, as in the call before this one, still sends a read request, whereas the empty
    // deletion further down sends nothing.
    emit manager->signalsSetToReadChannelMsgs(2, {11, bigId});
    emit manager->signalsSetGrayUpgradeMessageToRead({21, 22});
    emit manager->signalsDeleteChannelMsgs({});
    emit manager->signalsDeleteChannelMsgs({{2, 31}, {3, bigId}});
    QVERIFY(settle(m_engine));

    const QList<SentRequest> reads = sent("SetSystemMessageAsRead");
    QCOMPARE(reads.size(), 3);
    // One request per signal, in the order of emission. The gray-upgrade signal names no channel;
    // its ids go out on channel 7.
    const QList<QPair<int, QList<quint64>>> expected{{2, {}}, {2, {11, bigId}}, {7, {21, 22}}};
    for (int i = 0; i < reads.size(); ++i) {
        QCOMPARE(reads.at(i).threadName, QStringLiteral("QThread-SysMsgManager"));
        QCOMPARE(reads.at(i).fields.value("uid").toULongLong(), m_engine->uid());
        QCOMPARE(reads.at(i).fields.value("channelType").toInt(), expected.at(i).first);
        QCOMPARE(ids(reads.at(i).fields.value("msgIds")), expected.at(i).second);
    }
    QCOMPARE(CapturedLog::containing("setMessageToRead, type:").size(), 4);

    const QList<SentRequest> deletes = sent("DeleteSystemMessage");
    QCOMPARE(deletes.size(), 1);
    QCOMPARE(deletes.first().threadName, QStringLiteral("QThread-SysMsgManager"));
    QCOMPARE(deletes.first().fields.value("uid").toULongLong(), m_engine->uid());
    QCOMPARE(deleteEntries(deletes.first()), (QList<QPair<int, quint64>>{{2, 31}, {3, bigId}}));
}

// Two kinds of failure: a reply that is accepted but lists a channel that failed, and a reply that
// is refused as a whole. Each has its own log line.
void TestSysMsgManager::deleteReplyFailuresLogged()
{
    DeleteSystemMessage::Response reply;
    DeleteSystemMessage::FailChannel failed;
    failed.channelType = 2;
    failed.code = 77;
    reply.failChannels = {failed};
    QVERIFY(ServerProxy::instance().deliver(reply));
    DeleteSystemMessage::Response refused;
    refused.SetResponseCode(9);
    QVERIFY(ServerProxy::instance().deliver(refused));
    QVERIFY(settle(m_engine));

    const QList<CapturedLine> failures = CapturedLog::containing("fail channel: ");
    QCOMPARE(failures.size(), 1);
    // Channel 2 and code 77 must both be in the line, or the failure could not be traced to its
    // channel.
    QVERIFY(failures.first().message.contains(" 2 ") && failures.first().message.endsWith("77"));
    QCOMPARE(failures.first().type, QtWarningMsg);
    QCOMPARE(CapturedLog::containing("response error: ").size(), 1);
    QVERIFY(sent("DeleteSystemMessage").isEmpty()); // nothing retried
}

void TestSysMsgManager::logCommands_data()
{
    // Ids differ from row to row because the manager remembers the commands it has carried out; a
    // repeated id would not be uploaded again.
    QTest::addColumn<quint64>("msgId");
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QByteArray>("appendix");
    QTest::addColumn<int>("ageHours");
    QTest::addColumn<bool>("uploads");
    QTest::addColumn<QString>("ack"); // "read", "delete" or ""
    QTest::addColumn<QString>("logged");

    const QByteArray full = R"({"CreateTime":1700000123,"Source":1,"LogType":2,"AppId":1})";
    QTest::newRow("matching command") << quint64(101) << 3u << 0 << full << 1 << true << "read"
                                      << "upload log files, msgId: 101 , createTime: 1700000123";
    // Source may be missing, and the command is then carried out as one from an old version.
    // CreateTime may not: the "no CreateTime" row is ignored.
    QTest::newRow("old version without Source") << quint64(102) << 3u << 0 << QByteArray(R"({"CreateTime":5})") << 1
                                                << true << "read" << "old version: 102";
    QTest::newRow("missing LogType and AppId read 0")
        << quint64(103) << 3u << 0 << QByteArray(R"({"CreateTime":5,"Source":0})") << 1 << true << "read"
        << "upload log files, msgId: 103";
    // logCommands() adds half an hour to the age. At 720.5 hours the command is still marked as
    // read; at 721.5, in the next row, it is deleted instead. Being old does not stop the upload
    // in either case.
    QTest::newRow("720 hours old") << quint64(104) << 3u << 0 << full << 720 << true << "read"
                                   << "upload log files, msgId: 104";
    QTest::newRow("721 hours old") << quint64(105) << 3u << 0 << full << 721 << true << "delete"
                                   << "upload log files, msgId: 105";
    // Tag 3 marks a log-upload command. Any other tag tried here is logged and left alone, without
    // an acknowledgement.
    QTest::newRow("other tag") << quint64(106) << 17u << 0 << full << 1 << false << "" << "useless tag: 17";
    QTest::newRow("already read") << quint64(107) << 3u << 1 << full << 1 << false << "" << "readed: 107";
    // Age is judged apart from the read flag: nothing is uploaded, but the old message is still
    // deleted. The younger one in the row before gets no request at all.
    QTest::newRow("already read and old") << quint64(108) << 3u << 1 << full << 800 << false << "delete"
                                          << "readed: 108";
    // Other flag bits: not "already read" for this channel.
    QTest::newRow("flags 3") << quint64(109) << 3u << 3 << full << 1 << true << "read"
                             << "upload log files, msgId: 109";
    // A command that cannot be parsed is neither carried out nor acknowledged. The empty last
    // column means that no particular log line is expected.
    QTest::newRow("damaged json") << quint64(110) << 3u << 0 << QByteArray("{\"CreateTime\":") << 1 << false << ""
                                  << "";
    QTest::newRow("json array") << quint64(111) << 3u << 0 << QByteArray("[1]") << 1 << false << "" << "";
    QTest::newRow("no CreateTime") << quint64(112) << 3u << 0 << QByteArray(R"({"Source":1})") << 1 << false << ""
                                   << "";
    // The rows from here on have one value out of range each. AppId 0 and 1 are accepted elsewhere
    // in this file and 2 is not; LogType is accepted up to 2 and Source up to 1.
    QTest::newRow("AppId 2") << quint64(113) << 3u << 0
                             << QByteArray(R"({"CreateTime":5,"Source":1,"LogType":0,"AppId":2})") << 1 << false
                             << "" << "unmatch appId: 2  logType: 0  source: 1  msgID: 113";
    QTest::newRow("LogType 3") << quint64(114) << 3u << 0
                               << QByteArray(R"({"CreateTime":5,"Source":0,"LogType":3,"AppId":0})") << 1 << false
                               << "" << "unmatch appId: 0  logType: 3";
    QTest::newRow("Source 2") << quint64(115) << 3u << 0
                              << QByteArray(R"({"CreateTime":5,"Source":2,"LogType":0,"AppId":0})") << 1 << false
                              << "" << "source: 2";
}

void TestSysMsgManager::logCommands()
{
    QFETCH(quint64, msgId);
    QFETCH(quint32, tag);
    QFETCH(int, flags);
    QFETCH(QByteArray, appendix);
    QFETCH(int, ageHours);
    QFETCH(bool, uploads);
    QFETCH(QString, ack);
    QFETCH(QString, logged);

    // Half an hour inside the age, so that a tick of the clock changes nothing.
    const quint32 time = quint32(QDateTime::currentSecsSinceEpoch() - qint64(ageHours) * 3600 - 1800);
    QVERIFY(deliverPush(1, record(msgId, tag, appendix, quint8(flags), time)));
    QVERIFY(settle(m_engine));

    QVERIFY(m_recorder->batches().isEmpty()); // channel 1 stays in the manager
    QCOMPARE(CapturedLog::containing("upload log files, msgId:").size(), uploads ? 1 : 0);
    if (!logged.isEmpty())
        QVERIFY2(!CapturedLog::containing(logged).isEmpty(), qPrintable(logged));

    const QList<SentRequest> reads = sent("SetSystemMessageAsRead");
    const QList<SentRequest> deletes = sent("DeleteSystemMessage");
    // At most one of the two requests goes out for a message: it is either marked as read or
    // deleted.
    QCOMPARE(reads.size(), ack == QLatin1String("read") ? 1 : 0);
    QCOMPARE(deletes.size(), ack == QLatin1String("delete") ? 1 : 0);
    if (!reads.isEmpty()) {
        QCOMPARE(reads.first().fields.value("channelType").toInt(), 1);
        QCOMPARE(ids(reads.first().fields.value("msgIds")), QList<quint64>{msgId});
    }
    if (!deletes.isEmpty())
        QCOMPARE(deleteEntries(deletes.first()), (QList<QPair<int, quint64>>{{1, msgId}}));
}

void TestSysMsgManager::oldLogCommandsDeleteGreatestId()
{
    const QByteArray command = R"({"CreateTime":5})";
    // The ids are out of order on purpose. Messages 203, 209 and 201 are past the age limit, and
    // the greatest id among them stands in the middle, so taking the first or the last old message
    // would give the wrong one.
    QVERIFY(deliverFetch({node(1, record(203, 3, command, 0, hoursAgo(900))),
                          node(1, record(209, 3, command, 1, hoursAgo(800))),
                          node(1, record(201, 3, command, 0, hoursAgo(1000))),
                          node(1, record(204, 3, command, 0, hoursAgo(2))),
                          node(1, record(205, 3, command, 0, hoursAgo(3))),
                          node(6, record(206, 0, R"({"timeTag":1})"))}));
    QVERIFY(settle(m_engine));

    const QList<SentRequest> deletes = sent("DeleteSystemMessage");
    QCOMPARE(deletes.size(), 1);
    // One entry stands for the old messages of the channel. Message 209 counts although its read
    // flag is set, and the ids 201 and 203 are not listed.
    QCOMPARE(deleteEntries(deletes.first()), (QList<QPair<int, quint64>>{{1, 209}}));
    const QList<SentRequest> reads = sent("SetSystemMessageAsRead");
    QCOMPARE(reads.size(), 1);
    // The two recent commands share one request. To-do message 206 belongs to channel 6 and
    // appears in neither request.
    QCOMPARE(ids(reads.first().fields.value("msgIds")), (QList<quint64>{204, 205}));
    // The deletion goes out before the read marks.
    QVERIFY(deletes.first().sequence < reads.first().sequence);
}

void TestSysMsgManager::logCommandCarriedOutOnce()
{
    // The same command arrives by push, by fetch and by notice. Whichever way it comes, its id
    // decides whether it has been carried out.
    const GetSystemMessage::SysMsg command = record(301, 3, R"({"CreateTime":5,"Source":0})");
    QVERIFY(deliverPush(1, command));
    QVERIFY(deliverFetch({node(1, command)}));
    QVERIFY(deliverPush(1, command, true));
    QVERIFY(settle(m_engine));

    QCOMPARE(CapturedLog::containing("upload log files, msgId: 301").size(), 1);
    // Three arrivals make one upload and two refusals.
    QCOMPARE(CapturedLog::containing("log files already uploaded, msgId: 301").size(), 2);
    // Each arrival is still acknowledged, so that the server stops sending it.
    QCOMPARE(sent("SetSystemMessageAsRead").size(), 3);

    // Another command is carried out.
    QVERIFY(deliverPush(1, record(302, 3, R"({"CreateTime":5,"Source":0})")));
    QVERIFY(settle(m_engine));
    QCOMPARE(CapturedLog::containing("upload log files, msgId: 302").size(), 1);
}

void TestSysMsgManager::logCommandNeverLogsTelephone()
{
    const QString telephone = QStringLiteral("13912345678");
    QVERIFY2(signIn(m_engine, 6161, telephone), "sign-in of user 6161 did not take");
    QCOMPARE(m_engine->telephone(), telephone);

    // Log files to upload, so that the telephone goes into a request body.
    QVERIFY(QDir().mkpath(LogUpload::logDirectory()));
    QFile logFile(LogUpload::logDirectory() + QStringLiteral("/client.log"));
    QVERIFY(logFile.open(QIODevice::WriteOnly));
    logFile.write("a line of the client's log\n");
    logFile.close();

    zol::test::SecretGuard guard({telephone});
    QVERIFY(deliverPush(1, record(401, 3, R"({"CreateTime":5,"Source":1,"LogType":1,"AppId":0,"Phone":"x"})")));
    QVERIFY(settle(m_engine));
    QCOMPARE(CapturedLog::containing("upload log files, msgId: 401").size(), 1);
    // The upload itself runs on the web proxy's thread; it cannot reach any
    // server here, and says so.
    QTRY_VERIFY(!CapturedLog::containing("log upload failed").isEmpty());
    ZOL_VERIFY_NO_SECRET_IN_LOG(guard);
}

void TestSysMsgManager::commandsQueuedAtReleaseAreDropped()
{
    SysMsgManager* const manager = SysMsgManager::instance();
    // The manager's thread is held while commands queue up behind it, and
    // goes on once the engine is being taken apart.
    const auto held = std::make_shared<QSemaphore>();
    const auto go = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(manager, [held, go] { held->release(); go->acquire(); }, Qt::QueuedConnection);
    QVERIFY(held->tryAcquire(1, 10000));
    for (quint64 id = 1; id <= 500; ++id)
        emit manager->signalsSetToReadChannelMsgs(2, {id});
    emit manager->signalsDeleteChannelMsgs({{2, 7}});
    manager->request();
    CapturedLog::setWatcher([go](const CapturedLine& line) {
        if (line.message.contains(QLatin1String("ZolEngine::CoreEngineImpl(")))
            go->release();
    });

    ZolEngine::CoreEngine::release();
    m_engine = nullptr;
    CapturedLog::setWatcher({});
    QVERIFY(ServerProxy::instance().flush());

    // Nothing is sent for an engine that is gone, and the backlog does not
    // warn once per command.
    QCOMPARE(sent("SetSystemMessageAsRead").size(), 0);
    QCOMPARE(sent("DeleteSystemMessage").size(), 0);
    QCOMPARE(sent("GetLatestSystemMessage").size(), 0);
    QCOMPARE(CapturedLog::containing(QStringLiteral("instance has destroyed")).size(), 0);
}

ZOL_ENGINE_TEST_MAIN(TestSysMsgManager)
#include "tst_sysmsg_manager.moc"
