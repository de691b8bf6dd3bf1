// Cost of one pushed channel-2 message in the pop-up activity manager, beside
// the bare work on the same bytes: the one-message list copied and its
// appendix parsed as JSON with its fields read.
//
// The pushes are pop-up activities open now, for a user who has had today's
// pop-up, handed to the manager on its own thread as the engine's router
// hands them. Manager and bare run in blocks that alternate, so that a slow
// spell of the machine falls on both, and the medians of the rounds are
// compared. The engine's log lines are dropped, so that only the figures are
// printed. Prints "channel-2 push: <ratio> (goal ≤ 4)"; exits with 1 when
// the goal is missed.

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "CoreEngine.h"
#include "JsonFields.h"
#include "PopupActivityManager.h"
#include "sysmsgmanager.h"

namespace {

constexpr int kMessages = 500;
constexpr int kBlock = 50;
constexpr int kRounds = 31;
constexpr double kGoal = 4.0;

SysMsgInfoPtr activityMessage(int i, qint64 now)
{
    const QJsonObject appendix{
        {QStringLiteral("activity_id"), 7000 + i},
        {QStringLiteral("activity_name"), QStringLiteral("Activity %1").arg(i)},
        {QStringLiteral("pushChannel"), 0},
        {QStringLiteral("start_time"), double(now - 3600 - i)},
        {QStringLiteral("end_time"), double(now + 86400 + i)},
        {QStringLiteral("eventConfig"),
         QJsonObject{{QStringLiteral("put_in_pc"), true}, {QStringLiteral("put_in_pelorinX"), false}}},
        {QStringLiteral("activityConfig"),
         QJsonObject{{QStringLiteral("open_way"), 1},
                     {QStringLiteral("pc_url_new"), QStringLiteral("/img/%1.png").arg(7000 + i)},
                     {QStringLiteral("activity_url"), QStringLiteral("https://activity.invalid/%1").arg(i)}}},
    };
    auto info = std::make_shared<SysMsgInfo>();
    info->msgId = quint64(90000 + i);
    info->tag = 17;
    info->appendix = QJsonDocument(appendix).toJson(QJsonDocument::Compact);
    return info;
}


struct Manager
{
    PopupActivityManager& manager;
    bool step(const std::vector<SysMsgInfoPtr>& push)
    {
        manager.processActivityMsg(push, true);
        return true;
    }
};

struct Bare
{
    int sink = 0;
    bool step(const std::vector<SysMsgInfoPtr>& push)
    {
        const std::vector<SysMsgInfoPtr> copy = push;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(copy.front()->appendix, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return false;
        sink += readFields(document.object()) + int(copy.front()->msgFlags & 1);
        return true;
    }
};

// Pushes first..last-1 on side; adds the time taken.
template <class Side>
bool timeBlock(Side& side, const std::vector<std::vector<SysMsgInfoPtr>>& pushes, int first, int last, qint64& total)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = first; i < last; ++i) {
        if (!side.step(pushes[std::size_t(i)]))
            return false;
    }
    total += timer.nsecsElapsed();
    return true;
}

// One round over every push, in blocks alternating between the sides.
bool timeRound(Manager& manager, Bare& bare, const std::vector<std::vector<SysMsgInfoPtr>>& pushes, int round,
               qint64& managerNs, qint64& bareNs)
{
    for (int first = 0; first < kMessages; first += kBlock) {
        const int last = std::min(first + kBlock, kMessages);
        const bool managerFirst = (first / kBlock + round) % 2 == 0;
        const bool ok = managerFirst ? timeBlock(manager, pushes, first, last, managerNs)
                                           && timeBlock(bare, pushes, first, last, bareNs)
                                     : timeBlock(bare, pushes, first, last, bareNs)
                                           && timeBlock(manager, pushes, first, last, managerNs);
        if (!ok)
            return false;
    }
    return true;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
    QStandardPaths::setTestModeEnabled(true);

    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    QMetaObject::invokeMethod(engine, [] {}, Qt::BlockingQueuedConnection);
    PopupActivityManager& popups = PopupActivityManager::instance();
    // Today's pop-up has happened: every push is acknowledged and decided, none shown.
    popups.setLocalReaded(1);

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::vector<std::vector<SysMsgInfoPtr>> pushes;
    for (int i = 0; i < kMessages; ++i)
        pushes.push_back({activityMessage(i, now)});

    Manager manager{popups};
    Bare bare;
    qint64 warmManager = 0;
    qint64 warmBare = 0;
    if (!timeRound(manager, bare, pushes, 0, warmManager, warmBare))
        return 2;
    std::vector<qint64> managerNs;
    std::vector<qint64> bareNs;
    for (int round = 0; round < kRounds; ++round) {
        qint64 m = 0;
        qint64 b = 0;
        if (!timeRound(manager, bare, pushes, round, m, b))
            return 2;
        managerNs.push_back(m);
        bareNs.push_back(b);
        // What the manager asked of the message manager meanwhile is not its own work.
        QCoreApplication::processEvents();
    }
    const double m = double(median(managerNs)) / kMessages / 1000.0;
    const double b = double(median(bareNs)) / kMessages / 1000.0;
    const double ratio = b > 0 ? m / b : 0.0;
    std::printf("one pushed pop-up activity: manager %.2f us, bare parse %.2f us%s\n", m, b,
                bare.sink == 42 ? " " : "");
    std::printf("channel-2 push: %.2f (goal \u2264 %g)\n", ratio, kGoal);

    ZolEngine::CoreEngine::release();
    return ratio <= kGoal ? 0 : 1;
}
