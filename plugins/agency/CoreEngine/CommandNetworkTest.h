#pragma once

#include <memory>
#include <tuple>
#include <vector>

#include <QMutex>
#include <QObject>

#include "zolcoreengine_export.h"

template <int N>
class PingGatewayResponse;

// The gateway pings that the server proxy reports, for the client's network
// diagnosis: per gateway the last reply (average delay, current delay, total
// loss) and a histogram of current delays in five buckets: up to 50 ms,
// 51-200, 201-500, 501-999, 1000 and more. Replies reach it on its thread, or
// on the proxy thread when its thread runs no event loop; every member may be
// called from any thread.
class ZOLCOREENGINE_EXPORT CommandNetworkTest : public QObject
{
    Q_OBJECT

public:
    static constexpr int kBuckets = 5;

    explicit CommandNetworkTest(QObject* parent);

    bool testResultReady();
    std::tuple<int, int, int> getGateweyInfoTup();
    std::tuple<int, int, int> getGateway2InfoTup();
    std::vector<int> getGatewayInfo();
    std::vector<int> getGateway2Info();
    // Clears the histogram; the last reply stays.
    void resetGatewayInfo();
    void resetGateway2Info();

private:
    void onGatewayResponse(std::shared_ptr<PingGatewayResponse<1>> reply);
    void onGateway2Response(std::shared_ptr<PingGatewayResponse<0>> reply);
    template <class Reply>
    void record(const Reply& reply, std::tuple<int, int, int>& info, std::vector<int>& delays);

    mutable QMutex m_mutex; // guards the four fields below
    std::tuple<int, int, int> m_gatewayInfo{0, 0, 0};
    std::tuple<int, int, int> m_gateway2Info{0, 0, 0};
    std::vector<int> m_gatewayDelays = std::vector<int>(kBuckets, 0);
    std::vector<int> m_gateway2Delays = std::vector<int>(kBuckets, 0);
};
