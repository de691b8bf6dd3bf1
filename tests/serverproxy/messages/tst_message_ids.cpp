/*
 * Pins down the identity of the message classes: numeric ids, the link between a request id and
 * its reply id, and the text keys made from class names. Getter types are checked while compiling,
 * and the rest runs as data-driven Qt tests. Expected ids are literals in the catalogue, so
 * changing an id constant in a message class makes a row fail instead of quietly changing the
 * protocol. Request ids are checked twice, once for being distinct and once against their replies.
 */
#include <QtTest>

#include <set>

#include "MessageCatalogue.h"
#include "ServerProxy/TypeKey.h"

namespace {

// The getters that the engine's readers call, with the types they rely on.
#define ZOL_TEST_GETTER(Class, getter, Type) \
    static_assert(std::is_same_v<std::decay_t<decltype(std::declval<const Class&>().getter())>, Type>, #Class "::" #getter)

// The class is taken as const, so a getter that is not const fails to compile here. decay_t strips
// references and const from the result, so returning const std::string& counts as std::string,
// while a change of width or signedness, such as quint32 to qint32, is rejected.
ZOL_TEST_GETTER(UserLogin::Response, getUID, quint64);
ZOL_TEST_GETTER(UserLogin::Response, GetServerTime, quint32);
ZOL_TEST_GETTER(UserLogin::Response, GetRegion, quint32);
ZOL_TEST_GETTER(UserLogin::Response, GetAppSecret, std::string);
ZOL_TEST_GETTER(GetUserLogonInfo::Response, GetAccountProperty, quint8);
ZOL_TEST_GETTER(GetUserLogonInfo::Response, GetRegion, quint32);
ZOL_TEST_GETTER(GetUserLogonInfo::Response, GetMobile, std::string);
ZOL_TEST_GETTER(GetUserLogonInfo::Response, GetEmail, std::string);
ZOL_TEST_GETTER(GetUserConfigInfo::CfgInfo, GetPasswordLevel, quint8);
ZOL_TEST_GETTER(GetUserConfigInfo::CfgInfo, GetCloudDiskId, quint64);
ZOL_TEST_GETTER(GetUserConfigInfo::CfgInfo, GetPrivacyFlags, quint64);
ZOL_TEST_GETTER(GetUserDataInfoNew::Response, GetGeneralInfo, GetUserDataInfoNew::GeneralInfo);
ZOL_TEST_GETTER(GetUserDataInfoNew::Response, GetCfgInfo, GetUserConfigInfo::CfgInfo);
ZOL_TEST_GETTER(LBGateway::Response, GetGatewayAddress, IPAddress);
ZOL_TEST_GETTER(CheckIn::Response, GetUpgradeInfo, QByteArray);
ZOL_TEST_GETTER(CheckIn::Response, GetVersionList, std::vector<CheckIn::VersionNode>);
ZOL_TEST_GETTER(SchoolStatusChanged, GetSID, quint64);
ZOL_TEST_GETTER(SchoolStatusChanged, GetStatus, quint8);
ZOL_TEST_GETTER(SchoolInfoChangedInform, GetAuthStatus, quint8);
ZOL_TEST_GETTER(SchoolInfoChangedInform, getSchoolInfoData, SchoolInfoChangedInform::SchoolInfo);
ZOL_TEST_GETTER(GetSchoolInfo::Response, GetSchoolAttribute, quint32);
ZOL_TEST_GETTER(GetSchoolInfo::Response, getSchoolInfoData, SchoolInfoChangedInform::SchoolInfo);
ZOL_TEST_GETTER(GetClassTimeStatistics::Response, getStudentsTimeStatistics,
                std::vector<GetClassTimeStatistics::StudentTimeStatistics>);
ZOL_TEST_GETTER(PingGatewayResponse<1>, GetCurrentDelay, qint32);
ZOL_TEST_GETTER(PingGatewayResponse<1>, getTotalLoss, qint32);
ZOL_TEST_GETTER(PingGatewayResponse<0>, GetAvgDelay, qint32);
ZOL_TEST_GETTER(GetSystemMessage::SysMsg, GetMsgCmd, quint16);
ZOL_TEST_GETTER(SetSystemMessageAsRead, GetChannelType, quint16);

} // namespace

class MessageIdsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test joins a test to its rows by name: it runs the slot ending in _data first, then calls
    // the slot without that suffix once per row. Renaming one of them means renaming both.
    void receivedIds_data();
    void receivedIds();
    void idsAreDistinct();
    void idlessClasses_data();
    void idlessClasses();
    void requestIdsFollowTheirReplies_data();
    void requestIdsFollowTheirReplies();
    void typeKeys_data();
    void typeKeys();
};

void MessageIdsTest::receivedIds_data()
{
    QTest::addColumn<uint>("actual");
    QTest::addColumn<uint>("expected");
    QTest::addColumn<bool>("hasId");
#define ZOL_TEST_ID_ROW(Type, Id, FIELDS) \
    QTest::newRow(#Type) << uint(Type::kMessageId) << uint(Id) << Type::kHasMessageId;
    // The actual value comes from the class constant and the expected one from the catalogue
    // literal. The class name serves as the row name, so a failure points directly at the class.
    ZOL_TEST_RECEIVED_WITH_ID(ZOL_TEST_ID_ROW)
#undef ZOL_TEST_ID_ROW
}

void MessageIdsTest::receivedIds()
{
    QFETCH(uint, actual);
    QFETCH(uint, expected);
    QFETCH(bool, hasId);
    QVERIFY(hasId);
    // Compared as base-16 text so that a mismatch prints in the notation used by the catalogue,
    // for example 1040012 for CheckIn::Response.
    QCOMPARE(QString::number(actual, 16), QString::number(expected, 16));
}

void MessageIdsTest::idsAreDistinct()
{
    // The set drops duplicates while the counter does not, so two classes sharing an id leave the
    // set smaller than the count.
    std::set<unsigned int> ids;
    int classes = 0;
#define ZOL_TEST_COLLECT(Type, Id, FIELDS) \
    ids.insert(Type::kMessageId);          \
    ++classes;
    ZOL_TEST_RECEIVED_WITH_ID(ZOL_TEST_COLLECT)
#undef ZOL_TEST_COLLECT
    for (unsigned int id : {UserLogin::kMessageId, Logout::kMessageId, LoginComplete::kMessageId,
                            CollectClientStatisticLog::kMessageId, GetClassTimeStatistics::kMessageId,
                            GetSchoolInfo::kMessageId, GetUpgradeInfo::kMessageId, GetUserDataInfoNew::kMessageId,
                            GetUserLogonInfo::kMessageId, SetUserGeneralInfo::kMessageId,
                            SetUserPrivacyCfg::kMessageId, GetLatestSystemMessage::kMessageId,
                            SetSystemMessageAsRead::kMessageId, DeleteSystemMessage::kMessageId,
                            LoginDeviceList::kMessageId, ForceDeviceLogout::kMessageId,
                            GetDeviceTokenInfo::kMessageId, LogoffDeviceToken::kMessageId}) {
        // Request ids have the top bit set and the received ids in the catalogue do not, so the
        // two groups cannot collide. The insert below is therefore mainly a check of the requests
        // against each other.
        QVERIFY2(id & 0x80000000u, qPrintable(QString::number(id, 16)));
        ids.insert(id);
        ++classes;
    }
    QCOMPARE(int(ids.size()), classes);
    // 32 received classes and 18 requests. The fixed total catches an entry that was dropped from
    // either list, which the comparison above would accept; it has to be updated whenever a class
    // is added.
    QCOMPARE(classes, 32 + 18);
}

void MessageIdsTest::idlessClasses_data()
{
    QTest::addColumn<bool>("hasId");
    QTest::addColumn<uint>("id");
    QTest::addColumn<uint>("objectId");
// Reads the id in two ways, from the static constant and from messageId() on a default-constructed
// object, because code holding only an object depends on the second.
#define ZOL_TEST_IDLESS_ROW(Type, Id, FIELDS) \
    QTest::newRow(#Type) << Type::kHasMessageId << uint(Type::kMessageId) << Type().messageId();
    ZOL_TEST_RECEIVED_WITHOUT_ID(ZOL_TEST_IDLESS_ROW)
#undef ZOL_TEST_IDLESS_ROW
}

void MessageIdsTest::idlessClasses()
{
    QFETCH(bool, hasId);
    QFETCH(uint, id);
    QFETCH(uint, objectId);
    QVERIFY(!hasId);
    // Zero stands for no id here, so it has to go together with kHasMessageId being false.
    QCOMPARE(id, 0u);
    QCOMPARE(objectId, 0u);
}

void MessageIdsTest::requestIdsFollowTheirReplies_data()
{
    QTest::addColumn<uint>("request");
    QTest::addColumn<uint>("reply");
#define ZOL_TEST_PAIR(Type) \
    QTest::newRow(#Type) << uint(Type::kMessageId) << uint(Type::Response::kMessageId);
    // Lists the requests whose nested Response is in the catalogue. Logout, LoginComplete,
    // CollectClientStatisticLog, SetSystemMessageAsRead and LogoffDeviceToken have no reply there,
    // so they appear only in idsAreDistinct().
    ZOL_TEST_PAIR(UserLogin)
    ZOL_TEST_PAIR(GetClassTimeStatistics)
    ZOL_TEST_PAIR(GetSchoolInfo)
    ZOL_TEST_PAIR(GetUpgradeInfo)
    ZOL_TEST_PAIR(GetUserDataInfoNew)
    ZOL_TEST_PAIR(GetUserLogonInfo)
    ZOL_TEST_PAIR(SetUserGeneralInfo)
    ZOL_TEST_PAIR(SetUserPrivacyCfg)
    ZOL_TEST_PAIR(GetLatestSystemMessage)
    ZOL_TEST_PAIR(DeleteSystemMessage)
    ZOL_TEST_PAIR(LoginDeviceList)
    ZOL_TEST_PAIR(ForceDeviceLogout)
    ZOL_TEST_PAIR(GetDeviceTokenInfo)
#undef ZOL_TEST_PAIR
}

void MessageIdsTest::requestIdsFollowTheirReplies()
{
    QFETCH(uint, request);
    QFETCH(uint, reply);
    // A request id is its reply id with the top bit added: the GetSchoolInfo reply 0x04040006
    // belongs to the request 0x84040006.
    QCOMPARE(QString::number(request, 16), QString::number(reply | 0x80000000u, 16));
}

void MessageIdsTest::typeKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    using zol::serverproxy::typeKey;
    // Keys are compared as exact text, including the "class " prefix, the enclosing scope and the
    // template argument written as a bare digit. The two ping classes differ in that digit alone,
    // so losing it would give them the same key.
    QTest::newRow("ping 1") << QString::fromStdString(typeKey<PingGatewayResponse<1>>())
                            << "class PingGatewayResponse<1>";
    QTest::newRow("ping 0") << QString::fromStdString(typeKey<PingGatewayResponse<0>>())
                            << "class PingGatewayResponse<0>";
    QTest::newRow("disconnected") << QString::fromStdString(typeKey<ZL::AccessDisconnected>())
                                  << "class ZL::AccessDisconnected";
    QTest::newRow("nested reply") << QString::fromStdString(typeKey<GetSchoolInfo::Response>())
                                  << "class GetSchoolInfo::Response";
    QTest::newRow("push") << QString::fromStdString(typeKey<KickUserDeviceInform>())
                          << "class KickUserDeviceInform";
    // The name a message gives itself in log lines is the same text.
    QTest::newRow("ping 0 name") << "class " + QString::fromLatin1(PingGatewayResponse<0>().messageName())
                                 << "class PingGatewayResponse<0>";
    QTest::newRow("nested name") << "class " + QString::fromLatin1(ClassroomStatus::Inform().messageName())
                                 << "class ClassroomStatus::Inform";
}

void MessageIdsTest::typeKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(key, expected);
}

QTEST_GUILESS_MAIN(MessageIdsTest)
#include "tst_message_ids.moc"
