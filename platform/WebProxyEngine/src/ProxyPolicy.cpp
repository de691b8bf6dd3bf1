/*
 * Decides which addresses and download paths the proxy accepts, and prepares request headers and
 * log text. Limits come from settings, while header values come from providers fetched anew
 * through ZolNetworkConfig on each call. refusalOf() combines the address checks into one reason
 * text. Text from the providers passes through setCheckedHeader(), which drops a bad value but
 * lets the request go on. No state is kept here between calls apart from one compiled pattern.
 */
#include "ProxyPolicy.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>

#include "ZolNetworkConfig.h"
#include "ZolNetworkUtil.h"
#include "ZolSettings.h"

namespace webproxy {

QVariant setting(const char* key, const QVariant& defaultValue)
{
    return ZolSettings::instance()->getSetting(QStringLiteral("WebProxy/") + QLatin1String(key), defaultValue);
}

int defaultTimeoutMs()
{
    // A value that doesn't parse, is zero or is negative gives 60000 as well, so callers get a
    // positive timeout.
    bool ok = false;
    const int ms = setting("DefaultTimeoutMs", 60000).toInt(&ok);
    return ok && ms > 0 ? ms : 60000;
}

qint64 maximumMemoryBytes()
{
    bool ok = false;
    // The shift is done in qint64; 32 << 20 is 33554432 bytes (32 MiB).
    const qint64 bytes = setting("MaxMemoryBodyBytes", qint64(32) << 20).toLongLong(&ok);
    return ok && bytes > 0 ? bytes : (qint64(32) << 20);
}

bool isHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

bool loopbackOnly()
{
    const QByteArray value = qgetenv("ZOL_WEBPROXY_LOOPBACK_ONLY");
    return !value.isEmpty() && value != "0";
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QString refusalOf(const QUrl& url)
{
    // Checked first, so the loopback test below sees a valid URL with a host.
    if (!isHttpUrl(url))
        return QStringLiteral("unsupported address: %1").arg(loggableUrl(url));
    if (loopbackOnly() && !isLoopbackHost(url.host()))
        return QStringLiteral("refused host outside loopback: %1").arg(url.host());
    return QString();
}

bool isRefusedFileLocation(const QString& path)
{
    // Both separators split the path, so "a\..\b" is refused just like "a/../b". Whole parts are
    // compared, which leaves a name such as "a..b" allowed.
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return true;
    }
    // A trailing separator leaves an empty last part: "dir/" gives "dir" and "", and is refused.
    // An empty path is refused the same way.
    const QString name = parts.isEmpty() ? QString() : parts.last();
    return name.isEmpty() || name == QLatin1String(".");
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    if (!a.isValid() || !b.isValid() || a.host().isEmpty())
        return false;
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(defaultPort) == b.port(defaultPort);
}

namespace {

// An uninstalled provider yields R(), that is an empty string, false or 0, which the callers below
// treat as "no value".
template <class R>
R call(const std::function<R()>& provider)
{
    return provider ? provider() : R();
}

bool hasControlCharacter(const QByteArray& value)
{
    for (const char c : value) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

// Longer values (a lane name or token from outside) are left out: servers
// refuse the whole request over a header of many kilobytes.
constexpr int kMaxHeaderValueBytes = 4096;

// A value from outside with CR or LF would start a header line of its own.
void setCheckedHeader(QNetworkRequest& request, const QByteArray& name, const QByteArray& value)
{
    if (hasControlCharacter(value)) {
        // Logs the header's name only, since the value may be a token or secret.
        qCWarning(lcWebProxy).noquote() << "WebProxy header left out:" << name << "holds a control character";
        return;
    }
    if (value.size() > kMaxHeaderValueBytes) {
        qCWarning(lcWebProxy).noquote() << "WebProxy header left out:" << name << "is" << value.size()
                                        << "bytes long, more than" << kMaxHeaderValueBytes;
        return;
    }
    request.setRawHeader(name, value);
}

} // namespace

bool isApiHost(const QUrl& url)
{
    if (sameOrigin(url, QUrl(ZolNetworkUtil::apiUrl())))
        return true;
    const ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    const QString dynamicUrl = call(parameters.dynamicUrlProvider);
    // Without a dynamic address only the API address counts.
    return !dynamicUrl.isEmpty() && sameOrigin(url, QUrl(dynamicUrl));
}

void addUserAgent(QNetworkRequest& request)
{
    const ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    QString version = call(parameters.clientVersionProvider);
    // A missing version still sends "ZolCoreEngine/0".
    if (version.isEmpty())
        version = QStringLiteral("0");
    setCheckedHeader(request, "User-Agent", "ZolCoreEngine/" + version.toUtf8());
}

void addIdentityHeaders(QNetworkRequest& request)
{
    const ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    const QString secret = call(parameters.appSecretProvider);
    if (!secret.isEmpty())
        setCheckedHeader(request, "X-Zol-App-Secret", secret.toUtf8());
    // The user id needs a logged-in state and a nonzero value; the token below is sent whenever
    // there is one, whatever the login state. The id is plain digits, so it needs no check.
    if (call(parameters.loginStateProvider)) {
        const quint64 uid = call(parameters.uidProvider);
        if (uid != 0)
            request.setRawHeader("X-Zol-Uid", QByteArray::number(uid));
    }
    const QString token = currentToken();
    if (!token.isEmpty())
        setCheckedHeader(request, "X-Zol-Token", token.toUtf8());
    const QString device = call(parameters.deviceIdProvider);
    if (!device.isEmpty())
        setCheckedHeader(request, "X-Zol-Device", device.toUtf8());
    const QString webData = call(parameters.webDataProvider);
    if (!webData.isEmpty()) {
        const QString lane =
            ZolNetworkConfig::decodeWebDataFeatures(webData, QStringLiteral("ClientLaneName"), QString()).toString();
        if (!lane.isEmpty())
            setCheckedHeader(request, "X-Zol-Lane", lane.toUtf8());
    }
}

QString loggableUrl(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString loggableText(const QString& text)
{
    // An address runs up to white space, a quote or an angle bracket. Punctuation directly after
    // it is therefore taken as part of it.
    static const QRegularExpression address(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s"'<>]+)"));
    if (!text.contains(QLatin1String("://")))
        return text;
    QString result;
    int from = 0;
    QRegularExpressionMatchIterator it = address.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += text.midRef(from, match.capturedStart() - from);
        result += loggableUrl(QUrl(match.captured(), QUrl::TolerantMode));
        from = match.capturedEnd();
    }
    result += text.midRef(from);
    return result;
}

} // namespace webproxy
