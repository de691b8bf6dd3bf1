#include "checkclouddisk.h"

#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <random>
#include <utility>

#include "EngineLog.h"
#include "FileDownloader.h"

namespace ZolEngine {

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/checkclouddisk";

// Process-wide replacement for the host look-up; while a function is empty, the QHostInfo one is
// used.
struct LookupSeam
{
    QMutex mutex;
    CheckClouddiskItem::HostLookup lookup;
    CheckClouddiskItem::HostLookupAbort abort;
};

LookupSeam& lookupSeam()
{
    static LookupSeam seam;
    return seam;
}

int startLookup(const QString& name, QObject* receiver, const char* member)
{
    CheckClouddiskItem::HostLookup lookup;
    {
        // The function is copied under the lock and called after it is released, so a replacement
        // may call setHostLookup() itself without blocking on this mutex.
        QMutexLocker lock(&lookupSeam().mutex);
        lookup = lookupSeam().lookup;
    }
    if (lookup)
        return lookup(name, receiver, member);
    return QHostInfo::lookupHost(name, receiver, member);
}

// The id must come from the matching start function, so the pair should be changed only while no
// look-up is pending.
void abortLookup(int id)
{
    CheckClouddiskItem::HostLookupAbort abort;
    {
        QMutexLocker lock(&lookupSeam().mutex);
        abort = lookupSeam().abort;
    }
    if (abort)
        abort(id);
    else
        QHostInfo::abortHostLookup(id);
}

// Echo requests go to web sites only: never a local file or another scheme.
bool isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

CheckClouddiskItem::CheckClouddiskItem(bool isDynamic, const QString& serverName, const QString& url,
                                       QObject* parent)
    : QObject(parent), m_timer(new QTimer(this)), m_serverName(serverName), m_url(url), m_isDynamic(isDynamic)
{
    // start() looks for the placeholder at the very end of the name, so "node0000/" has to become
    // "node0000" first.
    if (m_serverName.endsWith(QLatin1Char('/')))
        m_serverName.chop(1);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &CheckClouddiskItem::onTimeout);
}

CheckClouddiskItem::~CheckClouddiskItem()
{
    // Nobody is left to take the answer once the item is gone.
    if (m_lookupPending)
        abortLookup(m_lookupId);
}

void CheckClouddiskItem::setHostLookup(HostLookup lookup, HostLookupAbort abort)
{
    QMutexLocker lock(&lookupSeam().mutex);
    lookupSeam().lookup = std::move(lookup);
    lookupSeam().abort = std::move(abort);
}

void CheckClouddiskItem::start(int msec)
{
    // The clock starts first, so the look-up and the request share one time budget, and a failure
    // found below stops it again in setError(). Such a failure is emitted before start() returns,
    // so receivers must be connected beforehand.
    m_timer->start(msec);
    const QUrl base = QUrl::fromUserInput(m_url);
    if (!isWebUrl(base)) {
        setErrorCategory(UnsupportedScheme, QStringLiteral("unsupported url scheme: ") + m_url);
        return;
    }
    // Without a placeholder the address is not needed, and the name is reported as it was given.
    if (!m_serverName.endsWith(QLatin1String("0000"))) {
        sendEcho();
        return;
    }
    const QString host = base.host(QUrl::FullyDecoded);
    static const QRegularExpression dottedIpv4(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    if (dottedIpv4.match(host).hasMatch()) {
        onResolved(host);
        return;
    }
    // Marks the answer as wanted: lookedUp() drops whatever arrives while this is false.
    m_lookupPending = true;
    m_lookupId = startLookup(host, this, SLOT(lookedUp(QHostInfo)));
}

int CheckClouddiskItem::errorCode() const
{
    return m_errorCode;
}

QString CheckClouddiskItem::errorString() const
{
    return m_errorString;
}

QString CheckClouddiskItem::serverName() const
{
    return m_serverName;
}

QString CheckClouddiskItem::makeEchoText()
{
    static QMutex mutex;
    static std::mt19937 engine{std::random_device{}()};
    char letters[] = "abcdefghijklmnopqrstuvwxyz";
    // Leaves out the terminating null: 27 characters give 26 letters.
    constexpr int count = sizeof(letters) - 1;
    QMutexLocker lock(&mutex);
    // Fisher-Yates shuffle: i runs from 25 down to 1 and each letter is swapped with one at a
    // position from 0 to i, so no letter is lost or doubled.
    for (int i = count - 1; i > 0; --i) {
        std::uniform_int_distribution<int> pick(0, i);
        std::swap(letters[i], letters[pick(engine)]);
    }
    return QString::fromLatin1(letters, count);
}

void CheckClouddiskItem::lookedUp(QHostInfo host)
{
    if (!m_lookupPending)
        return; // aborted by the time-out
    m_lookupPending = false;
    if (host.error() != QHostInfo::NoError) {
        setErrorCategory(LookupError, QStringLiteral("Lookup failed: ") + host.errorString());
        return;
    }
    const QList<QHostAddress> addresses = host.addresses();
    if (addresses.isEmpty()) {
        setErrorCategory(NoAddress, QStringLiteral("cannot resolve this host: ") + host.hostName());
        return;
    }
    // Only the first address counts; if it is not IPv4, the test ends with code 300000.
    const QHostAddress& first = addresses.first();
    if (first.protocol() != QAbstractSocket::IPv4Protocol) {
        setErrorCategory(NotIpv4, QStringLiteral("ip protocol is not ipv4: ") + first.toString());
        return;
    }
    onResolved(first.toString());
}

// Replaces the four zeros and sends the request. A name starting with "C" or "c" takes the whole
// address. Other names take four digits: the first part padded to three, then the last digit of
// the fourth part. With 10 as first and 25 as fourth part, "node0000" becomes "node0105".
void CheckClouddiskItem::onResolved(const QString& ip)
{
    QString replacement;
    if (m_serverName.startsWith(QLatin1Char('C'), Qt::CaseInsensitive)) {
        replacement = ip;
    } else {
        const QStringList parts = ip.split(QLatin1Char('.'));
        if (parts.size() != 4) {
            setErrorCategory(NotFourParts, QStringLiteral("ip is not 4 parts") + ip);
            return;
        }
        replacement = parts.at(0).rightJustified(3, QLatin1Char('0')) + parts.at(3).right(1);
    }
    m_serverName = m_serverName.left(m_serverName.size() - 4) + replacement;
    sendEcho();
}

void CheckClouddiskItem::sendEcho()
{
    m_echoText = makeEchoText();
    const QUrl url = QUrl::fromUserInput(QStringLiteral("%1/siteTest.%2?echo=%3")
                                             .arg(m_url, m_isDynamic ? QStringLiteral("php") : QStringLiteral("html"),
                                                  m_echoText));
    if (!isWebUrl(url)) {
        setErrorCategory(UnsupportedScheme, QStringLiteral("unsupported url scheme: ") + m_url);
        return;
    }
    auto* downloader = new FileDownloader(this, QSet<QString>());
    m_downloader = downloader;
    connect(downloader, &FileDownloader::finished, this, &CheckClouddiskItem::recvTestReponse);
    connect(downloader, &FileDownloader::error, this, &CheckClouddiskItem::onFileDownloaderError);
    connect(downloader, &FileDownloader::signalUnexpectedSslError, this, &CheckClouddiskItem::saveSslErrors);
    ZOL_ENGINE_INFO(kLogFile) << "--> test:" << ZolEngine::log::loggableUrl(url);
    downloader->setTargetUrl(url);
    downloader->startDownload();
}

void CheckClouddiskItem::recvTestReponse()
{
    if (m_timer->isActive())
        m_timer->stop();
    FileDownloader* downloader = m_downloader;
    if (!downloader)
        return;
    const QByteArray data = downloader->downloadedData();
    const QString body = QString::fromUtf8(data);
    // Outside text: only its beginning goes to the log.
    ZOL_ENGINE_INFO(kLogFile) << "<-- OK:" << ZolEngine::log::loggableUrl(downloader->targetUrl()) << body.left(64)
                              << data.size();
    downloader->deleteLater();
    if (body == m_echoText)
        emit signalOK(m_serverName);
    else
        setErrorCategory(TextMismatch, QStringLiteral("response text mismatch"));
}

// Codes other than 6 are reported times 100, so 3 becomes 300. Code 6 is reported through the
// recorded SSL errors instead: 9 becomes 609 and -1 becomes 699.
void CheckClouddiskItem::onFileDownloaderError(int errorCode, QString errorString)
{
    if (errorCode != 6) {
        setError(errorCode * 100, errorString);
        return;
    }
    // Without a recorded SSL error the time-out ends the test.
    const QList<int> sslErrors = m_sslErrors;
    // A receiver of signalError may delete this object, hence the copied list and the check after
    // each report.
    QPointer<CheckClouddiskItem> self(this);
    for (int sslError : sslErrors) {
        setError(600 + (sslError == -1 ? 99 : sslError), errorString);
        if (!self)
            return;
    }
}

void CheckClouddiskItem::saveSslErrors(QList<int> sslErrors)
{
    // Has to arrive before the downloader's error, which reads this list.
    m_sslErrors = sslErrors;
}

void CheckClouddiskItem::onTimeout()
{
    if (m_timer->isActive())
        m_timer->stop();
    if (m_downloader) {
        // Disconnected before the abort, so that nothing the abort emits is taken for a second
        // result.
        disconnect(m_downloader, nullptr, this, nullptr);
        m_downloader->abortDownload();
        setErrorCategory(RequestTimeout, QStringLiteral("aborted current test: ") + m_url);
        return;
    }
    if (m_lookupPending) {
        // Cleared as well as aborted, so an answer already queued is ignored by lookedUp().
        m_lookupPending = false;
        abortLookup(m_lookupId);
    }
    setErrorCategory(LookupTimeout, QStringLiteral("host lookup timeout: ") + m_url);
}

void CheckClouddiskItem::setError(int code, const QString& text)
{
    m_errorCode = code;
    m_errorString = text;
    m_timer->stop();
    ZOL_ENGINE_WARNING(kLogFile) << "cdn test failed:" << m_serverName << ZolEngine::log::loggableUrl(m_url) << code
                                 << text;
    emit signalError(code, text);
}

void CheckClouddiskItem::setErrorCategory(int category, const QString& text)
{
    setError(category * 100000, text);
}

CheckClouddisk::CheckClouddisk(QObject* parent) : QObject(parent) {}

void CheckClouddisk::start(const CdnNode& node, int msec)
{
    m_node = node;
    m_status[0] = Pending;
    m_status[1] = Pending;
    m_static = new CheckClouddiskItem(false, node.staticName, node.staticUrl, this);
    m_dynamic = new CheckClouddiskItem(true, node.dynamicName, node.dynamicUrl, this);
    // Takes over the completed server name, so the node passed on by ok() no longer holds the
    // placeholder.
    connect(m_static, &CheckClouddiskItem::signalOK, this, [this](const QString& serverName) {
        m_node.staticName = serverName;
        settle(0, Passed);
    });
    connect(m_dynamic, &CheckClouddiskItem::signalOK, this, [this](const QString& serverName) {
        m_node.dynamicName = serverName;
        settle(1, Passed);
    });
    connect(m_static, &CheckClouddiskItem::signalError, this, [this] { settle(0, Failed); });
    connect(m_dynamic, &CheckClouddiskItem::signalError, this, [this] { settle(1, Failed); });
    // If this fails at once, settle() still finds the dynamic site pending and waits, so the
    // second start() is always reached before a verdict.
    m_static->start(msec);
    m_dynamic->start(msec);
}

CdnNode CheckClouddisk::node() const
{
    return m_node;
}

// Records the state of site 0 (static) or 1 (dynamic); decides once the
// other site is no longer pending.
void CheckClouddisk::settle(int site, SiteState state)
{
    // The other site is 1 - site: 1 for 0, and 0 for 1.
    m_status[site] = state;
    if (m_status[1 - site] != Pending)
        finish();
}

// Runs with neither site pending, so a static site that has not failed has passed and the dynamic
// one is to blame. When both failed, the static site's error is reported.
void CheckClouddisk::finish()
{
    if (m_status[0] == Passed && m_status[1] == Passed)
        emit ok(m_node);
    else if (m_status[0] != Failed)
        emit error(m_node.dynamicUrl, m_dynamic->errorCode(), m_dynamic->errorString());
    else
        emit error(m_node.staticUrl, m_static->errorCode(), m_static->errorString());
}

} // namespace ZolEngine
