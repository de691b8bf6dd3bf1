// The end of the process: steps by stage, steps added while the steps run,
// and a step added by a thread that holds a lock the step takes.

#include <QtTest>

#include <mutex>
#include <thread>

#include "ZolProcessExit.h"

class TestZolProcessExit : public QObject
{
    Q_OBJECT

private slots:
    void stepsRunByStageOnce()
    {
        QStringList order;
        ZolProcessExit::add(ZolProcessExit::ServerProxy, [&] { order << "proxy"; });
        ZolProcessExit::add(ZolProcessExit::Engine, [&] { order << "engine"; });
        ZolProcessExit::add(ZolProcessExit::Network, [&] { order << "network 1"; });
        ZolProcessExit::add(ZolProcessExit::Network, [&] { order << "network 2"; });
        ZolProcessExit::add(ZolProcessExit::Managers, [&] { order << "managers"; });
        ZolProcessExit::run();
        QCOMPARE(order, (QStringList{"engine", "managers", "network 1", "network 2", "proxy"}));
        ZolProcessExit::run();
        QCOMPARE(order.size(), 5);
    }

    // A thread that a step waits for may make something that adds its own
    // step, under a lock of its own: the step runs later in the same pass, on
    // the thread that runs the steps.
    void stepAddedUnderALockDuringTheRun()
    {
        std::mutex creation;
        QStringList order;
        std::thread::id lateThread;
        ZolProcessExit::add(ZolProcessExit::Engine, [&] {
            order << "engine";
            std::thread maker([&] {
                std::lock_guard<std::mutex> lock(creation);
                ZolProcessExit::add(ZolProcessExit::Managers, [&] {
                    std::lock_guard<std::mutex> again(creation);
                    lateThread = std::this_thread::get_id();
                    order << "late manager";
                });
            });
            maker.join();
        });
        ZolProcessExit::add(ZolProcessExit::Workers, [&] { order << "workers"; });
        ZolProcessExit::run();
        QCOMPARE(order, (QStringList{"engine", "late manager", "workers"}));
        QCOMPARE(lateThread, std::this_thread::get_id());
    }

    // Steps added after an explicit run wait for the application's end.
    void laterStepsRunWithTheApplication()
    {
        ZolProcessExit::run();
        bool ran = false;
        ZolProcessExit::add(ZolProcessExit::Media, [&] { ran = true; });
        QVERIFY(!ran);
        ZolProcessExit::run();
        QVERIFY(ran);
    }
};

QTEST_GUILESS_MAIN(TestZolProcessExit)
#include "tst_zol_process_exit.moc"
