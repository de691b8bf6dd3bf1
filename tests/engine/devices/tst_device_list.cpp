// The signed-in device list of the real engine's manager: the list reply,
// the sign-in, sign-out and classroom pushes, forced logouts with token
// revocation, icons, descriptions and readers on another thread.

#include <QtTest>

#include <atomic>
#include <thread>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "DeviceTestSupport.h"
#include "ZolSettings.h"

using namespace devicetest;

namespace {

// One sign-in in initTestCase() serves the whole class, and the functions share that session. The
// id comes back in the token query of forceLogout() and in the system kick sent after the engine
// is gone.
constexpr quint64 kUid = 5001;

// Builds a record as the manager hands it out, without any push. The client type is therefore the
// plain number; forceLogout() has to turn it into wireType(type) when it sends.
UserDeviceInfoPtr deviceOf(quint32 type, const QString& flag = QString(), quint32 os = 3)
{
    auto device = std::make_shared<UserDeviceInfo>();
    device->clientType = type;
    device->cFlag = flag;
    device->cVer = QStringLiteral("3.1");
    device->osFlag = os;
    device->cIP = 0xC0A80002u;
    return device;
}

// The client type is the same for each entry, whatever type the client has in the list. Client "b"
// is listed as type 9 or 4 in the tests below and is still found, so the match rests on the flag.
ClassroomStatus::ClientStatus roomEntry(const std::string& flag, quint32 status, quint64 school, quint64 course,
                                        quint64 classId)
{
    ClassroomStatus::ClientStatus entry;
    entry.clientType = wireType(0);
    entry.cFlag = flag;
    entry.classroomStatus = status;
    entry.schoolID = school;
    entry.courseID = course;
    entry.classID = classId;
    entry.clientID = 3;
    return entry;
}

// Puts the entries into a single push, since the manager answers one push with one signal that
// carries the ids of its listed clients together.
bool deliverRooms(const std::vector<ClassroomStatus::ClientStatus>& entries)
{
    ClassroomStatus::Inform push;
    push.clients = entries;
    return deliver(push);
}

using Triple = std::tuple<quint64, quint64, quint64>;

// Used after the engine has been released. Reason 9 would count as a kick in a session, so a kick
// type that stays KickNone means something there.
KickUserDeviceInform kickPush()
{
    KickUserDeviceInform push;
    push.reason = 9;
    push.clientType = wireType(1);
    push.cFlag = "kicker";
    return push;
}

} // namespace

class TestDeviceList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void listReply();
    void pushesOnOneList();
    void listIsBounded();
    void classroomPush();
    void forceLogout_data();
    void forceLogout();
    void forceLogoutEdges();
    void icons_data();
    void icons();
    void descriptions_data();
    void descriptions();
    void readersWhilePushesArrive();
    // Last: the engine is gone afterwards.
    void afterEngineRelease();

private:
    ZolEngine::CoreEngine* m_engine = nullptr;
    UserDeviceManager* m_manager = nullptr;
    std::unique_ptr<SignalRelay> m_relay;
};

// The order matters: the sign-in makes the manager on the engine thread, and only then does the
// test thread ask for the instance. The relay comes last, so the signals of the sign-in are not
// recorded unless they are still on their way.
void TestDeviceList::initTestCase()
{
    CapturedLog::install();
    m_engine = logintest::startedEngine();
    QVERIFY(m_engine);
    QVERIFY(signIn(m_engine, kUid));
    m_manager = &UserDeviceManager::instance();
    QCOMPARE(m_manager->thread()->objectName(), QStringLiteral("QThread-CoreEngineImpl"));
    // Made by the sign-in, which asks for the list at once.
    QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("LoginDeviceList")), 1);
    m_relay = std::make_unique<SignalRelay>(m_manager);
}

void TestDeviceList::init()
{
    // An empty reply replaces whatever list the previous function left. It is a normal list reply
    // and is signalled like any other, which is why the relay is cleared only after the drain.
    QVERIFY(deliverList({}));
    QVERIFY(drain(m_engine));
    QVERIFY(m_manager->deviceList().empty());
    m_relay->clear();
    // Later checks count requests from zero, so the journal must not carry over those of another
    // function or data row.
    ServerProxy::instance().journal().clear();
    CapturedLog::clear();
}

// The relay goes while the manager it listens to still exists. When afterEngineRelease() has
// already reset it, this second reset does nothing.
void TestDeviceList::cleanupTestCase()
{
    m_relay.reset();
}

void TestDeviceList::listReply()
{
    // A receiver on the manager's thread may read the list from the slot.
    std::atomic<int> seenInSlot{-1};
    // The direct connection runs the lambda inside the emission, on the manager's thread. If the
    // manager held a non-recursive lock while emitting, reading the list here would hang. The
    // lambda refers to a local, so it is disconnected before the function ends.
    const QMetaObject::Connection direct = connect(
        m_manager, &UserDeviceManager::signalGetDeviceList, m_manager,
        [this, &seenInSlot] { seenInSlot = int(m_manager->deviceList().size()); }, Qt::DirectConnection);
    // A failed reply is taken all the same.
    QVERIFY(deliverList({listEntry("a", 9, 100, hostDesc("H")), listEntry("b", 1, 300, hostDesc("H")),
                         listEntry("c", 2, 200, hostDesc("H")), listEntry("d", 0, 50, "not json", 6),
                         listEntry("e", 5, 40, R"({"other":"x"})"), listEntry("f", 4, 30)},
                        0x0102));
    QVERIFY(drain(m_engine));
    disconnect(direct);
    QCOMPARE(seenInSlot.load(), 6);
    QCOMPARE(m_relay->lines(), QStringList{"signalGetDeviceList"});
    // The error code of the reply shows up as one log line, while the six clients are listed as
    // usual.
    QCOMPARE(CapturedLog::from(kManagerFile, QStringLiteral("response fault: ")).size(), 1);

    const std::vector<UserDeviceInfoPtr> list = m_manager->deviceList();
    // Sorted by time with the newest first: 300, 200, 100, 50, 40, 30. The reply came in another
    // order, a to f.
    QCOMPARE(flagsOf(list), (QStringList{"b", "c", "a", "d", "e", "f"}));
    QStringList names;
    QList<quint32> types;
    for (const UserDeviceInfoPtr& device : list) {
        names << device->fakeName;
        types << device->clientType;
        QCOMPARE(device->reason, quint8(1));
        QCOMPARE(device->clientStatus, 0u);
    }
    // Repeats are numbered in sorted order, not in the order of the reply: "b" is newest and keeps
    // the plain "H", then come "c" and "a". Descriptions that are not JSON, lack the expected key
    // or are left out fall back on a name for the client type, and these names are numbered in the
    // same way.
    QCOMPARE(names, (QStringList{"H", "H(01)", "H(02)", "Mac", "Android", "Android(01)"}));
    QCOMPARE(types, (QList<quint32>{1, 2, 9, 0, 5, 4}));
    QCOMPARE(list[0]->cLocalHostName, QStringLiteral("H"));
    QCOMPARE(list[3]->cLocalHostName, QString());
    QCOMPARE(list[2]->cIP, 0x0A000001u);
    QCOMPARE(list[2]->osFlag, 3u);
}

void TestDeviceList::pushesOnOneList()
{
    QVERIFY(deliverList({listEntry("a", 0, 300), listEntry("b", 1, 200), listEntry("c", 2, 100)}));
    QVERIFY(drain(m_engine));
    m_relay->clear();

    // A new client signs in: at the front.
    QVERIFY(deliver(loginLogoutPush(0, "n", 1, 900)));
    QVERIFY(drain(m_engine));
    QCOMPARE(m_relay->lines(), QStringList{"signalDeviceUpdate 0"});
    // This copies the vector but shares the records. Comparing it with a later list therefore
    // checks that the very same records are there, and changes the manager makes to a record show
    // through the copy.
    std::vector<UserDeviceInfoPtr> list = m_manager->deviceList();
    QCOMPARE(flagsOf(list), (QStringList{"n", "a", "b", "c"}));
    // For a sign-in the signal carries the record that is now in the list, the same object and not
    // a copy.
    QCOMPARE(m_relay->updates.at(0), list.at(0));
    QCOMPARE(list[0]->clientType, 1u);
    QCOMPARE(list[0]->fakeName, QStringLiteral("iPhone"));
    // "b" was the only iPhone until "n" came in at the front. Names are worked out afresh for the
    // whole list, so the newcomer takes the plain name and "b" becomes the first repeat.
    QCOMPARE(list[2]->fakeName, QStringLiteral("iPhone(01)"));

    // The same flag again changes nothing.
    m_relay->clear();
    QVERIFY(deliver(loginLogoutPush(0, "n", 4, 901)));
    QVERIFY(drain(m_engine));
    QVERIFY(m_relay->lines().isEmpty());
    QCOMPARE(m_manager->deviceList(), list);
    // The second push said type 4 for the same flag. The record keeps the type of the first one,
    // because a flag already listed is not updated.
    QCOMPARE(list[0]->clientType, 1u);

    // The third record signs out: reported with the pushed record.
    QVERIFY(deliver(loginLogoutPush(1, "b", 1, 902)));
    QVERIFY(drain(m_engine));
    // The number is the place the client had before it was taken out: in n, a, b, c the client "b"
    // stands at 2.
    QCOMPARE(m_relay->lines(), QStringList{"signalDeviceUpdate 2"});
    const UserDeviceInfoPtr pushed = m_relay->updates.at(0);
    QVERIFY(pushed != list[2]);
    QCOMPARE(pushed->cFlag, QStringLiteral("b"));
    QCOMPARE(pushed->clientStatus, 1u);
    QCOMPARE(pushed->serverTime, 902u);
    // The pushed record never joined the list, and names are given to listed records only. A
    // receiver has to take the display name from elsewhere.
    QCOMPARE(pushed->fakeName, QString());
    QCOMPARE(flagsOf(m_manager->deviceList()), (QStringList{"n", "a", "c"}));

    // An unknown flag signing out does nothing.
    m_relay->clear();
    QVERIFY(deliver(loginLogoutPush(1, "zz")));
    QVERIFY(drain(m_engine));
    QVERIFY(m_relay->lines().isEmpty());
    QCOMPARE(flagsOf(m_manager->deviceList()), (QStringList{"n", "a", "c"}));
}

// A reply longer than the bound keeps its newest clients, named as in a
// short list; while the list is full a new sign-in is not listed.
void TestDeviceList::listIsBounded()
{
    const int bound = int(UserDeviceManager::kMaxDeviceCount);
    // With a bound of 1000 this sends 1200 clients, so the 200 oldest must be dropped.
    const int sent = bound + 200;
    // Oldest first, so that only the sort puts the kept ones in front.
    std::vector<LoginDeviceList::DeviceInfo> entries;
    // The time is 100000 - i, so "c0" is the newest and "c1199" the oldest. Counting down sends
    // the oldest first; cutting the reply before sorting it would keep the wrong end.
    for (int i = sent - 1; i >= 0; --i) {
        // Even numbers become iPhones and odd ones are hosts called "H". Two names thus alternate,
        // and each needs a count of its own.
        const std::string flag = "c" + std::to_string(i);
        entries.push_back(i % 2 ? listEntry(flag, 9, quint32(100000 - i), hostDesc("H"))
                                : listEntry(flag, 1, quint32(100000 - i)));
    }
    QVERIFY(deliverList(entries));
    QVERIFY(drain(m_engine));
    QCOMPARE(m_relay->lines(), QStringList{"signalGetDeviceList"});
    QCOMPARE(CapturedLog::from(kManagerFile, QStringLiteral("device list of %1 clients").arg(sent)).size(), 1);

    std::vector<UserDeviceInfoPtr> list = m_manager->deviceList();
    QCOMPARE(int(list.size()), bound);
    for (int i = 0; i < bound; ++i) {
        QCOMPARE(list[i]->cFlag, QStringLiteral("c%1").arg(i));
        // The n-th repeat of a name, counted from 0, is numbered n.
        const QString name = i % 2 ? QStringLiteral("H") : QStringLiteral("iPhone");
        // Two names take turns, so halving the index gives the count of earlier clients with the
        // same name. At i = 4 that is 2: "c0" and "c2" come before, and the name is "iPhone(02)".
        const int repeat = i / 2;
        QCOMPARE(list[i]->fakeName, repeat == 0 ? name : name + QStringLiteral("(%1)").arg(repeat, 2, 10, QLatin1Char('0')));
    }
    // Index 999 is odd, so the last client is an "H", and 999 / 2 = 499. Two digits are the least
    // width and not a limit. The literal fits a bound of 1000 and has to change with it.
    QCOMPARE(list[bound - 1]->fakeName, QStringLiteral("H(499)"));

    // Full: a new client is not listed; a listed one still signs out.
    m_relay->clear();
    QVERIFY(deliver(loginLogoutPush(0, "late", 1, 200000)));
    QVERIFY(drain(m_engine));
    QVERIFY(m_relay->lines().isEmpty());
    QCOMPARE(m_manager->deviceList(), list);
    QCOMPARE(CapturedLog::from(kManagerFile, QStringLiteral("device list full at %1").arg(bound)).size(), 1);
    QVERIFY(deliver(loginLogoutPush(1, "c3")));
    QVERIFY(deliver(loginLogoutPush(0, "late", 1, 200000)));
    QVERIFY(drain(m_engine));
    // Signing out "c3", which stood at 3, frees one place, and the same sign-in that was passed
    // over before now goes to the front. The relay holds both signals in the order of the pushes.
    QCOMPARE(m_relay->lines(), (QStringList{"signalDeviceUpdate 3", "signalDeviceUpdate 0"}));
    list = m_manager->deviceList();
    QCOMPARE(int(list.size()), bound);
    QCOMPARE(list[0]->cFlag, QStringLiteral("late"));
    // "late" is of type 1 and stands first, so it takes the plain name and "c0", until now the
    // first iPhone, moves on to "iPhone(01)".
    QCOMPARE(list[0]->fakeName, QStringLiteral("iPhone"));
    QCOMPARE(list[1]->fakeName, QStringLiteral("iPhone(01)"));
    // One fewer "H" in front of the last.
    QCOMPARE(list[bound - 1]->fakeName, QStringLiteral("H(498)"));
}

void TestDeviceList::classroomPush()
{
    QVERIFY(deliverList({listEntry("a", 0, 300), listEntry("b", 9, 200)}));
    QVERIFY(drain(m_engine));
    // The records are shared with the manager, so the classroom data written by the pushes below
    // can be read through this older copy of the list.
    const std::vector<UserDeviceInfoPtr> list = m_manager->deviceList();
    m_relay->clear();

    // Entering: the new ids; an unlisted flag is passed over.
    QVERIFY(deliverRooms({roomEntry("a", 1, 11, 12, 13), roomEntry("x", 1, 1, 1, 1), roomEntry("b", 2, 21, 22, 23)}));
    QVERIFY(drain(m_engine));
    QCOMPARE(m_relay->lines(), QStringList{"signalClassroomStatusChanged"});
    // The ids stand in the order of the push, and the unlisted "x" leaves no gap between the two.
    QCOMPARE(m_relay->classroomIds.at(0), (UserDeviceClassroomIds{Triple(11, 12, 13), Triple(21, 22, 23)}));
    QCOMPARE(m_manager->findDeviceInfoInMasterClassroom(), list[0]);
    // Status 1 puts a client in the master place and 2 in the slave place. Each lookup must find
    // its own client and not the other one.
    QCOMPARE(flagsOf(m_manager->findDeviceInfoByClassroomStatus(UserDeviceInfo::SlaveInClassroom)), QStringList{"b"});
    QCOMPARE(flagsOf(m_manager->findInClassRoomDeviceInfoByClassroomID(13)), QStringList{"a"});
    QCOMPARE(list[0]->clientID, quint8(3));

    // Leaving: the ids of the classroom left; the record takes the pushed ids.
    m_relay->clear();
    QVERIFY(deliverRooms({roomEntry("a", 0, 91, 92, 93)}));
    QVERIFY(drain(m_engine));
    // The push gives 91, 92, 93, but the signal must name the classroom that was left, 11, 12, 13.
    // The manager has to take the old ids before it overwrites the record.
    QCOMPARE(m_relay->classroomIds.at(0), (UserDeviceClassroomIds{Triple(11, 12, 13)}));
    QCOMPARE(list[0]->classroomStatus, UserDeviceInfo::OutClassroom);
    QCOMPARE(list[0]->classID, quint64(93));
    QCOMPARE(m_manager->findDeviceInfoInMasterClassroom(), UserDeviceInfoPtr());
    // The record does hold class id 93 now, yet its status says outside. The lookup has to check
    // the status too, or it would report a client that has left.
    QVERIFY(m_manager->findInClassRoomDeviceInfoByClassroomID(93).empty());
    // Only "a" is outside. "b" was not mentioned in the last push and keeps its earlier status, so
    // a push changes just the clients it names.
    QCOMPARE(flagsOf(m_manager->findDeviceInfoByClassroomStatus(UserDeviceInfo::OutClassroom)), QStringList{"a"});

    // Only unknown flags: an empty vector, still signalled.
    m_relay->clear();
    QVERIFY(deliverRooms({roomEntry("x", 1, 1, 1, 1)}));
    QVERIFY(drain(m_engine));
    QCOMPARE(m_relay->lines(), QStringList{"signalClassroomStatusChanged"});
    QVERIFY(m_relay->classroomIds.at(0).empty());
}

// A row without a token query leaves the last column empty, and forceLogout() returns before
// reading it. PC and Chromebook types never get as far as the query, even when revocation is asked
// for.
void TestDeviceList::forceLogout_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<bool>("revoke");
    QTest::addColumn<bool>("knownSequence");
    QTest::addColumn<bool>("tokenQuery");
    // The token revoked, empty for none.
    QTest::addColumn<QString>("revoked");

    QTest::newRow("iPad, revoke") << 2u << true << true << true << "tok-ipad";
    QTest::newRow("iPad, no revoke") << 2u << false << true << false << "";
    // The type only decides whether tokens are asked for. The token itself is chosen by the device
    // flag, so a phone with the same flag gives the same token as the iPad.
    QTest::newRow("Android phone, revoke") << 4u << true << true << true << "tok-ipad";
    QTest::newRow("PC, revoke") << 0u << true << true << false << "";
    QTest::newRow("Chromebook, revoke") << 8u << true << true << false << "";
    QTest::newRow("reply with an unknown sequence") << 2u << true << false << false << "";
}

void TestDeviceList::forceLogout()
{
    QFETCH(quint32, type);
    QFETCH(bool, revoke);
    QFETCH(bool, knownSequence);
    QFETCH(bool, tokenQuery);
    QFETCH(QString, revoked);

    // 0x1FF does not fit into the eight bits that go out for the system flag. The request must
    // carry the low byte, 0xFF.
    const UserDeviceInfoPtr device = deviceOf(type, QStringLiteral("flag-ipad"), 0x1FF);
    // From the test thread: the manager sends on its own thread.
    m_manager->forceLogout(device, revoke);
    QVERIFY(drain(m_engine));
    const QList<SentRequest> forced = ServerProxy::instance().journal().requests(QStringLiteral("ForceDeviceLogout"));
    QCOMPARE(forced.size(), 1);
    QCOMPARE(forced[0].threadName, QStringLiteral("QThread-CoreEngineImpl"));
    QCOMPARE(forced[0].fields.value("clientType").toUInt(), wireType(type));
    QCOMPARE(forced[0].fields.value("cFlag").toString(), QStringLiteral("flag-ipad"));
    QCOMPARE(forced[0].fields.value("cVer").toString(), QStringLiteral("3.1"));
    QCOMPARE(forced[0].fields.value("osFlag").toUInt(), 0xFFu);
    QCOMPARE(forced[0].fields.value("cIP").toUInt(), 0xC0A80002u);

    ForceDeviceLogout::Response reply;
    reply.SetResponseCode(3); // taken all the same
    reply.clientType = wireType(type);
    reply.cFlag = "flag-ipad";
    // The added 1000 makes a sequence number that belongs to no request of this test. Such a reply
    // must not start a token query, although its flag and type are right.
    QVERIFY(deliver(reply, knownSequence ? forced[0].sequence : forced[0].sequence + 1000));
    QVERIFY(drain(m_engine));
    const QList<SentRequest> queries = ServerProxy::instance().journal().requests(QStringLiteral("GetDeviceTokenInfo"));
    QCOMPARE(queries.size(), tokenQuery ? 1 : 0);
    if (!tokenQuery) {
        QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("LogoffDeviceToken")), 0);
        // These rows end here: without a query there is no sequence number to answer with a token
        // list.
        return;
    }
    QCOMPARE(queries[0].fields.value("uid").toULongLong(), kUid);
    QCOMPARE(queries[0].fields.value("option1").toUInt(), 0u);
    QCOMPARE(queries[0].fields.value("option2").toUInt(), 0u);

    GetDeviceTokenInfo::Response tokens;
    auto token = [](quint16 tokenType, const char* value, const char* info) {
        GetDeviceTokenInfo::TokenInfo entry;
        entry.tokenType = tokenType;
        entry.token = value;
        entry.info = info;
        return entry;
    };
    // The first four entries must be passed over one by one: text that is not JSON, an array, an
    // object without "uuid" and the uuid of another device. The fifth matches. The sixth matches
    // as well but comes too late, since one token is revoked per logout.
    tokens.tokens = {token(1, "tok-bad", "not json"),       token(2, "tok-array", R"(["flag-ipad"])"),
                     token(3, "tok-nouuid", R"({"id":"flag-ipad"})"), token(4, "tok-other", R"({"uuid":"flag-x"})"),
                     token(5, "tok-ipad", R"({"uuid":"flag-ipad"})"), token(6, "tok-late", R"({"uuid":"flag-ipad"})")};
    // A reply to another query does nothing.
    QVERIFY(deliver(tokens, queries[0].sequence + 1000));
    QVERIFY(drain(m_engine));
    QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("LogoffDeviceToken")), 0);

    QVERIFY(deliver(tokens, queries[0].sequence));
    QVERIFY(drain(m_engine));
    const QList<SentRequest> logoffs = ServerProxy::instance().journal().requests(QStringLiteral("LogoffDeviceToken"));
    QCOMPARE(logoffs.size(), 1);
    const QVariantList sent = logoffs[0].fields.value("tokens").toList();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].toMap().value("token").toString(), revoked);
    // Type 5 belongs to "tok-ipad" alone, so this confirms that type and token were taken from the
    // same entry.
    QCOMPARE(sent[0].toMap().value("tokenType").toUInt(), 5u);

    // The entry is gone: the same reply again sends nothing more.
    QVERIFY(deliver(tokens, queries[0].sequence));
    QVERIFY(drain(m_engine));
    QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("LogoffDeviceToken")), 1);
}

// Covers calls with nothing to act on, and the way forceQuitClassroom() finds its client. A null
// device is logged and sends no request.
void TestDeviceList::forceLogoutEdges()
{
    m_manager->forceLogout(nullptr, true);
    QVERIFY(drain(m_engine));
    QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("ForceDeviceLogout")), 0);
    QCOMPARE(CapturedLog::from(kManagerFile, QStringLiteral("forceLogout without a device")).size(), 1);

    m_manager->requestDevices();
    QVERIFY(drain(m_engine));
    const QList<SentRequest> asked = ServerProxy::instance().journal().requests(QStringLiteral("LoginDeviceList"));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].threadName, QStringLiteral("QThread-CoreEngineImpl"));

    // Nobody in a classroom: nothing to sign out.
    m_manager->forceQuitClassroom();
    QVERIFY(drain(m_engine));
    QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("ForceDeviceLogout")), 0);

    QVERIFY(deliverList({listEntry("a", 0, 300), listEntry("b", 4, 200)}));
    QVERIFY(deliverRooms({roomEntry("b", 1, 1, 2, 3)}));
    QVERIFY(drain(m_engine));
    // "a" is in no classroom and "b" is in the master place, so exactly one request goes out, with
    // the flag of "b".
    m_manager->forceQuitClassroom();
    QVERIFY(drain(m_engine));
    const QList<SentRequest> forced = ServerProxy::instance().journal().requests(QStringLiteral("ForceDeviceLogout"));
    QCOMPARE(forced.size(), 1);
    QCOMPARE(forced[0].fields.value("cFlag").toString(), QStringLiteral("b"));
    // Without revocation.
    ForceDeviceLogout::Response reply;
    reply.clientType = wireType(4);
    reply.cFlag = "b";
    // The same reply for type 4 starts a token query in forceLogout() when revocation was asked
    // for. None follows here, so leaving a classroom signs the device out but keeps its push
    // token.
    QVERIFY(deliver(reply, forced[0].sequence));
    QVERIFY(drain(m_engine));
    QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("GetDeviceTokenInfo")), 0);
}

void TestDeviceList::icons_data()
{
    QTest::addColumn<QList<quint32>>("types");
    QTest::addColumn<QString>("icon");

    // The rows give only the middle part of the file name, which keeps the table readable. The
    // last row expects an empty path, as no device means no icon.
    auto path = [](const char* word) { return QStringLiteral(":/im/images/chat/lessonIcon_%1.svg").arg(word); };
    QTest::newRow("PC") << QList<quint32>{0} << path("PC");
    QTest::newRow("PC, PC") << QList<quint32>{0, 9} << path("PC_PC");
    QTest::newRow("PC, web client") << QList<quint32>{11, 3} << path("PC_PC");
    QTest::newRow("phone") << QList<quint32>{1} << path("Phone");
    QTest::newRow("pad") << QList<quint32>{2} << path("Pad");
    QTest::newRow("Android TV") << QList<quint32>{6} << path("Pad");
    // Pairs have no icon of their own for pads: a pad next to a PC or a phone is drawn as a phone,
    // here and in the rows that follow.
    QTest::newRow("PC, phone") << QList<quint32>{0, 4} << path("PC_Phone");
    QTest::newRow("PC TV, pad") << QList<quint32>{7, 5} << path("PC_Phone");
    QTest::newRow("phone, phone") << QList<quint32>{1, 4} << path("Phone_Phone");
    QTest::newRow("phone, pad") << QList<quint32>{1, 8} << path("Phone_Phone");
    QTest::newRow("phone, web client") << QList<quint32>{4, 3} << path("Phone_Phone");
    QTest::newRow("web client") << QList<quint32>{3} << path("PC");
    QTest::newRow("web client, web client") << QList<quint32>{3, 31} << path("Phone_Phone");
    QTest::newRow("none") << QList<quint32>{} << QString();
}

void TestDeviceList::icons()
{
    QFETCH(QList<quint32>, types);
    QFETCH(QString, icon);
    std::vector<UserDeviceInfoPtr> devices;
    for (quint32 type : types)
        devices.push_back(deviceOf(type));
    // Both values of the second argument are tried, and neither may change the path for these
    // devices.
    QCOMPARE(m_manager->getDeviceIconPathString(devices, false), icon);
    QCOMPARE(m_manager->getDeviceIconPathString(devices, true), icon);
}

void TestDeviceList::descriptions_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<quint32>("os");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QStringList>("withSuffix"); // under zh, zh-tw, zh-CN, en

    const QString tail = QString(QChar(0x7AEF));
    // The four strings stand for the four languages in the order used by descriptions(). The two
    // lists depend on each other by position, so a language added to one needs its entry in the
    // other.
    auto suffixed = [&tail](const QString& desc) { return QStringList{desc + tail, desc + tail, desc, desc}; };
    QTest::newRow("Windows PC") << 9u << 3u << "Windows" << suffixed("Windows");
    QTest::newRow("Mac") << 0u << 6u << "Mac" << suffixed("Mac");
    QTest::newRow("Linux PC TV") << 7u << 5u << "Linux" << suffixed("Linux");
    QTest::newRow("Harmony PC") << 11u << 8u << "Harmony" << suffixed("Harmony");
    QTest::newRow("iPhone") << 1u << 4u << "iPhone" << suffixed("iPhone");
    QTest::newRow("iPad") << 2u << 4u << "iPad" << suffixed("iPad");
    QTest::newRow("Android TV") << 6u << 7u << "Android" << suffixed("Android");
    QTest::newRow("Chromebook") << 8u << 7u << "Chromebook" << suffixed("Chromebook");
    QTest::newRow("Harmony pad") << 12u << 8u << "Harmony-Pad" << suffixed("Harmony-Pad");
    QTest::newRow("Harmony phone") << 13u << 8u << "Harmony-Phone" << suffixed("Harmony-Phone");
    QTest::newRow("web client") << 3u << 6u << "PC" << suffixed("PC");
    // System flag 6 turns type 0 into "Mac", but here it has no effect. The system is looked at
    // only for the PC types; other types are named by the type alone, and an unknown one becomes
    // "PC".
    QTest::newRow("unknown type") << 99u << 6u << "PC" << suffixed("PC");
}

void TestDeviceList::descriptions()
{
    QFETCH(quint32, type);
    QFETCH(quint32, os);
    QFETCH(QString, plain);
    QFETCH(QStringList, withSuffix);

    ZolSettings* const settings = ZolSettings::instance(QString());
    // The language is stored in shared settings, so the old value is put back at the end for
    // whatever runs later.
    const QString before = settings->getUiLang();
    const UserDeviceInfoPtr device = deviceOf(type, QString(), os);
    const QStringList langs{"zh", "zh-tw", "zh-CN", "en"};
    for (int i = 0; i < langs.size(); ++i) {
        settings->setUiLang(langs[i]);
        QCOMPARE(UserDeviceManager::toDevieceDesc(device, false), plain);
        QCOMPARE(UserDeviceManager::toDevieceDesc(device, true), withSuffix[i]);
    }
    settings->setUiLang(QStringLiteral("zh"));
    // A null device gives the plain fallback. It gets no suffix although one is asked for under
    // "zh", where a real device would have it.
    QCOMPARE(UserDeviceManager::toDevieceDesc(nullptr, true), QStringLiteral("PC"));
    settings->setUiLang(before);
}

// The windows read the list on their own thread while the engine thread
// changes it.
void TestDeviceList::readersWhilePushesArrive()
{
    // Shared between the test thread and the reader, hence atomic. The reader refers to these
    // locals, so it has to be stopped and joined while they still exist.
    std::atomic<bool> stop{false};
    std::atomic<quint64> reads{0};
    std::atomic<int> nulls{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const std::vector<UserDeviceInfoPtr> list = m_manager->deviceList();
            // An entry may vanish from the manager's list at any moment, but the copy keeps its
            // records alive. A null in the copy would mean that the list was read halfway through
            // a change.
            for (const UserDeviceInfoPtr& device : list)
                nulls.fetch_add(device ? 0 : 1);
            m_manager->findDeviceInfoByClassroomStatus(UserDeviceInfo::MasterInClassroom);
            m_manager->findDeviceInfoInMasterClassroom();
            m_manager->findInClassRoomDeviceInfoByClassroomID(7);
            m_manager->getKickType();
            m_manager->getKickUserDeviceInfo();
            reads.fetch_add(1);
        }
    });

    QVERIFY(deliverList({listEntry("base", 0, 1)}));
    constexpr int kRounds = 1500;
    // Forty flags come round again and again, so sign-ins hit both new and listed clients. Every
    // third round signs out the flag half a cycle away: round 0 signs in "f0" and signs out "f20".
    // Every 250th round a reply replaces the whole list, six times in all, which makes records
    // disappear while the reader may hold them.
    for (int i = 0; i < kRounds; ++i) {
        const std::string flag = "f" + std::to_string(i % 40);
        deliver(loginLogoutPush(0, flag, quint32(i % 14)));
        deliverRooms({roomEntry(flag, quint32(i % 3), 1, 2, quint64(i % 9))});
        if (i % 3 == 0)
            deliver(loginLogoutPush(1, "f" + std::to_string((i + 20) % 40)));
        if (i % 250 == 0)
            deliverList({listEntry("base", 0, 1), listEntry("x", 1, 2)});
    }
    QVERIFY(drain(m_engine));
    // Let the reader see the final list at least once.
    const quint64 seen = reads.load();
    // The loop can end before the reader has gone round again. Waiting for the counter to rise
    // makes sure that another pass is completed after the last push.
    QTRY_VERIFY(reads.load() > seen);
    stop.store(true);
    reader.join();
    QCOMPARE(nulls.load(), 0);

    const std::vector<UserDeviceInfoPtr> list = m_manager->deviceList();
    QStringList flags = flagsOf(list);
    flags.removeDuplicates();
    // Removing duplicates must not shorten the list, so no flag was listed twice in spite of the
    // repeated sign-ins and replaced lists.
    QCOMPARE(flags.size(), int(list.size()));
    // Each round sends one classroom push, and each is signalled exactly once, even if its client
    // was not listed at that moment.
    QCOMPARE(m_relay->lines().count(QStringLiteral("signalClassroomStatusChanged")), kRounds);
}

// The manager and its subscriptions outlive the facade.
void TestDeviceList::afterEngineRelease()
{
    // Sent while the user is still signed in and with revocation, so that a logout is waiting for
    // its answer when the engine is released.
    m_manager->forceLogout(deviceOf(2, QStringLiteral("pad")), true);
    QVERIFY(drain(m_engine));
    const QList<SentRequest> forced = ServerProxy::instance().journal().requests(QStringLiteral("ForceDeviceLogout"));
    QCOMPARE(forced.size(), 1);
    // The relay is let go before the release, since nothing below compares signals. The manager is
    // checked through its own methods and the log.
    m_relay.reset();
    ZolEngine::CoreEngine::release();
    QVERIFY(!ZolEngine::CoreEngine::instance());

    ForceDeviceLogout::Response reply;
    reply.clientType = wireType(2);
    reply.cFlag = "pad";
    QVERIFY(deliver(reply, forced[0].sequence));
    QVERIFY(deliver(kickPush()));
    SystemKickUserDeviceInform system;
    // Names the user who was signed in before the release, so the push must be ignored for want of
    // a session and not because of a wrong id.
    system.uid = kUid;
    system.reason = 11;
    QVERIFY(deliver(system));
    QVERIFY(deliver(loginLogoutPush(0, "late")));
    // drain() works through the engine, which no longer exists. The proxy is flushed directly
    // instead.
    QVERIFY(ServerProxy::instance().flush());
    // The manager handles the reply on its own thread, so the log line may come a little later;
    // QTRY_VERIFY looks again until it appears or the time is up. The line shows that the pending
    // logout was recognised and given up for lack of a user.
    QTRY_VERIFY(!CapturedLog::from(kManagerFile, QStringLiteral("push token not revoked")).isEmpty());
    // No request with a made-up user id, and no kick without a user.
    QCOMPARE(ServerProxy::instance().journal().count(QStringLiteral("GetDeviceTokenInfo")), 0);
    QCOMPARE(m_manager->getKickType(), UserDeviceManager::KickNone);
    QCOMPARE(m_manager->getKickUserDeviceInfo(), UserDeviceInfoPtr());
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestDeviceList)
#include "tst_device_list.moc"
