// Compiled into every target that links zol_test_support: before main(),
// the web proxy is told to refuse every host but the loopback ones.
#include <QByteArray>

namespace {

const bool s_loopbackOnly = qputenv("ZOL_WEBPROXY_LOOPBACK_ONLY", QByteArray("1"));

} // namespace
