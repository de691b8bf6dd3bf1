/*
 * Keeps the latest ping reply and a delay histogram for each of two gateways. Both reply handlers
 * go through record, which writes under the mutex that the getters and resets also take; the
 * getters return copies, so a result stays unchanged while further replies arrive.
 */
#include "CommandNetworkTest.h"

#include <algorithm>

#include <QMutexLocker>

#include "ServerProxy/messages/Access.h"
#include "ServerProxyQt/detail/ListenerSupport.h"

namespace {

// Each bound belongs to the lower bucket: 50 gives 0, 51 gives 1, 999 gives 3 and 1000 gives 4.
// The result indexes the histogram directly, so it must stay below kBuckets.
int bucketOf(int currentDelay)
{
    if (currentDelay <= 50)
        return 0;
    if (currentDelay <= 200)
        return 1;
    if (currentDelay <= 500)
        return 2;
    if (currentDelay <= 999)
        return 3;
    return 4;
}

} // namespace

CommandNetworkTest::CommandNetworkTest(QObject* parent) : QObject(parent)
{
    listen(this, &CommandNetworkTest::onGatewayResponse);
    listen(this, &CommandNetworkTest::onGateway2Response);
}

bool CommandNetworkTest::testResultReady()
{
    return true;
}

std::tuple<int, int, int> CommandNetworkTest::getGateweyInfoTup()
{
    QMutexLocker lock(&m_mutex);
    return m_gatewayInfo;
}

std::tuple<int, int, int> CommandNetworkTest::getGateway2InfoTup()
{
    QMutexLocker lock(&m_mutex);
    return m_gateway2Info;
}

std::vector<int> CommandNetworkTest::getGatewayInfo()
{
    QMutexLocker lock(&m_mutex);
    return m_gatewayDelays;
}

std::vector<int> CommandNetworkTest::getGateway2Info()
{
    QMutexLocker lock(&m_mutex);
    return m_gateway2Delays;
}

void CommandNetworkTest::resetGatewayInfo()
{
    QMutexLocker lock(&m_mutex);
    // Zeroing instead of clearing keeps the five elements that record indexes.
    std::fill(m_gatewayDelays.begin(), m_gatewayDelays.end(), 0);
}

void CommandNetworkTest::resetGateway2Info()
{
    QMutexLocker lock(&m_mutex);
    std::fill(m_gateway2Delays.begin(), m_gateway2Delays.end(), 0);
}

void CommandNetworkTest::onGatewayResponse(std::shared_ptr<PingGatewayResponse<1>> reply)
{
    if (reply)
        record(*reply, m_gatewayInfo, m_gatewayDelays);
}

void CommandNetworkTest::onGateway2Response(std::shared_ptr<PingGatewayResponse<0>> reply)
{
    if (reply)
        record(*reply, m_gateway2Info, m_gateway2Delays);
}

template <class Reply>
void CommandNetworkTest::record(const Reply& reply, std::tuple<int, int, int>& info, std::vector<int>& delays)
{
    const int currentDelay = reply.GetCurrentDelay();
    const int totalLoss = reply.getTotalLoss();
    const int avgDelay = reply.GetAvgDelay();
    // Tuple and histogram change under one lock, but a caller reads them with two calls, between
    // which another reply may be recorded.
    QMutexLocker lock(&m_mutex);
    info = std::make_tuple(avgDelay, currentDelay, totalLoss);
    ++delays[bucketOf(currentDelay)];
}
