// Cost of one configuration pass of 20 script rules as the engine runs it
// (the evaluator process started, fed and stopped once per pass), beside a
// bare QJSEngine in this process deciding the same rules and storing the
// same values, with nothing around it. Runs alternate between the two sides,
// so that a slow spell of the machine falls on both; the medians are
// compared. The engine's log lines are dropped, so that only the figures are
// printed, each as "name: ratio (goal ...)"; the exit status is non-zero when
// a figure misses its goal or the two sides disagree.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJSEngine>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ZolSettings.h"
#include "ZolSimpleGreyConfigs.h"
#include "loginobject.h"

namespace {

constexpr int kRules = 20;
constexpr int kRounds = 41;
// A pass runs once per check-in reply or upgrade push; the separate process
// (its start included) may cost this many bare passes.
constexpr double kGoalAtMost = 10.0;
const QString kUid = QStringLiteral("12345");

QString condition(int i)
{
    return QStringLiteral("uid.length === 5 && version >= '5.%1' || uid % %2 === 3").arg(i).arg(i + 2);
}

QString key(int i)
{
    return QStringLiteral("key%1").arg(i);
}

QJsonObject configInfo()
{
    QJsonArray rules;
    for (int i = 0; i < kRules; ++i)
        rules.append(QJsonObject{{QStringLiteral("key"), key(i)},
                                 {QStringLiteral("value"), i},
                                 {QStringLiteral("condition"), condition(i)}});
    return QJsonObject{{QStringLiteral("config"), rules}};
}

// The same pass on a bare engine: one engine per pass, as the evaluator
// keeps one for a pass, and the same values stored.
int barePass()
{
    QJSEngine engine;
    engine.globalObject().setProperty(QStringLiteral("uid"), kUid);
    engine.globalObject().setProperty(QStringLiteral("version"), QCoreApplication::applicationVersion());
    ZolSettings* const settings = ZolSettings::instance(QString());
    ZolSimpleGreyConfigs* const greyConfigs = ZolSimpleGreyConfigs::instance();
    settings->clearBackgroundConfig();
    int holding = 0;
    for (int i = 0; i < kRules; ++i) {
        const QJSValue result = engine.evaluate(condition(i));
        if (result.isError() || !result.toBool())
            continue;
        ++holding;
        settings->setBackgroundConfig(key(i), i);
        greyConfigs->insertConfig(key(i), i);
    }
    greyConfigs->setInitied(true);
    settings->backgroundConfigFinish();
    return holding;
}

int storedRules()
{
    int stored = 0;
    for (int i = 0; i < kRules; ++i)
        stored += ZolSettings::instance()->getBackgroundConfig(key(i)).isValid();
    return stored;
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
    std::vector<qint64> bareNs;
    int evaluatorHolding = -1;
    int bareHolding = -1;
    bool agreed = true;
    for (int round = 0; round < kRounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool evaluatorSide = (side + round) % 2 == 0;
            QElapsedTimer timer;
            timer.start();
            if (evaluatorSide)
                login.parseConfigInfos(info, kUid);
            else
                bareHolding = barePass();
            (evaluatorSide ? evaluatorNs : bareNs).push_back(timer.nsecsElapsed());
            if (evaluatorSide)
                evaluatorHolding = storedRules();
            else
                agreed = agreed && storedRules() == bareHolding;
        }
        agreed = agreed && evaluatorHolding == bareHolding && bareHolding > 0;
    }

    const qint64 evaluator = median(evaluatorNs);
    const qint64 bare = median(bareNs);
    const double ratio = bare > 0 ? double(evaluator) / double(bare) : 0.0;
    std::printf("condition pass of %d script rules: evaluator %.2f ms, bare engine %.2f ms (holding %d and %d)\n",
                kRules, evaluator / 1e6, bare / 1e6, evaluatorHolding, bareHolding);
    const bool met = bare > 0 && ratio <= kGoalAtMost;
    std::printf("condition pass evaluator/bare: %.2f (goal at most %.1f)%s\n", ratio, kGoalAtMost,
                met ? "" : " missed");
    if (!agreed)
        std::printf("condition pass: the two sides disagree on the holding rules\n");
    return met && agreed ? 0 : 1;
}
