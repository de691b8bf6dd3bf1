/*
 * Checks that version texts turn into four numbers and that those numbers are ordered correctly.
 * Parsing is tested through the normalised text, the single parts and the null state. Ordering is
 * tested through compare(), the named methods and the operators, which must all agree on each
 * pair. The last test reads the version from the application object, which it sets itself.
 */
#include <QtTest>

#include "ZolVersionNumber.h"

class ZolVersionNumberTest : public QObject
{
    Q_OBJECT

private slots:
    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("full");
        QTest::newRow("four parts") << "1.2.3.4" << "1.2.3.4";
        QTest::newRow("two parts") << "2.0" << "2.0.0.0";
        QTest::newRow("leading v") << "v3.1.0.7" << "3.1.0.7";
        QTest::newRow("spaces") << " 3.4.5.6 " << "3.4.5.6";
        // Parts beyond the fourth are dropped, and missing ones count as zero, so the result has
        // four parts for each input.
        QTest::newRow("fifth part ignored") << "1.2.3.4.5" << "1.2.3.4";
        QTest::newRow("part without digits") << "1.x.3" << "1.0.3.0";
        // Only the leading digits of a part count: "20-beta" gives 20, and the next dot starts the
        // part that gives 3.
        QTest::newRow("suffix after digits") << "10.20-beta.3" << "10.20.3.0";
        QTest::newRow("leading zeros") << "01.002.0.10" << "1.2.0.10";
        // A part too large for an int is held at 2147483647 instead of wrapping round, so it still
        // sorts as very high.
        QTest::newRow("huge part") << "99999999999.1" << "2147483647.1.0.0";
        QTest::newRow("empty") << "" << "0.0.0.0";
        QTest::newRow("no digits") << "latest" << "0.0.0.0";
    }

    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(QString, full);
        const ZolVersionNumber v = ZolVersionNumber::fromString(text);
        QCOMPARE(v.fullVersion(), full);
        const QStringList parts = full.split('.');
        QCOMPARE(QString::number(v.majorVersion()), parts[0]);
        QCOMPARE(QString::number(v.minorVersion()), parts[1]);
        QCOMPARE(QString::number(v.microVersion()), parts[2]);
        QCOMPARE(QString::number(v.buildVersion()), parts[3]);
        QCOMPARE(v.isNull(), full == "0.0.0.0");
    }

    void comparison_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "1.2.3.4" << "1.2.3.4" << 0;
        QTest::newRow("missing parts are zero") << "2.0" << "2.0.0.0" << 0;
        QTest::newRow("build decides") << "1.2.3.4" << "1.2.3.5" << -1;
        QTest::newRow("micro before build") << "1.2.4.0" << "1.2.3.9" << 1;
        // As text "1.10" would sort before "1.9"; as numbers 10 is greater than 9, and the lower
        // parts no longer matter.
        QTest::newRow("numeric, not textual") << "1.10.0.0" << "1.9.9.9" << 1;
        QTest::newRow("major decides") << "3.0.0.0" << "2.99.99.99" << 1;
        QTest::newRow("empty is lowest") << "" << "0.0.0.1" << -1;
        QTest::newRow("both empty") << "" << "" << 0;
    }

    void comparison()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const ZolVersionNumber va = ZolVersionNumber::fromString(a);
        const ZolVersionNumber vb = ZolVersionNumber::fromString(b);
        const int c = ZolVersionNumber::compare(va, vb);
        // Only the sign of compare() is relied on, so it is reduced to -1, 0 or 1 before the
        // check.
        QCOMPARE(c < 0 ? -1 : (c > 0 ? 1 : 0), order);
        // Swapping the arguments must mirror the sign, hence the 1 and -1 trade places here.
        QCOMPARE(ZolVersionNumber::compare(vb, va) < 0 ? 1 : (ZolVersionNumber::compare(vb, va) > 0 ? -1 : 0), order);
        QCOMPARE(va.lessThan(vb), order < 0);
        QCOMPARE(va.lessThanEqual(vb), order <= 0);
        QCOMPARE(va.moreThan(vb), order > 0);
        QCOMPARE(va.moreThanEqual(vb), order >= 0);
        QCOMPARE(va.equal(vb), order == 0);
        QCOMPARE(va < vb, order < 0);
        QCOMPARE(va <= vb, order <= 0);
        QCOMPARE(va > vb, order > 0);
        QCOMPARE(va >= vb, order >= 0);
        QCOMPARE(va == vb, order == 0);
        QCOMPARE(va != vb, order != 0);
        QCOMPARE(va.fullVersion() == vb.fullVersion(), order == 0);
    }

    void applicationVersion()
    {
        QCoreApplication::setApplicationVersion("5.6.7.8");
        QCOMPARE(ZolVersionNumber::applicationVersion().fullVersion(), QString("5.6.7.8"));
        QVERIFY(ZolVersionNumber::applicationVersion().lessThan(ZolVersionNumber::fromString("5.6.8.0")));
        // With no application version set the result is the null version, not an error.
        QCoreApplication::setApplicationVersion(QString());
        QVERIFY(ZolVersionNumber::applicationVersion().isNull());
    }
};

QTEST_GUILESS_MAIN(ZolVersionNumberTest)
#include "tst_zol_version_number.moc"
