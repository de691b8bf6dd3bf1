/*
 * Feeds two fixed series of pings through the server proxy into a statistics object, then compares
 * what that object reports with the last ping of each series. The object has to exist before the
 * first ping is raised, and the proxy flush and the posted events have to come before the results
 * are read.
 */
#include "GatewayStatsDemo.h"

#include <cstdio>
#include <memory>
#include <numeric>
#include <tuple>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QStringList>

#include "CommandNetworkTest.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"

using zol::serverproxy::ServerProxy;

namespace {

struct Ping
{
    int currentDelay;
    int totalLoss;
    int avgDelay;
};

// Each avgDelay is the mean of the delays so far, rounded down: (35 + 180) / 2 gives 107, and
// adding 42 gives 257 / 3 = 85. totalLoss is a running total too, so the last row alone describes
// the whole series.
const Ping kGateway1Pings[] = {{35, 0, 35}, {180, 0, 107}, {42, 1, 85}};
const Ping kGateway2Pings[] = {{260, 0, 260}, {1250, 2, 755}, {610, 2, 706}, {90, 3, 552}};

void print(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

template <int N>
bool raisePing(const Ping& ping)
{
    auto reply = std::make_shared<PingGatewayResponse<N>>();
    reply->currentDelay = ping.currentDelay;
    reply->totalLoss = ping.totalLoss;
    reply->avgDelay = ping.avgDelay;
    return ServerProxy::instance().raise(std::move(reply));
}

// Prints one gateway; true when it shows the last ping and one count per ping.
template <size_t Count>
bool report(const QString& name, const std::tuple<int, int, int>& info, const std::vector<int>& delays,
            const Ping (&pings)[Count])
{
    QStringList counts;
    for (int count : delays)
        counts << QString::number(count);
    print(QStringLiteral("%1: average=%2 ms current=%3 ms loss=%4")
              .arg(name)
              .arg(std::get<0>(info))
              .arg(std::get<1>(info))
              .arg(std::get<2>(info)));
    print(QStringLiteral("%1: delays <=50:%2 51-200:%3 201-500:%4 501-999:%5 >=1000:%6")
              .arg(name, counts.value(0), counts.value(1), counts.value(2), counts.value(3), counts.value(4)));
    const Ping& last = pings[Count - 1];
    // The tuple is ordered average, current, loss, unlike the fields of Ping. The histogram is
    // compared by its sum only, 3 for gateway 1 and 4 for gateway 2.
    return info == std::make_tuple(last.avgDelay, last.currentDelay, last.totalLoss)
           && std::accumulate(delays.begin(), delays.end(), 0) == int(Count);
}

} // namespace

bool runGatewayStatsDemo()
{
    print(QStringLiteral("gateway statistics"));
    CommandNetworkTest stats(nullptr);
    bool raised = true;
    // raisePing stands left of &&, so one failure doesn't keep the later pings from being raised.
    for (const Ping& ping : kGateway1Pings)
        raised = raisePing<1>(ping) && raised;
    for (const Ping& ping : kGateway2Pings)
        raised = raisePing<0>(ping) && raised;
    // The proxy thread has handed every ping on; those queued to this thread
    // are handled here (without an event loop they were handled there).
    const bool flushed = ServerProxy::instance().flush();
    QCoreApplication::sendPostedEvents(&stats, QEvent::MetaCall);
    if (!raised || !flushed) {
        print(QStringLiteral("gateway statistics: the pings did not arrive"));
        return false;
    }
    // Both reports run before the results are combined, so gateway 2 is printed even when gateway
    // 1 differs.
    const bool gateway1 = report(QStringLiteral("gateway 1"), stats.getGateweyInfoTup(), stats.getGatewayInfo(),
                                 kGateway1Pings);
    const bool gateway2 = report(QStringLiteral("gateway 2"), stats.getGateway2InfoTup(), stats.getGateway2Info(),
                                 kGateway2Pings);
    return gateway1 && gateway2;
}
