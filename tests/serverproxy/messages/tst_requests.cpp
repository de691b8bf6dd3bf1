/*
 * Checks requests built through their constructors against three expectations: the message name,
 * the field map and the serialized bytes. Each data row carries a factory plus those expected
 * values, and a single test function builds the request and compares them in turn. The expected
 * bytes are written field by field with the wire writer, so a row spells out the order and type of
 * every field. Requests that hold nested records get them by decoding encoded values. A separate
 * test covers a content buffer that is null.
 */
#include <QtTest>

#include "ServerProxy/Messages.h"

namespace {

using RequestFactory = std::function<std::shared_ptr<IRequest>()>;

// The fold over the comma operator runs left to right, so the argument order is the byte order.
// The static type of each argument decides how it is written, which is why the rows cast:
// encode(quint16(6), quint8(5)) writes a 16-bit value and then an 8-bit one. With no arguments the
// writer is taken unused.
template <class... Values>
QByteArray encode(const Values&... values)
{
    zol::wire::Writer w;
    (zol::wire::write(w, values), ...);
    return w.take();
}

// The values must match the record's fields in order and in type, since nothing but the byte
// stream links the two.
template <class Record, class... Values>
Record record(const Values&... values)
{
    // Fill a record from its wire form, which follows its field order.
    Record r;
    const QByteArray bytes = encode(values...);
    zol::wire::Reader reader(bytes);
    const bool ok = zol::wire::read(reader, r);
    // A missing value makes the read fail and a surplus one leaves bytes behind, so both mistakes
    // in a row stop here when assertions are on.
    Q_ASSERT(ok && reader.atEnd());
    return r;
}

// Arguments are taken and captured by value because the factory runs later, after the function
// that built the rows has returned. An array argument decays to a pointer on the way, so its
// storage has to outlive the rows as well.
template <class T, class... Args>
RequestFactory make(Args... args)
{
    return [=] { return std::shared_ptr<IRequest>(std::make_shared<T>(args...)); };
}

// Five characters that take nine bytes in UTF-8: two for each accented letter, three for the check
// mark and one each for the plain letter and the space. A length counted in characters instead of
// bytes would show up in the comparison.
const std::string kUtf8 = QStringLiteral("\u00e9t\u00e9 \u2713").toStdString();

} // namespace

// Lets the factory be stored in a test data column and fetched again. The macro specializes a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(RequestFactory)

class RequestsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this with the slot of the same name without the suffix, and runs that slot
    // once per row added here.
    void constructedRequests_data();
    void constructedRequests();
    void statisticLogWithoutData();
};

void RequestsTest::constructedRequests_data()
{
    // Every row must stream its values in this column order and with these types; Qt Test checks
    // the types while the program runs, not when it is compiled.
    QTest::addColumn<RequestFactory>("request");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QByteArray>("bytes");

    // The six requests that use this have no fields, so both the map and the bytes are expected to
    // be empty.
    const QVariantMap none;
    QTest::newRow("LoginComplete") << make<LoginComplete>() << "LoginComplete" << none << QByteArray();
    QTest::newRow("Logout") << make<Logout>() << "Logout" << none << QByteArray();
    QTest::newRow("GetUpgradeInfo") << make<GetUpgradeInfo>() << "GetUpgradeInfo" << none << QByteArray();
    QTest::newRow("GetUserDataInfoNew") << make<GetUserDataInfoNew>() << "GetUserDataInfoNew" << none
                                        << QByteArray();
    QTest::newRow("GetUserLogonInfo") << make<GetUserLogonInfo>() << "GetUserLogonInfo" << none << QByteArray();
    QTest::newRow("LoginDeviceList") << make<LoginDeviceList>() << "LoginDeviceList" << none << QByteArray();

    // Enum arguments come back as plain numbers in the field map and go out as one byte each:
    // AccountTelephone as 2, RepetitionForce as 1, and the cast 7 unchanged.
    QTest::newRow("UserLogin")
        << make<UserLogin>(UserLogin::AccountTelephone, std::string("00852-5551234"), UserLogin::PasswordType(7),
                           std::string("pa55"), UserLogin::RepetitionForce)
        << "UserLogin"
        << QVariantMap{{"accountType", 2}, {"account", "00852-5551234"}, {"passwordType", 7},
                       {"password", "pa55"}, {"repetition", 1}}
        << encode(quint8(2), std::string("00852-5551234"), quint8(7), std::string("pa55"), quint8(1));

    // Crash-file form: bytes with a zero inside are copied whole.
    static const char archive[] = {'P', 'K', '\0', '\x03', '\xff'};
    // The explicit count of 5 is what carries the bytes past the zero; measuring the buffer as a C
    // string would stop after two. The factory keeps only a pointer to the array, which is why the
    // array is static.
    QTest::newRow("CollectClientStatisticLog")
        << make<CollectClientStatisticLog>(quint8(0), std::string("zipfile"), std::string("dmp"), kUtf8, quint8(0),
                                           quint8(1), quint8(0), 5u, archive)
        << "CollectClientStatisticLog"
        << QVariantMap{{"logType", 0},   {"name", "zipfile"}, {"extension", "dmp"},
                       {"description", QString::fromStdString(kUtf8)},
                       {"flag1", 0},     {"flag2", 1},        {"flag3", 0},
                       {"content", QByteArray(archive, 5)}}
        << encode(quint8(0), std::string("zipfile"), std::string("dmp"), kUtf8, quint8(0), quint8(1), quint8(0),
                  QByteArray(archive, 5));

    // The middle id has eight different bytes, so a truncated or reordered value cannot pass, and
    // the distinct outer ids reveal swapped arguments.
    QTest::newRow("GetClassTimeStatistics")
        << make<GetClassTimeStatistics>(quint64(11), quint64(0x0102030405060708ull), quint64(33))
        << "GetClassTimeStatistics"
        << QVariantMap{{"id1", quint64(11)}, {"id2", quint64(0x0102030405060708ull)}, {"id3", quint64(33)}}
        << encode(quint64(11), quint64(0x0102030405060708ull), quint64(33));

    // The id is larger than 32 bits can hold; cut down to 32 bits it would become 410065409.
    QTest::newRow("GetSchoolInfo") << make<GetSchoolInfo>(quint64(9000000001ull)) << "GetSchoolInfo"
                                   << QVariantMap{{"sid", quint64(9000000001ull)}} << encode(quint64(9000000001ull));

    // The four texts all differ, so exchanging any two constructor arguments changes both the map
    // and the bytes.
    QTest::newRow("SetUserGeneralInfo")
        << make<SetUserGeneralInfo>(quint64(5), std::string("first"), quint8(3), std::string("fourth"), kUtf8,
                                    std::string("second"))
        << "SetUserGeneralInfo"
        << QVariantMap{{"uid", quint64(5)},       {"text1", "first"},
                       {"flag", 3},               {"text2", "fourth"},
                       {"text3", QString::fromStdString(kUtf8)}, {"text4", "second"}}
        << encode(quint64(5), std::string("first"), quint8(3), std::string("fourth"), kUtf8, std::string("second"));

    // Narrowing 0x400 to one byte would give 0, so the row proves that the flag keeps its width.
    QTest::newRow("SetUserPrivacyCfg") << make<SetUserPrivacyCfg>(quint64(0x400), quint8(1)) << "SetUserPrivacyCfg"
                                       << QVariantMap{{"flag", quint64(0x400)}, {"value", 1}}
                                       << encode(quint64(0x400), quint8(1));

    const std::vector<GetLatestSystemMessage::ChannelRequest> channels{
        record<GetLatestSystemMessage::ChannelRequest>(quint16(1), quint8(100)),
        record<GetLatestSystemMessage::ChannelRequest>(quint16(6), quint8(5))};
    // A vector is written as a quint32 count followed by its records back to back: 2, then 1 and
    // 100, then 6 and 5.
    QTest::newRow("GetLatestSystemMessage")
        << make<GetLatestSystemMessage>(quint64(77), channels) << "GetLatestSystemMessage"
        << QVariantMap{{"uid", quint64(77)},
                       {"channels", QVariantList{QVariantMap{{"channelType", 1}, {"count", 100}},
                                                 QVariantMap{{"channelType", 6}, {"count", 5}}}}}
        << encode(quint64(77), quint32(2), quint16(1), quint8(100), quint16(6), quint8(5));

    // The second id is 2 to the power of 32, which would turn into 0 if ids were cut to 32 bits.
    QTest::newRow("SetSystemMessageAsRead")
        << make<SetSystemMessageAsRead>(quint64(77), quint16(7), std::vector<quint64>{3, 0x100000000ull})
        << "SetSystemMessageAsRead"
        << QVariantMap{{"uid", quint64(77)},
                       {"channelType", 7},
                       {"msgIds", QVariantList{quint64(3), quint64(0x100000000ull)}}}
        << encode(quint64(77), quint16(7), quint32(2), quint64(3), quint64(0x100000000ull));
    // An empty vector still writes its count of zero, and the map keeps the key with an empty
    // list.
    QTest::newRow("SetSystemMessageAsRead, no ids")
        << make<SetSystemMessageAsRead>(quint64(77), quint16(1), std::vector<quint64>{}) << "SetSystemMessageAsRead"
        << QVariantMap{{"uid", quint64(77)}, {"channelType", 1}, {"msgIds", QVariantList{}}}
        << encode(quint64(77), quint16(1), quint32(0));

    const std::vector<DeleteSystemMessage::ChannelRequest> deletions{
        record<DeleteSystemMessage::ChannelRequest>(quint16(6), quint64(99))};
    // The record here pairs the 16-bit channel type with a 64-bit message id, unlike the 8-bit
    // count used when asking for the latest messages.
    QTest::newRow("DeleteSystemMessage")
        << make<DeleteSystemMessage>(quint64(77), deletions) << "DeleteSystemMessage"
        << QVariantMap{{"uid", quint64(77)},
                       {"channels", QVariantList{QVariantMap{{"channelType", 6}, {"msgId", quint64(99)}}}}}
        << encode(quint64(77), quint32(1), quint16(6), quint64(99));

    // The client type goes out as the sender passes it (already reversed).
    QTest::newRow("ForceDeviceLogout")
        << make<ForceDeviceLogout>(quint32(0x02000000u), std::string("5.2.9"), std::string("uuid-1"), quint8(4),
                                   quint32(0x0A000001u))
        << "ForceDeviceLogout"
        << QVariantMap{{"clientType", quint32(0x02000000u)}, {"cVer", "5.2.9"}, {"cFlag", "uuid-1"},
                       {"osFlag", 4}, {"cIP", quint32(0x0A000001u)}}
        << encode(quint32(0x02000000u), std::string("5.2.9"), std::string("uuid-1"), quint8(4),
                  quint32(0x0A000001u));

    // Zero options are not left out: both appear in the map and on the wire.
    QTest::newRow("GetDeviceTokenInfo") << make<GetDeviceTokenInfo>(quint64(77), quint8(0), quint8(0))
                                        << "GetDeviceTokenInfo"
                                        << QVariantMap{{"uid", quint64(77)}, {"option1", 0}, {"option2", 0}}
                                        << encode(quint64(77), quint8(0), quint8(0));

    const std::vector<LogoffDeviceToken::Token> tokens{
        record<LogoffDeviceToken::Token>(quint16(2), std::string("tok-xyz"))};
    QTest::newRow("LogoffDeviceToken")
        << make<LogoffDeviceToken>(tokens) << "LogoffDeviceToken"
        << QVariantMap{{"tokens", QVariantList{QVariantMap{{"tokenType", 2}, {"token", "tok-xyz"}}}}}
        << encode(quint32(1), quint16(2), std::string("tok-xyz"));
}

// Runs once per row. A failed comparison returns at once, so a wrong name hides any field or byte
// mismatch of the same row.
void RequestsTest::constructedRequests()
{
    QFETCH(RequestFactory, request);
    QFETCH(QString, name);
    QFETCH(QVariantMap, fields);
    QFETCH(QByteArray, bytes);

    const std::shared_ptr<IRequest> r = request();
    QCOMPARE(QString::fromLatin1(r->messageName()), name);
    QCOMPARE(r->fields(), fields);
    // Comparing hex text makes a failure print readable bytes.
    QCOMPARE(r->Serialize().toHex(), bytes.toHex());
}

void RequestsTest::statisticLogWithoutData()
{
    // A null buffer with a count copies nothing rather than reading from null.
    const CollectClientStatisticLog log(quint8(0), "CoreEngine", "", "os", quint8(1), quint8(0), quint8(0), 64u,
                                        nullptr);
    QVERIFY(log.GetContent().isEmpty());
    // Content is the last field, so an empty one ends the message with its four-byte zero length.
    // The first flag is 1 on purpose: without that length the tail would be the final letter of
    // the description and the flags 1, 0, 0, which does not match.
    QCOMPARE(log.Serialize().right(4), QByteArray(4, '\0'));
}

QTEST_GUILESS_MAIN(RequestsTest)
#include "tst_requests.moc"
