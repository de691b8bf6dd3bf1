/*
 * Checks how messages turn into bytes and back, and what happens when those bytes are cut short or
 * carry impossible lengths. Most tests take a MessageCase row, build a filled message, serialize
 * it and feed the bytes to onRecv() of a fresh object of the same class. Decoding must report bad
 * input by returning false. Two narrower tests cover the gateway address that outlives its message
 * and the masking of secrets in Dump().
 */
#include <QtTest>

#include "MessageCatalogue.h"

namespace {

// Shared by two tests, so both cover every catalogue class, including the ones without an id.
void addMessageRows()
{
    QTest::addColumn<MessageCase>("message");
#define ZOL_TEST_CASE_ROW(Type, Id, FIELDS) QTest::newRow(#Type) << ZOL_TEST_MESSAGE_CASE(Type, Id, FIELDS);
    ZOL_TEST_RECEIVED_WITH_ID(ZOL_TEST_CASE_ROW)
    ZOL_TEST_RECEIVED_WITHOUT_ID(ZOL_TEST_CASE_ROW)
#undef ZOL_TEST_CASE_ROW
}

// Bytes of a message body written field by field, response code first.
template <class... Values>
QByteArray encode(const Values&... values)
{
    // The fold below writes the arguments from left to right, and the type of each argument
    // decides how many bytes it takes. That is why callers spell out quint16(1) or quint64(2)
    // instead of passing plain literals.
    zol::wire::Writer w;
    (zol::wire::write(w, values), ...);
    return w.take();
}

} // namespace

class MessageWireTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data() { addMessageRows(); }
    void roundTrip();
    void everyTruncationFails_data() { addMessageRows(); }
    void everyTruncationFails();
    void hugeCountsFail_data();
    void hugeCountsFail();
    void gatewayReplyKeepsTheAddress();
    void dumpHidesSecrets_data();
    void dumpHidesSecrets();
};

void MessageWireTest::roundTrip()
{
    QFETCH(MessageCase, message);
    const std::shared_ptr<MessageProcessor> sent = message.filled();
    const QVariantMap defaults = message.fresh()->fields();

    // Every field holds a value of its own, so that a field the encoder or
    // the decoder skips or swaps shows up below.
    const QVariantMap filled = sent->fields();
    // With an empty map the loop below would check nothing and the test would pass without proving
    // anything.
    QVERIFY(!filled.isEmpty());
    QCOMPARE(filled.keys(), defaults.keys());
    for (auto it = filled.cbegin(); it != filled.cend(); ++it)
        QVERIFY2(it.value() != defaults.value(it.key()), qPrintable(it.key()));

    const std::shared_ptr<MessageProcessor> received = message.fresh();
    QVERIFY(received->onRecv(sent->Serialize()));
    QCOMPARE(received->GetResponseCode(), sent->GetResponseCode());
    QCOMPARE(received->fields(), filled);
    // Comparing the bytes as well catches a difference that does not appear in the fields() map.
    QCOMPARE(received->Serialize(), sent->Serialize());
}

void MessageWireTest::everyTruncationFails()
{
    QFETCH(MessageCase, message);
    const QByteArray bytes = message.filled()->Serialize();
    // Covers every proper prefix, from no bytes up to one byte short of the whole, so a decoder
    // cannot accept a message whose last field is incomplete.
    for (int length = 0; length < bytes.size(); ++length)
        QVERIFY2(!message.fresh()->onRecv(bytes.left(length)), qPrintable(QString::number(length)));
}

void MessageWireTest::hugeCountsFail_data()
{
    QTest::addColumn<MessageCase>("message");
    QTest::addColumn<QByteArray>("bytes");
    const quint32 code = 0;
    // Keeps eight real bytes behind the count, so the decoder has to compare the count with what
    // is left and cannot fail merely because the input has ended.
    const QByteArray tail("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

    QTest::newRow("list of records")
        << ZOL_TEST_MESSAGE_CASE(AccessAdressList::Response, 0, ZOL_FIELDS_AccessAdressList_Response)
        << encode(code, quint32(0xFFFFFFFFu)) + tail;
    // As a signed 32-bit integer this count is negative, so a test that only asks whether it
    // exceeds the remaining size would let it through.
    QTest::newRow("list with a negative int count")
        << ZOL_TEST_MESSAGE_CASE(LoginDeviceList::Response, 0, ZOL_FIELDS_LoginDeviceList_Response)
        << encode(code, quint32(0x80000000u)) + tail;
    QTest::newRow("text length")
        << ZOL_TEST_MESSAGE_CASE(CDNAddress::Response, 0, ZOL_FIELDS_CDNAddress_Response)
        << encode(code, quint32(0xFFFFFFFFu)) + tail;
    // The values before the last one are small and plausible, so decoding gets as far as the
    // oversized length. Their order and widths have to follow the field lists; a new field would
    // shift them and the row would no longer reach that length.
    QTest::newRow("bytes length inside a record inside a list")
        << ZOL_TEST_MESSAGE_CASE(GetLatestSystemMessage::Response, 0, ZOL_FIELDS_GetLatestSystemMessage_Response)
        << encode(code, quint16(0), quint16(1), quint32(1), quint16(6), quint64(1), quint64(2), quint16(0),
                  quint8(0), quint32(3), quint32(0xFFFFFFFFu))
               + tail;
    // 24 bytes of ordinary fields (8 + 8 + 4 + 4) come before the count.
    QTest::newRow("list after other fields")
        << ZOL_TEST_MESSAGE_CASE(GetClassTimeStatistics::Response, 0, ZOL_FIELDS_GetClassTimeStatistics_Response)
        << encode(code, quint64(1), quint64(2), quint32(3), quint32(4), quint32(0xFFFFFFF0u)) + tail;
}

void MessageWireTest::hugeCountsFail()
{
    QFETCH(MessageCase, message);
    QFETCH(QByteArray, bytes);
    QVERIFY(!message.fresh()->onRecv(bytes));
}

void MessageWireTest::gatewayReplyKeepsTheAddress()
{
    // A successful onRecv() copies the address into the static s_address, which belongs to the
    // class and so is still readable without the message. 0x0A01020A reads as 10.1.2.10.
    LBGateway::Response reply;
    reply.gatewayAddress = IPAddress(0x0A01020Au);
    const QByteArray bytes = reply.Serialize();

    LBGateway::Response received;
    QVERIFY(received.onRecv(bytes));
    QCOMPARE(LBGateway::Response::s_address.toString(), std::string("10.1.2.10"));
    QCOMPARE(LBGateway::Response::s_address.toUInt(), 0x0A01020Au);

    // Bytes that do not decode leave the last address in place.
    LBGateway::Response broken;
    QVERIFY(!broken.onRecv(bytes.left(bytes.size() - 1)));
    QCOMPARE(IPAddress(LBGateway::Response::s_address), IPAddress(0x0A01020Au));
}

void MessageWireTest::dumpHidesSecrets_data()
{
    QTest::addColumn<MessageCase>("message");
    // The second factory is left empty because dumpHidesSecrets() calls only filled(); calling an
    // empty std::function would throw.
    QTest::newRow("login reply") << MessageCase{[] {
        auto m = std::make_shared<UserLogin::Response>();
        m->appSecret = "s3cr3t-value";
        m->region = 4242;
        return std::shared_ptr<MessageProcessor>(m);
    }, {}};
    QTest::newRow("login info reply") << MessageCase{[] {
        auto m = std::make_shared<GetUserLogonInfo::Response>();
        m->appSecret = "s3cr3t-value";
        m->region = 4242;
        return std::shared_ptr<MessageProcessor>(m);
    }, {}};
}

void MessageWireTest::dumpHidesSecrets()
{
    QFETCH(MessageCase, message);
    const QString dump = QString::fromStdString(message.filled()->Dump());
    // Searches for just the start of the value, so a dump that shortens the secret instead of
    // masking it fails too.
    QVERIFY2(!dump.contains(QLatin1String("s3cr3t")), qPrintable(dump));
    QVERIFY2(dump.contains(QLatin1String("\"appSecret\":\"***\"")), qPrintable(dump));
    // An ordinary field must still be readable, which rules out a dump that hides everything.
    QVERIFY2(dump.contains(QLatin1String("4242")), qPrintable(dump));
}

QTEST_GUILESS_MAIN(MessageWireTest)
#include "tst_message_wire.moc"
