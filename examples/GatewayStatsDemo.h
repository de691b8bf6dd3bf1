#pragma once

// Gateway statistics as the client's network diagnosis reads them: raises a
// few pings of both gateways through the server proxy's peer, prints each
// gateway's last reply and histogram. True when both came out as raised.
bool runGatewayStatsDemo();
