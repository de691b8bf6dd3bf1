/*
 * Checks that BinaryReader reads back what BinaryWriter wrote, and that truncated input or false
 * lengths end in a failed reader instead of a read past the buffer. payload builds a well-formed
 * message with the writer; shortened copies and patched lengths give the damaged variants, which
 * the table of systemMessagePayload pairs with the values expected from one fixed series of reads.
 * The other tests pin the byte order and the failure rules: a failed read returns zero or an empty
 * value, leaves the position alone and makes later reads fail too.
 */
#include <QtTest>

#include <limits>
#include <string>

#include "BinaryReader.h"
#include "BinaryWriter.h"

using ZolEngine::BinaryReader;
using ZolEngine::BinaryWriter;

namespace {

// A system-message payload: tag, appendix length, appendix bytes, text.
QByteArray payload(quint32 tag, const QByteArray& appendix, const std::string& text)
{
    // The appendix length counts the appendix bytes alone. With a 16-byte appendix the tag is at
    // offset 0, its length at 4, the appendix at 8 and the text's own length at 24; the rows that
    // patch lengths rely on these offsets.
    BinaryWriter w;
    w.writeUInt32(tag);
    w.writeUInt32(quint32(appendix.size()));
    w.writeBytes(appendix);
    w.writeString(text);
    return w.data();
}

QByteArray cut(const QByteArray& bytes, int drop) { return bytes.left(bytes.size() - drop); }

// Overwrites four bytes in its own copy of the array, so the caller's message stays intact for the
// other rows. The size does not change, and offset + 4 must lie within it.
QByteArray withLengthAt(QByteArray bytes, int offset, quint32 length)
{
    qToLittleEndian<quint32>(length, bytes.data() + offset);
    return bytes;
}

} // namespace

class BinaryReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void writerBytesAreLittleEndian()
    {
        BinaryWriter w;
        // In little-endian order the first four values give bytes that count from 01 to 0f, so a
        // swapped or missing byte shows at once. The -2 follows as fe ff ff ff, and the string as
        // a four-byte length of 2 without a terminator.
        w.writeUInt8(0x01);
        w.writeUInt16(0x0302);
        w.writeUInt32(0x07060504);
        w.writeUInt64(0x0F0E0D0C0B0A0908ull);
        w.writeInt32(-2);
        QVERIFY(w.writeString("ab"));
        QCOMPARE(w.data().toHex(' '),
                 QByteArray("01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f fe ff ff ff 02 00 00 00 61 62"));

        BinaryReader r(w.data());
        QCOMPARE(r.readUInt8(), quint8(0x01));
        QCOMPARE(r.readUInt16(), quint16(0x0302));
        QCOMPARE(r.readUInt32(), quint32(0x07060504));
        QCOMPARE(r.readUInt64(), quint64(0x0F0E0D0C0B0A0908ull));
        QCOMPARE(r.readInt32(), qint32(-2));
        QCOMPARE(r.readString(), std::string("ab"));
        QVERIFY(r.ok());
        QVERIFY(r.atEnd());
    }

    // The reads of a system-message conversion, in their order.
    void systemMessagePayload_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint32>("tag");
        QTest::addColumn<QByteArray>("appendix");
        QTest::addColumn<QString>("text");

        const QByteArray json = "{\"CreateTime\":1}";
        const QByteArray full = payload(3, json, "hello");
        // Tag and appendix length take 8 bytes and json 16, so the text length starts at 24 and
        // the whole message has 33 bytes.
        const int textLengthAt = 8 + json.size();

        QTest::newRow("complete") << full << true << 3u << json << "hello";
        QTest::newRow("no appendix, empty text") << payload(17, {}, "") << true << 17u << QByteArray() << "";
        QTest::newRow("utf-8 text") << payload(21, "{}", "\xe4\xbd\xa0\xe5\xa5\xbd") << true << 21u
                                    << QByteArray("{}") << QString::fromUtf8("\xe4\xbd\xa0\xe5\xa5\xbd");
        QTest::newRow("trailing bytes ignored") << full + "xyz" << true << 3u << json << "hello";

        QTest::newRow("empty") << QByteArray() << false << 0u << QByteArray() << "";
        QTest::newRow("cut inside the tag") << full.left(3) << false << 0u << QByteArray() << "";
        QTest::newRow("cut after the tag") << full.left(4) << false << 3u << QByteArray() << "";
        // The length says 16 but two bytes are left: the appendix comes back empty, not shortened.
        QTest::newRow("cut inside the appendix") << full.left(10) << false << 3u << QByteArray() << "";
        QTest::newRow("cut before the text") << full.left(textLengthAt) << false << 3u << json << "";
        QTest::newRow("cut inside the text") << cut(full, 1) << false << 3u << json << "";

        // After the first 8 bytes 25 remain: 16 of json, 4 of text length and 5 of text. 26 is the
        // smallest length that has to fail.
        QTest::newRow("appendix length one too many") << withLengthAt(full, 4, quint32(json.size() + 4 + 5 + 1))
                                                      << false << 3u << QByteArray() << "";
        // As a signed 32-bit number this is negative, and the next row's length is -1, so a signed
        // comparison with the remaining bytes would let both through.
        QTest::newRow("appendix length 2^31") << withLengthAt(full, 4, 0x80000000u) << false << 3u << QByteArray() << "";
        QTest::newRow("appendix length 2^32-1") << withLengthAt(full, 4, 0xFFFFFFFFu) << false << 3u << QByteArray()
                                                << "";
        QTest::newRow("text length one too many") << withLengthAt(full, textLengthAt, 6) << false << 3u << json << "";
        QTest::newRow("text length 2^32-1") << withLengthAt(full, textLengthAt, 0xFFFFFFFFu) << false << 3u << json
                                            << "";
    }

    void systemMessagePayload()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(quint32, tag);
        QFETCH(QByteArray, appendix);
        QFETCH(QString, text);

        BinaryReader r(bytes);
        const quint32 readTag = r.readUInt32();
        // If the input ends before the length, this is 0 and readBytes is skipped; readString then
        // meets the failed reader. One ok() check after the last read therefore covers the whole
        // series.
        const quint32 length = r.readUInt32();
        QByteArray readAppendix;
        if (length > 0)
            readAppendix = r.readBytes(length);
        const QString readText = QString::fromStdString(r.readString());

        QCOMPARE(r.ok(), ok);
        QCOMPARE(readTag, tag);
        QCOMPARE(readAppendix, appendix);
        QCOMPARE(readText, text);
        QVERIFY(r.position() <= std::size_t(bytes.size()));
    }

    void failedReadConsumesNothingAndSticks()
    {
        BinaryWriter w;
        w.writeUInt16(7);
        BinaryReader r(w.data());
        QCOMPARE(r.readUInt32(), 0u);
        QVERIFY(!r.ok());
        QCOMPARE(r.position(), std::size_t(0));
        // The two bytes are there, but a failed reader answers nothing more.
        QCOMPARE(r.readUInt16(), quint16(0));
        // Zero bytes would fit any buffer, so ok() still being false afterwards shows that such a
        // read does not reset the failure.
        QCOMPARE(r.readBytes(0), QByteArray());
        QVERIFY(!r.ok());
    }

    void hugeByteCountOnTinyBuffer()
    {
        const char bytes[4] = {1, 2, 3, 4};
        BinaryReader r(bytes, sizeof bytes);
        // The count has to be compared with the remaining bytes, not added to the position: from
        // position 1 on, such a sum would wrap around to a small number.
        QCOMPARE(r.readBytes(std::numeric_limits<std::size_t>::max()), QByteArray());
        QVERIFY(!r.ok());
        QCOMPARE(r.remaining(), std::size_t(4));
    }

    void nullBufferReadsNothing()
    {
        // The claimed size of 16 must not count for a null pointer, or readUInt8 would dereference
        // it.
        BinaryReader r(nullptr, 16);
        QCOMPARE(r.remaining(), std::size_t(0));
        QCOMPARE(r.readUInt8(), quint8(0));
        QVERIFY(!r.ok());
    }
};

// The .moc include has to follow because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(BinaryReaderTest)
#include "tst_binary_reader.moc"
