#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "ZolTime.h"

class ZolTimeTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ZolTime::setTimeFunction({}); }

    void followsTheSystemClockByDefault()
    {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const qint64 now = ZolTime::getMSecsSinceEpoch();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(before <= now && now <= after);
        const qint64 secs = ZolTime::getSecsSinceEpoch();
        QVERIFY(before / 1000 <= secs && secs <= QDateTime::currentMSecsSinceEpoch() / 1000);
    }

    void installedFunctionDrivesEveryReading_data()
    {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<qint64>("secs");
        QTest::newRow("2021-03-04") << qint64(1614834367123) << qint64(1614834367);
        QTest::newRow("epoch") << qint64(0) << qint64(0);
        QTest::newRow("before epoch rounds down") << qint64(-1500) << qint64(-2);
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
        QCOMPARE(dt.timeSpec(), Qt::LocalTime);
    }

    void switchingAndRestoring()
    {
        qint64 serverTime = 1000000;
        ZolTime::setTimeFunction([&serverTime] { return serverTime; });
        QCOMPARE(ZolTime::getSecsSinceEpoch(), qint64(1000));
        serverTime = 2000000;
        QCOMPARE(ZolTime::getSecsSinceEpoch(), qint64(2000));

        ZolTime::setTimeFunction([] { return qint64(5000); });
        QCOMPARE(ZolTime::getSecsSinceEpoch(), qint64(5));

        ZolTime::setTimeFunction({});
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const qint64 now = ZolTime::getMSecsSinceEpoch();
        QVERIFY(now >= before);
    }

    void sourceMayReadOtherClockState()
    {
        // The source runs outside the clock's lock, so it may itself install a source.
        ZolTime::setTimeFunction([] {
            ZolTime::setTimeFunction([] { return qint64(7000); });
            return qint64(3000);
        });
        QCOMPARE(ZolTime::getSecsSinceEpoch(), qint64(3));
        QCOMPARE(ZolTime::getSecsSinceEpoch(), qint64(7));
    }

    void switchingWhileOtherThreadsRead()
    {
        ZolTime::setTimeFunction([] { return qint64(1000); });
        std::atomic<bool> stop{false};
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([&] {
                while (!stop.load()) {
                    const qint64 s = ZolTime::getSecsSinceEpoch();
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
        stop = true;
        for (auto& r : readers)
            r.join();
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(ZolTimeTest)
#include "tst_zol_time.moc"
