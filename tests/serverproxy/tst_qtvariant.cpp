/*
 * Checks the conversion between QVariant and ConfigValue with two table-driven tests. The rows of
 * roundTrip pair a ConfigValue with the exact QVariant it has to become, and the result is then
 * converted back. The rows of otherVariantTypes go one way, from QVariant, because several variant
 * types end in the same kind of ConfigValue and their own type cannot be restored. A toString
 * specialisation lets a failed comparison print both values.
 */
#include <QDate>
#include <QJsonValue>
#include <QPoint>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <limits>

#include "ServerProxyQt/QtVariant.h"

using zol::serverproxy::ConfigValue;
using zol::serverproxy::qt::fromQVariant;
using zol::serverproxy::qt::toQVariant;

// Needed because the tables below have ConfigValue columns, and Qt Test stores and fetches column
// data by metatype.
Q_DECLARE_METATYPE(ConfigValue)

namespace QTest {
// Readable values in failure messages.
template <>
char* toString(const ConfigValue& value)
{
    // The last branch takes what the others leave, the bool and the integers, so a bool is printed
    // as a number too.
    const QString text = std::visit(
        [](const auto& v) -> QString {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>)
                return QStringLiteral("none");
            else if constexpr (std::is_same_v<V, std::string>)
                return QStringLiteral("string \"%1\"").arg(QString::fromStdString(v));
            else if constexpr (std::is_same_v<V, std::vector<std::string>>)
                return QStringLiteral("list of %1").arg(v.size());
            else
                return QStringLiteral("number %1").arg(v);
        },
        value);
    // Qt Test releases the returned text with delete[], which matches the new[] inside qstrdup.
    return qstrdup(text.toUtf8().constData());
}
} // namespace QTest

class TestQtVariant : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void otherVariantTypes_data();
    void otherVariantTypes();
};

void TestQtVariant::roundTrip_data()
{
    QTest::addColumn<ConfigValue>("value");
    QTest::addColumn<QVariant>("variant");
    using Strings = std::vector<std::string>;
    QTest::newRow("no value") << ConfigValue() << QVariant();
    QTest::newRow("true") << ConfigValue(true) << QVariant(true);
    QTest::newRow("false") << ConfigValue(false) << QVariant(false);
    QTest::newRow("qint64 min") << ConfigValue(std::numeric_limits<qint64>::min())
                                << QVariant(qlonglong(std::numeric_limits<qint64>::min()));
    QTest::newRow("qint64 -1") << ConfigValue(qint64(-1)) << QVariant(qlonglong(-1));
    // The largest value is 18446744073709551615. Passed through a signed 64-bit integer it would
    // come back as -1, and through a double it would be rounded.
    QTest::newRow("quint64 max") << ConfigValue(std::numeric_limits<quint64>::max())
                                 << QVariant(qulonglong(std::numeric_limits<quint64>::max()));
    QTest::newRow("quint64 0") << ConfigValue(quint64(0)) << QVariant(qulonglong(0));
    // Empty text has to stay a string and must not turn into the "no value" row above.
    QTest::newRow("empty text") << ConfigValue(std::string()) << QVariant(QString(""));
    // Six UTF-8 bytes stand for four characters, so a Latin-1 conversion in either direction would
    // show.
    QTest::newRow("utf-8 text") << ConfigValue(std::string("gr\xc3\xbc\xc3\x9f")) << QVariant(QStringLiteral("gr\u00fc\u00df"));
    QTest::newRow("empty list") << ConfigValue(Strings{}) << QVariant(QStringList{});
    QTest::newRow("list") << ConfigValue(Strings{"a", "", "\xc3\xa9"}) << QVariant(QStringList{"a", "", QStringLiteral("\u00e9")});
}

void TestQtVariant::roundTrip()
{
    QFETCH(ConfigValue, value);
    QFETCH(QVariant, variant);
    const QVariant converted = toQVariant(value);
    // Validity and type are compared first because QVariant's own comparison may convert numbers,
    // and a value of the wrong integer type could then pass as equal.
    QCOMPARE(converted.isValid(), variant.isValid());
    QCOMPARE(converted.userType(), variant.userType());
    QCOMPARE(converted, variant);
    QCOMPARE(fromQVariant(converted), value);
}

void TestQtVariant::otherVariantTypes_data()
{
    QTest::addColumn<QVariant>("variant");
    QTest::addColumn<ConfigValue>("expected");
    using Strings = std::vector<std::string>;
    QTest::newRow("int") << QVariant(-7) << ConfigValue(qint64(-7));
    QTest::newRow("uint") << QVariant(7u) << ConfigValue(quint64(7));
    QTest::newRow("short") << QVariant::fromValue<short>(-3) << ConfigValue(qint64(-3));
    // An unsigned char is expected as the number 200, not as a character.
    QTest::newRow("uchar") << QVariant::fromValue<uchar>(200) << ConfigValue(quint64(200));
    QTest::newRow("whole double") << QVariant(3.0) << ConfigValue(qint64(3));
    QTest::newRow("negative whole double") << QVariant(-2.0) << ConfigValue(qint64(-2));
    // 1e19 lies above the qint64 maximum of about 9.22e18 and below the quint64 maximum of about
    // 1.84e19, so the unsigned type is the one that holds it.
    QTest::newRow("double above qint64") << QVariant(1e19) << ConfigValue(quint64(10000000000000000000ull));
    // A double that is no whole number, or that fits neither integer type, is expected as its
    // text.
    QTest::newRow("fraction") << QVariant(2.5) << ConfigValue(std::string("2.5"));
    QTest::newRow("double above quint64") << QVariant(1e30) << ConfigValue(std::string("1e+30"));
    QTest::newRow("nan") << QVariant(std::nan("")) << ConfigValue(std::string("nan"));
    QTest::newRow("float") << QVariant(1.5f) << ConfigValue(std::string("1.5"));
    QTest::newRow("null text") << QVariant(QString()) << ConfigValue(std::string());
    // The explicit length 3 keeps the byte after the NUL; without it both constructors would stop
    // at "a".
    QTest::newRow("bytes with a nul") << QVariant(QByteArray("a\0b", 3)) << ConfigValue(std::string("a\0b", 3));
    QTest::newRow("variant list") << QVariant(QVariantList{1, QStringLiteral("x"), true}) << ConfigValue(Strings{"1", "x", "true"});
    // QVariantMap is sorted by key, so the order of the JSON members is fixed and can be compared
    // as text.
    QTest::newRow("map as json") << QVariant(QVariantMap{{"k", 1}, {"s", "v"}}) << ConfigValue(std::string(R"({"k":1,"s":"v"})"));
    QTest::newRow("json number") << QVariant(QJsonValue(5)) << ConfigValue(qint64(5));
    QTest::newRow("json text") << QVariant(QJsonValue(QStringLiteral("t"))) << ConfigValue(std::string("t"));
    QTest::newRow("date") << QVariant(QDate(2024, 1, 2)) << ConfigValue(std::string("2024-01-02"));
    QTest::newRow("url") << QVariant(QUrl(QStringLiteral("http://127.0.0.1/a"))) << ConfigValue(std::string("http://127.0.0.1/a"));
    // A valid variant that cannot be turned into text gives the same result as an invalid one.
    QTest::newRow("no text form") << QVariant(QPoint(1, 2)) << ConfigValue();
}

void TestQtVariant::otherVariantTypes()
{
    QFETCH(QVariant, variant);
    QFETCH(ConfigValue, expected);
    QCOMPARE(fromQVariant(variant), expected);
}

QTEST_GUILESS_MAIN(TestQtVariant)
#include "tst_qtvariant.moc"
