// Cost of one configuration pass of 20 script rules decided by the evaluator
// process (started, fed and stopped once per pass), beside the same scripts
// in a QJSEngine inside this process, each under a watchdog thread as the
// engine once ran them. Runs alternate; the medians are compared. The
// engine's log lines are dropped, so that only the figures are printed.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJSEngine>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "ZolSettings.h"
#include "loginobject.h"

namespace {

constexpr int kRules = 20;
constexpr int kRounds = 21;
const QString kUid = QStringLiteral("12345");

QString condition(int i)
{
    return QStringLiteral("uid.length === 5 && version >= '5.%1' || uid % %2 === 3").arg(i).arg(i + 2);
}

QJsonObject configInfo()
{
    QJsonArray rules;
    for (int i = 0; i < kRules; ++i) {
        rules.append(QJsonObject{{QStringLiteral("key"), QStringLiteral("key%1").arg(i)},
                                 {QStringLiteral("value"), i},
                                 {QStringLiteral("condition"), condition(i)}});
    }
    return QJsonObject{{QStringLiteral("config"), rules}};
}

// The in-process way: one engine per pass, an interrupting watchdog per rule.
int inProcessPass()
{
    QJSEngine engine;
    engine.globalObject().setProperty(QStringLiteral("uid"), kUid);
    engine.globalObject().setProperty(QStringLiteral("version"), QCoreApplication::applicationVersion());
    int holding = 0;
    for (int i = 0; i < kRules; ++i) {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!done.wait_for(lock, std::chrono::milliseconds(500), [&] { return finished; }))
                engine.setInterrupted(true);
        });
        const QJSValue result = engine.evaluate(condition(i));
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_one();
        watchdog.join();
        holding += !result.isError() && result.toBool();
    }
    return holding;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.9"));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    ZolEngine::LoginObject login(nullptr, nullptr);
    const QJsonObject info = configInfo();
    std::vector<qint64> evaluatorNs;
    std::vector<qint64> inProcessNs;
    int holding = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        for (int side = 0; side < 2; ++side) {
            const bool evaluatorSide = (side + round) % 2 == 0;
            timer.start();
            if (evaluatorSide)
                login.parseConfigInfos(info, kUid);
            else
                holding = inProcessPass();
            (evaluatorSide ? evaluatorNs : inProcessNs).push_back(timer.nsecsElapsed());
        }
    }
    int evaluatorHolding = 0;
    for (int i = 0; i < kRules; ++i)
        evaluatorHolding += ZolSettings::instance()->getBackgroundConfig(QStringLiteral("key%1").arg(i)).isValid();

    const qint64 e = median(evaluatorNs);
    const qint64 p = median(inProcessNs);
    std::printf("condition pass of %d script rules: evaluator %.2f ms, in-process %.2f ms (holding %d and %d)\n", kRules,
                e / 1e6, p / 1e6, evaluatorHolding, holding);
    std::printf("condition pass evaluator/in-process ratio: %.2f\n", p > 0 ? double(e) / double(p) : 0.0);
    return evaluatorHolding == holding ? 0 : 1;
}
