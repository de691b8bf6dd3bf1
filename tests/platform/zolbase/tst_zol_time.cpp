/*
 * Checks a clock whose source can be swapped at run time, and a strict date parser. The clock
 * tests install a source with setTimeFunction() and read it back as milliseconds, whole seconds
 * and a local date-time. The source is global, so cleanup() puts the system clock back after each
 * test. The parser tests take QDate::fromString() as the reference, first over a table of chosen
 * texts and then over thousands of generated near misses.
 */
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "ZolTime.h"

class ZolTimeTest : public QObject
{
    Q_OBJECT

private slots:
    // An empty function selects the system clock. This also runs after a failed test, which
    // matters because one source captures a local variable by reference and must not outlive it.
    void cleanup() { ZolTime::setTimeFunction({}); }

    void followsTheSystemClockByDefault()
    {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const qint64 now = ZolTime::getMSecsSinceEpoch();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(before <= now && now <= after);
        const qint64 secs = ZolTime::getSecsSinceEpoch();
        // The upper bound is read afresh: the seconds were read after "after" was taken, so a
        // second boundary in between could make that older bound too small.
        QVERIFY(before / 1000 <= secs && secs <= QDateTime::currentMSecsSinceEpoch() / 1000);
    }

    void installedFunctionDrivesEveryReading_data()
    {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<qint64>("secs");
        QTest::newRow("2021-03-04") << qint64(1614834367123) << qint64(1614834367);
        QTest::newRow("epoch") << qint64(0) << qint64(0);
        // Plain integer division would turn -1500 / 1000 into -1, but seconds must round towards
        // the past, giving -2.
        QTest::newRow("before epoch rounds down") << qint64(-1500) << qint64(-2);
        // Guards the opposite mistake: taking one off every negative quotient would give -3 here.
        QTest::newRow("whole second before epoch") << qint64(-2000) << qint64(-2);
    }

    void installedFunctionDrivesEveryReading()
    {
        QFETCH(qint64, msecs);
        QFETCH(qint64, secs);
        ZolTime::setTimeFunction([msecs] { return msecs; });
        QCOMPARE(ZolTime::getMSecsSinceEpoch(), msecs);
        QCOMPARE(ZolTime::getSecsSinceEpoch(), secs);
        const QDateTime dt = ZolTime::getDateTime();
        QCOMPARE(dt.toMSecsSinceEpoch(), msecs);
        // The instant is the same in any zone, so the local time spec needs its own check.
        QCOMPARE(dt.timeSpec(), Qt::LocalTime);
    }

    void switchingAndRestoring()
    {
        qint64 serverTime = 1000000;
        // Captured by reference, so changing the variable moves the clock without installing a new
        // source. The second reading would still be 1000 if results were cached.
        ZolTime::setTimeFunction([&serverTime] { return serverTime; });
        QCOMPARE(ZolTime::getSecsSinceEpoch(), qint64(1000));
        serverTime = 2000000;
        QCOMPARE(ZolTime::getSecsSinceEpoch(), qint64(2000));

        ZolTime::setTimeFunction([] { return qint64(5000); });
        QCOMPARE(ZolTime::getSecsSinceEpoch(), qint64(5));

        ZolTime::setTimeFunction({});
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const qint64 now = ZolTime::getMSecsSinceEpoch();
        // A lower bound is enough: the previous source would still answer 5000, far below the
        // current time.
        QVERIFY(now >= before);
    }

    void sourceMayReadOtherClockState()
    {
        // The source runs outside the clock's lock, so it may itself install a source.
        ZolTime::setTimeFunction([] {
            ZolTime::setTimeFunction([] { return qint64(7000); });
            return qint64(3000);
        });
        // The first reading returns 3000 ms from the source that was already running, although
        // that source has replaced itself meanwhile. The running function must therefore stay
        // alive until it returns. The replacement answers from the next reading on, with 7.
        QCOMPARE(ZolTime::getSecsSinceEpoch(), qint64(3));
        QCOMPARE(ZolTime::getSecsSinceEpoch(), qint64(7));
    }

    void switchingWhileOtherThreadsRead()
    {
        // Installed before the readers start, otherwise an early reading would come from the
        // system clock and count as wrong.
        ZolTime::setTimeFunction([] { return qint64(1000); });
        std::atomic<bool> stop{false};
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([&] {
                while (!stop.load()) {
                    const qint64 s = ZolTime::getSecsSinceEpoch();
                    // 1000 ms gives 1 and 2999 ms rounds down to 2. Anything else means that a
                    // reader saw a half-replaced source or none.
                    if (s != 1 && s != 2)
                        ++wrong;
                }
            });
        }
        for (int i = 0; i < 2000; ++i) {
            if (i % 2)
                ZolTime::setTimeFunction([] { return qint64(1000); });
            else
                ZolTime::setTimeFunction([] { return qint64(2999); });
        }
        // The readers loop until this is set, so it has to come before the join. No check macro
        // stands between starting and joining them, because an early return would destroy joinable
        // threads and terminate the process.
        stop = true;
        for (auto& r : readers)
            r.join();
        QCOMPARE(wrong.load(), 0);
    }

    // Each row: the text and the day QDate::fromString(text, "yyyy-MM-dd")
    // gives (empty: a null date); parseDate must give the same.
    void parseDateReadsAsQDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const char* const rows[][2] = {
            {"2030-06-20", "2030-06-20"},
            {"0001-01-01", "0001-01-01"},
            {"9999-12-31", "9999-12-31"},
            {"0012-01-01", "0012-01-01"},
            {"0000-01-01", ""},       // no year 0
            {"2024-02-29", "2024-02-29"},
            {"2000-02-29", "2000-02-29"}, // divisible by 400: leap
            {"1900-02-29", ""},       // by 100 only: common
            {"2023-02-29", ""},
            {"2100-02-29", ""},
            {"2023-02-28", "2023-02-28"},
            {"2030-04-31", ""},
            {"2030-04-30", "2030-04-30"},
            {"2030-01-32", ""},
            {"2030-13-01", ""},
            {"2030-00-10", ""},
            {"2030-01-00", ""},
            {"2030-6-20", ""},        // missing leading zeros
            {"2030-06-2", ""},
            {"2030-1-1", ""},
            {"203-01-01", ""},
            {"20300-01-01", ""},
            {"2030-001-01", ""},
            {"2030-06-20x", ""},      // trailing or leading text
            {"2030-06-20T00:00", ""},
            {"2030-06-20-", ""},
            {"x2030-06-20", ""},
            {"2030-06-20 ", ""},      // spaces
            {" 2030-06-20", ""},
            {"2030- 6-20", ""},
            {"2030-06 -20", ""},
            {"2030-\t6-20", ""},
            {"+2030-06-20", ""},      // signs: a '+' is read inside a field's width
            {"-2030-06-20", ""},
            {"+030-01-01", "0030-01-01"},
            {"2030-+6-20", "2030-06-20"},
            {"2030-06-+2", "2030-06-02"},
            {"2030--6-20", ""},
            {"2030-06--0", ""},
            {"2030-+-20", ""},
            {"2030/06/20", ""},       // other separators
            {"2030.06.20", ""},
            {"20300620", ""},
            {"", ""},
            {"2030-06", ""},
            {"2030-1e-01", ""},
            {"\u0662\u0660\u0663\u0660-06-20", ""}, // non-ASCII digits
            {"\uff12\uff10\uff13\uff10-06-20", ""},
        };
        // The texts are read as UTF-8 since two rows hold digits outside Latin-1; the expected
        // days are plain ASCII.
        for (const auto& row : rows)
            QTest::newRow(*row[0] ? row[0] : "(empty)") << QString::fromUtf8(row[0]) << QString::fromLatin1(row[1]);
    }

    void parseDateReadsAsQDate()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QDate qt = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        const QDate ours = ZolTime::parseDate(text);
        // Tests the table against Qt before looking at parseDate(). A failure here or in the next
        // check means that the row is wrong for this Qt, while a later one points at parseDate().
        QCOMPARE(qt.isNull(), expected.isEmpty()); // the row states what Qt does
        if (!expected.isEmpty())
            QCOMPARE(qt.toString(Qt::ISODate), expected);
        QCOMPARE(ours, qt);
        QCOMPARE(ours.isNull(), qt.isNull());
    }

    // Every text one or two edits away from a few days (a character replaced,
    // inserted or removed) reads as QDate::fromString reads it.
    void parseDateAgreesWithQDateNearValidTexts()
    {
        // The seeds sit next to calendar edges. Changing one digit of 2000-02-29 gives 2100-02-29,
        // which does not exist, and 1900-02-28 becomes the equally missing 1900-02-29.
        const QStringList seeds = {QStringLiteral("2030-06-20"), QStringLiteral("2000-02-29"),
                                   QStringLiteral("1900-02-28"), QStringLiteral("0001-01-01"),
                                   QStringLiteral("9999-12-31")};
        const QString alphabet = QStringLiteral("0123456789+- ,.x\t\u0663");
        // Mismatches are collected so that one run shows several of them; a QCOMPARE inside the
        // lambda would leave only the lambda.
        QStringList differing;
        const auto check = [&](const QString& text) {
            const QDate qt = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
            const QDate ours = ZolTime::parseDate(text);
            if (ours != qt || ours.isNull() != qt.isNull())
                differing << text;
        };
        for (const QString& seed : seeds) {
            check(seed);
            // The index also takes the position after the last character so that insertion can
            // append. Removal and replacement need an existing character and skip it.
            for (int i = 0; i <= seed.size(); ++i) {
                if (i < seed.size())
                    check(QString(seed).remove(i, 1));
                for (const QChar c : alphabet) {
                    check(QString(seed).insert(i, c));
                    if (i == seed.size())
                        continue;
                    QString once = seed;
                    once[i] = c;
                    check(once);
                    // Two edits are tried as replacements only. Starting at i + 1 visits each pair
                    // of positions once: 45 pairs times 18 x 18 characters make 14580 texts per
                    // seed.
                    for (int j = i + 1; j < seed.size(); ++j) {
                        for (const QChar d : alphabet) {
                            QString twice = once;
                            twice[j] = d;
                            check(twice);
                        }
                    }
                }
            }
        }
        // Only the first ten mismatches are printed, to keep the report readable.
        QVERIFY2(differing.isEmpty(), qPrintable(differing.mid(0, 10).join(QLatin1Char('|'))));
    }

};

QTEST_GUILESS_MAIN(ZolTimeTest)
#include "tst_zol_time.moc"
