// School information: the predicates over status, authentication and
// attribute, the informs and replies for the user's own id and for another,
// the school list and the client's map.

#include <QtTest>

#include "EngineTestMain.h"
#include "CoreEngine.h"
#include "ServicesTestSupport.h"
#include "ZolTrack.h"

using namespace servicestest;
using ZolEngine::CoreEngine;
using zol::serverproxy::SentRequest;
using zol::serverproxy::ServerProxy;

namespace {

// The predicates in one comparable row.
struct Predicates
{
    // The order of these members must match the list in of(), which fills them by position. Nine
    // of them are bool, so swapping two would still compile and only mix up the digits.
    bool hasSchool = false;
    bool statusMax = false;
    bool authPassed = false;
    bool authActive = false;
    bool inSchool = false;
    bool type2 = false;
    bool type3Flagged = false;
    bool type28 = false;
    bool attributeFlag = false;
    int type = 0;

    static Predicates of(CoreEngine* e)
    {
        return {e->hasSchool(),    e->isSchoolStatusMax(),    e->isSchoolAuthPassed(), e->isSchoolAuthActive(),
                e->isInSchool(),   e->isSchoolType2(),        e->isSchoolType3Flagged(), e->isSchoolType28(),
                e->hasSchoolAttributeFlag(), e->schoolType()};
    }

    // "hasSchool statusMax authPassed authActive inSchool type2 type3Flagged type28 attributeFlag" as 0/1, then the type.
    QString text() const
    {
        // QString reads up to two digits after the percent sign, so %10 is the tenth value and not
        // %1 followed by a 0. Each arg() fills the lowest number left, which ties the order of the
        // calls to the order of the digits.
        return QStringLiteral("%1%2%3%4%5%6%7%8%9 %10")
            .arg(int(hasSchool))
            .arg(int(statusMax))
            .arg(int(authPassed))
            .arg(int(authActive))
            .arg(int(inSchool))
            .arg(int(type2))
            .arg(int(type3Flagged))
            .arg(int(type28))
            .arg(int(attributeFlag))
            .arg(type);
    }
};

SchoolInfoChangedInform inform(quint64 sid, quint8 status, quint8 auth, quint32 attribute, const char* info)
{
    SchoolInfoChangedInform message;
    message.sid = sid;
    message.status = status;
    message.authStatus = auth;
    // The attribute packs several things: the low byte is the type and 0x100 is the flag. 0x103 is
    // type 3 with the flag set.
    message.schoolInfo.attribute = attribute;
    message.schoolInfo.info = info;
    return message;
}

GetSchoolInfo::Response reply(quint64 sid, unsigned int code, quint8 status, quint8 auth, quint32 attribute,
                              const char* name, const char* info)
{
    GetSchoolInfo::Response message;
    message.SetResponseCode(code);
    message.sid = sid;
    message.status = status;
    message.authStatus = auth;
    message.schoolAttribute = attribute;
    message.schoolName = name;
    message.schoolInfo.info = info;
    return message;
}

struct SchoolState
{
    quint8 status;
    quint8 auth;
    int type;
    QString info;
    // Covers status, authentication, type and info. The attribute flag and the school's name are
    // not compared.
    bool operator==(const SchoolState& o) const
    {
        return status == o.status && auth == o.auth && type == o.type && info == o.info;
    }
    static SchoolState of(CoreEngine* e)
    {
        return {e->schoolStatus(), e->schoolAuthStatus(), e->schoolType(), e->schoolInfoData()};
    }
};

} // namespace

class TestEngineServicesSchool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Must stay first, since it looks at the engine before a school has been set. predicates()
    // needs the school list still empty and so comes before schoolList(). The sign-in comes last
    // because it changes which id is the user's own.
    void everythingFalseAtStart();
    void predicates_data();
    void predicates();
    void statusInform();
    void informForAnotherIdChangesNothing();
    void replies_data();
    void replies();
    void schoolList_data();
    void schoolList();
    void schoolMapKeepsTheLastValue();
    void signedInUserOwnsTheSchool();

private:
    void setOwnSchool(quint8 status, quint8 auth, quint32 attribute, const char* info);

    CoreEngine* m_engine = nullptr;
    // The signed-in user's id as the engine compares it: 0 while nobody is
    // signed in, and the school setters then accept the id 0.
    quint64 m_own = 0;
    QList<qulonglong> m_changed;
    int m_finished = 0;
    QObject m_receiver;
};

void TestEngineServicesSchool::initTestCase()
{
    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(enginetest::waitForInit());
    // Nobody is signed in yet, so this is the id the engine goes by for now.
    // signedInUserOwnsTheSchool replaces it.
    m_own = m_engine->uid();
    // Queued, so both members are changed on the test thread only and need no lock. They are up to
    // date once drain has returned.
    connect(m_engine, &CoreEngine::signalSchoolInfoChanged, &m_receiver,
            [this](qulonglong id) { m_changed.append(id); }, Qt::QueuedConnection);
    connect(m_engine, &CoreEngine::signalSchoolInfoGetFinished, &m_receiver, [this] { ++m_finished; },
            Qt::QueuedConnection);
}

void TestEngineServicesSchool::cleanupTestCase()
{
    CoreEngine::release();
}

void TestEngineServicesSchool::setOwnSchool(quint8 status, quint8 auth, quint32 attribute, const char* info)
{
    m_changed.clear();
    // Uses the same path as a real inform instead of a setter, so the engine's comparison of ids
    // is part of every test that starts here.
    QVERIFY(ServerProxy::instance().deliver(inform(m_own, status, auth, attribute, info)));
    QVERIFY(drain(m_engine));
    // Exactly one announcement, with the user's own id. The list was cleared above because
    // announcements of earlier tests would count too.
    QCOMPARE(m_changed, QList<qulonglong>{m_own});
}

void TestEngineServicesSchool::everythingFalseAtStart()
{
    QCOMPARE(Predicates::of(m_engine).text(), QStringLiteral("000000000 0"));
    QCOMPARE(m_engine->schoolStatus(), quint8(0));
    QVERIFY(m_engine->schoolInfoData().isEmpty());
    QVERIFY(m_engine->schoolList().empty());
}

void TestEngineServicesSchool::predicates_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("auth");
    QTest::addColumn<uint>("attribute");
    // hasSchool statusMax authPassed authActive inSchool type2 type3Flagged type28 attributeFlag, type
    QTest::addColumn<QString>("expected");

    // Status 0 means no school, and the authentication of 1 then counts for nothing. The type is
    // still read from the attribute.
    QTest::newRow("no school") << 0 << 1 << 3u << "000000000 3";
    // The flag is reported without a school, but the combined check for a flagged type 3 needs
    // one.
    QTest::newRow("no school, flagged type 3") << 0 << 1 << 0x103u << "000000001 3";
    QTest::newRow("status 1, auth 1, type 0") << 1 << 1 << 0u << "101110000 0";
    // Active authentication needs status 1 together with 1 or 4. Of the values tried, 0 and 5 do
    // not qualify.
    QTest::newRow("status 1, auth 0") << 1 << 0 << 0u << "100010000 0";
    QTest::newRow("status 1, auth 5") << 1 << 5 << 0u << "100010000 0";
    // With 4 the authentication is active but not passed; only 1 gives both.
    QTest::newRow("status 1, auth 4") << 1 << 4 << 0u << "100110000 0";
    // Type 2 is the exception: with status 1 and authentication 1 it is active but does not count
    // as passed.
    QTest::newRow("status 1, auth 1, type 2") << 1 << 1 << 2u << "100111000 2";
    QTest::newRow("status 2, auth 1") << 2 << 1 << 0u << "100010000 0";
    // 255 sets the second digit. The school exists, but neither authentication check holds, not
    // even with the value 1.
    QTest::newRow("status 255, auth 1") << 255 << 1 << 0u << "110010000 0";
    QTest::newRow("status 255, auth 3") << 255 << 3 << 0u << "110010000 0";
    QTest::newRow("type 3 with the flag") << 1 << 1 << 0x103u << "101110101 3";
    QTest::newRow("type 3 without the flag") << 1 << 1 << 3u << "101110000 3";
    QTest::newRow("flag on type 2") << 1 << 1 << 0x102u << "100111001 2";
    // The low byte of 0x21C is 0x1C, which is 28. The bit set above it is 0x200 and not 0x100, so
    // the attribute flag stays off.
    QTest::newRow("type 28 from 0x21C") << 1 << 1 << 0x21Cu << "101110010 28";
    // Only the low byte makes the type, so the upper half must not disturb it: 0xFFFF0002 is still
    // type 2 without the flag.
    QTest::newRow("high bits beyond the type") << 1 << 1 << 0xFFFF0002u << "100111000 2";
}

void TestEngineServicesSchool::predicates()
{
    QFETCH(int, status);
    QFETCH(int, auth);
    QFETCH(uint, attribute);
    QFETCH(QString, expected);
    setOwnSchool(quint8(status), quint8(auth), attribute, "info");
    QCOMPARE(Predicates::of(m_engine).text(), expected);
    QCOMPARE(m_engine->schoolStatus(), quint8(status));
    QCOMPARE(m_engine->schoolAuthStatus(), quint8(auth));
    QCOMPARE(m_engine->schoolInfoData(), QStringLiteral("info"));
}

void TestEngineServicesSchool::statusInform()
{
    setOwnSchool(1, 1, 3, "before");
    m_changed.clear();
    SchoolStatusChanged status;
    // First a status for another id, which must leave the value at 1. The same message then goes
    // out with the user's own id.
    status.sid = m_own + 5;
    status.status = 255;
    QVERIFY(ServerProxy::instance().deliver(status));
    QVERIFY(drain(m_engine));
    QCOMPARE(m_engine->schoolStatus(), quint8(1));

    status.sid = m_own;
    QVERIFY(ServerProxy::instance().deliver(status));
    QVERIFY(drain(m_engine));
    // Only the status changes, and nothing is announced.
    QCOMPARE(m_engine->schoolStatus(), quint8(255));
    QCOMPARE(m_engine->schoolAuthStatus(), quint8(1));
    QCOMPARE(m_engine->schoolType(), 3);
    QCOMPARE(m_engine->schoolInfoData(), QStringLiteral("before"));
    QVERIFY(m_changed.isEmpty());
}

void TestEngineServicesSchool::informForAnotherIdChangesNothing()
{
    setOwnSchool(1, 1, 3, "mine");
    m_changed.clear();
    const SchoolState before = SchoolState::of(m_engine);
    QVERIFY(ServerProxy::instance().deliver(inform(m_own + 77, 255, 5, 0x21C, "theirs")));
    QVERIFY(drain(m_engine));
    QVERIFY(SchoolState::of(m_engine) == before);
    // The change is announced with the other id although nothing is stored, so a receiver has to
    // look at the id it is given.
    QCOMPARE(m_changed, QList<qulonglong>{m_own + 77});
}

void TestEngineServicesSchool::replies_data()
{
    QTest::addColumn<bool>("ownId");
    QTest::addColumn<uint>("code");
    QTest::addColumn<uint>("attribute");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("tracked");
    QTest::addColumn<bool>("trackedHasSchool");
    QTest::addColumn<QString>("trackedName");
    QTest::addColumn<bool>("labelled");

    // trackedName is simplified before it is compared, so its two blanks stand for one.
    QTest::newRow("own id, success") << true << 0u << 3u << true << true << true << "North  School" << true;
    QTest::newRow("own id, flag label") << true << 0u << 0x103u << true << true << true << "North  School" << true;
    // Types 1 to 3 aside, not every attribute has a label: 0x21C is stored and tracked like the
    // others but leaves the label empty.
    QTest::newRow("own id, no label for 0x21C")
        << true << 0u << 0x21Cu << true << true << true << "North  School" << false;
    // A failed reply for the user's own id keeps the stored school but resets the tracking to no
    // school and an empty name.
    QTest::newRow("own id, failure") << true << 0x1234u << 3u << false << true << false << "" << false;
    // A reply for another id reaches neither the stored school nor the tracking, whatever its
    // code.
    QTest::newRow("another id, success") << false << 0u << 3u << false << false << false << "" << false;
    QTest::newRow("another id, failure") << false << 7u << 3u << false << false << false << "" << false;
}

void TestEngineServicesSchool::replies()
{
    QFETCH(bool, ownId);
    QFETCH(uint, code);
    QFETCH(uint, attribute);
    QFETCH(bool, stored);
    QFETCH(bool, tracked);
    QFETCH(bool, trackedHasSchool);
    QFETCH(QString, trackedName);
    QFETCH(bool, labelled);

    // Status 2, authentication 4, type 1 and this text all differ from what the reply brings, so
    // both a stored and an ignored reply can be told apart.
    setOwnSchool(2, 4, 1, "earlier");
    const SchoolState before = SchoolState::of(m_engine);
    ZolTrack* const track = ZolTrack::instance();
    // Marks the tracking with a name no reply carries. If it is still there afterwards, the
    // tracking was not touched.
    track->setSchoolInfo(true, QStringLiteral("untouched"), QStringLiteral("untouched"));
    m_finished = 0;

    const quint64 sid = ownId ? m_own : m_own + 9;
    QVERIFY(ServerProxy::instance().deliver(reply(sid, code, 1, 1, attribute, "  North \t School ", "fresh")));
    QVERIFY(drain(m_engine));
    // The end of the request is signalled once for each reply, also for a failed one and for
    // another id, so a waiting client is released in every case.
    QCOMPARE(m_finished, 1);

    if (stored) {
        QCOMPARE(m_engine->schoolStatus(), quint8(1));
        QCOMPARE(m_engine->schoolAuthStatus(), quint8(1));
        // For 0x21C the mask leaves 0x1C, that is 28, and the test for 0x100 gives false. For
        // 0x103 they give 3 and true.
        QCOMPARE(m_engine->schoolType(), int(attribute & 0xFF));
        QCOMPARE(m_engine->hasSchoolAttributeFlag(), bool(attribute & 0x100));
        QCOMPARE(m_engine->schoolInfoData(), QStringLiteral("fresh"));
    } else {
        QVERIFY(SchoolState::of(m_engine) == before);
    }
    if (!tracked) {
        QCOMPARE(track->schoolName(), QStringLiteral("untouched"));
        return;
    }
    QCOMPARE(track->hasSchool(), trackedHasSchool);
    // The reply carries "  North \t School " and the tracking must hold "North School": outer
    // blanks gone, the inner run reduced to one.
    QCOMPARE(track->schoolName(), trackedName.simplified());
    QCOMPARE(!track->editionLabel().isEmpty(), labelled);
}

void TestEngineServicesSchool::schoolList_data()
{
    QTest::addColumn<QList<quint64>>("ids");
    QTest::addColumn<QList<quint64>>("mapped");
    QTest::newRow("empty list") << QList<quint64>{} << QList<quint64>{};
    QTest::newRow("two schools") << QList<quint64>{31, 32} << QList<quint64>{31, 32};
    // The list keeps both entries while the maps, keyed by id, hold one.
    QTest::newRow("one id twice") << QList<quint64>{40, 40} << QList<quint64>{40};
}

void TestEngineServicesSchool::schoolList()
{
    QFETCH(QList<quint64>, ids);
    QFETCH(QList<quint64>, mapped);
    // A list given earlier must leave nothing behind.
    m_engine->setSchoolList({SchoolListEntry{99, QStringLiteral("old"), QStringLiteral("old"), 1, 2, 3}});
    std::vector<SchoolListEntry> list;
    // All values come from the position in the list, not from the id, so two entries with the same
    // id can still be told apart.
    for (int i = 0; i < ids.size(); ++i)
        list.push_back({ids.at(i), QStringLiteral("t1-%1").arg(i), QStringLiteral("t2-%1").arg(i), quint32(10 + i),
                        quint32(20 + i), quint32(30 + i)});

    // Cleared after the old list was set, so that its request is not counted below.
    ServerProxy::instance().journal().clear();
    m_engine->setSchoolList(list);

    const std::vector<SchoolListEntry> kept = m_engine->schoolList();
    QCOMPARE(int(kept.size()), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        QCOMPARE(kept.at(i).schoolId, ids.at(i));
        QCOMPARE(kept.at(i).number3, quint32(30 + i));
    }
    const QMap<quint64, QPair<QString, quint32>> pairs = m_engine->schoolPairMap();
    const QMap<quint64, QString> values = m_engine->schoolValueMap();
    // A QMap returns its keys in ascending order, so the column of mapped ids has to be sorted as
    // well.
    QCOMPARE(pairs.keys(), mapped);
    QCOMPARE(values.keys(), mapped);
    // The later entry of an id wins.
    for (const quint64 id : mapped) {
        // For the ids 40, 40 the last position is 1, so the maps must hold "t1-1" with 11 and
        // "t2-1".
        const int last = ids.lastIndexOf(id);
        QCOMPARE(pairs.value(id), qMakePair(QStringLiteral("t1-%1").arg(last), quint32(10 + last)));
        QCOMPARE(values.value(id), QStringLiteral("t2-%1").arg(last));
    }
    // An entry in the list is enough to be in a school, even when the user's own status is 0. With
    // an empty list the answer depends on that status alone.
    QCOMPARE(m_engine->isInSchool(), !ids.isEmpty() || m_engine->hasSchool());

    const QList<SentRequest> sent = ServerProxy::instance().journal().requests();
    // Setting the list asks for each entry in order, a repeated id twice, and does so on the
    // calling thread before it returns.
    QCOMPARE(sent.size(), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        QCOMPARE(sent.at(i).name, QStringLiteral("GetSchoolInfo"));
        QCOMPARE(sent.at(i).fields.value(QStringLiteral("sid")).toULongLong(), ids.at(i));
        QCOMPARE(sent.at(i).thread, QThread::currentThread());
    }
}

void TestEngineServicesSchool::schoolMapKeepsTheLastValue()
{
    m_engine->setSchoolMapValue(4, 9);
    m_engine->setSchoolMapValue(4, 10);
    QMap<quint64, quint64> expected;
    expected.insert(4, 10);
    QCOMPARE(m_engine->schoolMap(), expected);
}

void TestEngineServicesSchool::signedInUserOwnsTheSchool()
{
    ServerProxy::instance().journal().clear();
    SERVICES_SIGN_IN(m_engine, 77);
    // The sign-in asks for the user's own school, from the engine thread.
    const QList<SentRequest> asked = ServerProxy::instance().journal().requests(QStringLiteral("GetSchoolInfo"));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().fields.value(QStringLiteral("sid")).toULongLong(), 77ull);
    QCOMPARE(asked.first().thread, m_engine->thread());

    // setOwnSchool addresses the id kept here, so it has to follow the sign-in. With the old value
    // 0 the engine would ignore the inform.
    m_own = 77;
    setOwnSchool(255, 0, 0x21C, "signed in");
    // Read digit by digit: a school, status 255, authentication neither passed nor active, in a
    // school, and type 28 from the low byte of 0x21C.
    QCOMPARE(Predicates::of(m_engine).text(), QStringLiteral("110010010 28"));
    // The id 0 is nobody's now.
    const SchoolState before = SchoolState::of(m_engine);
    // The same id was accepted in the tests before the sign-in. Both ways in are tried, the inform
    // and the reply.
    QVERIFY(ServerProxy::instance().deliver(inform(0, 1, 1, 3, "nobody")));
    QVERIFY(ServerProxy::instance().deliver(reply(0, 0, 1, 1, 3, "Nobody", "nobody")));
    QVERIFY(drain(m_engine));
    QVERIFY(SchoolState::of(m_engine) == before);

    // A reply for the signed-in id goes all the way: 0x103 gives type 3 with the flag, and the
    // name reaches the tracking.
    QVERIFY(ServerProxy::instance().deliver(reply(77, 0, 1, 1, 0x103, "Mine", "mine")));
    QVERIFY(drain(m_engine));
    QCOMPARE(Predicates::of(m_engine).text(), QStringLiteral("101110101 3"));
    QCOMPARE(m_engine->schoolInfoData(), QStringLiteral("mine"));
    QCOMPARE(ZolTrack::instance()->schoolName(), QStringLiteral("Mine"));
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineServicesSchool)
#include "tst_engine_services_school.moc"
