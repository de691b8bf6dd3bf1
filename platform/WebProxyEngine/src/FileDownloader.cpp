#include "FileDownloader.h"

#include <QNetworkReply>

#include <atomic>

#include "FileDownloadResumePolicy.h"
#include "NetworkCore.h"
#include "ProxyPolicy.h"

namespace {

// Announced sizes of the running downloads of the process.
std::atomic<qint64> s_runningBytes{0};

} // namespace

FileDownloader::FileDownloader(const QUrl& url, QObject* parent) : QObject(parent), m_url(url) {}

FileDownloader::FileDownloader(QObject* parent, const QSet<QString>& staticCdnPrefixes)
    : QObject(parent), m_prefixes(staticCdnPrefixes)
{
}

FileDownloader::~FileDownloader()
{
    // Without this the job would go on and this object's share would stay in s_runningBytes for
    // the life of the process.
    abortDownload();
}

void FileDownloader::setTargetUrl(const QUrl& url)
{
    m_url = url;
}

QUrl FileDownloader::targetUrl() const
{
    return m_url;
}

void FileDownloader::setFileLocation(const QString& filePath)
{
    m_fileLocation = filePath;
}

QString FileDownloader::fileLocation() const
{
    return m_fileLocation;
}

void FileDownloader::checkDiskSpace(bool enabled)
{
    m_checkDiskSpace = enabled;
}

void FileDownloader::calcSpeed(bool enabled)
{
    m_calcSpeed = enabled;
}

void FileDownloader::setTimeout(int ms)
{
    m_timeoutMs = ms;
}

// Settings are copied into the job here, so a setter called during a transfer only affects the
// next start. A running transfer is aborted first and gives no final signal.
void FileDownloader::startDownload()
{
    abortDownload();
    m_data.clear();
    m_received = 0;
    m_total = -1;
    // An invalid clock makes the first progress report the base of the speed measurement.
    m_speedClock.invalidate();

    webproxy::JobSpec transfer;
    transfer.url = m_url;
    transfer.timeoutMs = m_timeoutMs;
    transfer.filePath = m_fileLocation;
    // A download into memory has no file to continue, so only one with a file location can be
    // resumable.
    transfer.resumable = !m_fileLocation.isEmpty() && FileDownloadResumePolicy::isResumable(m_prefixes, m_url);
    transfer.checkDiskSpace = m_checkDiskSpace;
    transfer.memoryLimit = maximumMemoryBytes();

    auto* job = new webproxy::HttpJob(std::move(transfer));
    // The id is read before submit(), after which the job belongs to the network thread and may
    // end and be deleted there.
    m_jobId = job->id();
    // Dropped at abort, so an aborted or destroyed downloader gets no late
    // callback and holds nothing until the network thread ends the job.
    m_jobConnections = {
        connect(job, &webproxy::HttpJob::progress, this, &FileDownloader::onJobProgress, Qt::QueuedConnection),
        connect(job, &webproxy::HttpJob::done, this, &FileDownloader::onJobDone, Qt::QueuedConnection),
        connect(
            job, &webproxy::HttpJob::diskSpaceNotEnough, this,
            [this](quint64 jobId) {
                if (jobId == m_jobId)
                    emit sigDiskSpaceNotEnough();
            },
            Qt::QueuedConnection),
    };
    // Submitted last, so that the connections exist before the job can emit anything.
    webproxy::submit(job);
}

bool FileDownloader::isRunning() const
{
    return m_jobId != 0;
}

void FileDownloader::abortDownload()
{
    if (m_jobId == 0)
        return;
    dropJobConnections();
    webproxy::cancel(m_jobId);
    m_jobId = 0;
    releaseAccountedSize();
}

QByteArray FileDownloader::downloadedData() const
{
    return m_data;
}

qint64 FileDownloader::bytesReceived() const
{
    return m_received;
}

qint64 FileDownloader::bytesTotal() const
{
    return m_total;
}

// Compares the announced sizes of running downloads with the configured limit. A setting that is
// not a number or is negative falls back to 4 GiB (4294967296 bytes); zero is kept and makes the
// answer false.
bool FileDownloader::downloadingWholeFileSizeNotOverLimit()
{
    bool ok = false;
    qint64 limit = webproxy::setting("DownloadingSizeLimit", qint64(4) << 30).toLongLong(&ok);
    if (!ok || limit < 0)
        limit = qint64(4) << 30;
    return s_runningBytes.load() < limit;
}

bool FileDownloader::removeKeptPart(const QString& filePath)
{
    return !filePath.isEmpty() && webproxy::PartFile::removeKept(filePath);
}

qint64 FileDownloader::downloadingWholeFileSize()
{
    return s_runningBytes.load();
}

qint64 FileDownloader::maximumMemoryBytes()
{
    return webproxy::maximumMemoryBytes();
}

void FileDownloader::dropJobConnections()
{
    for (const QMetaObject::Connection& connection : qAsConst(m_jobConnections))
        disconnect(connection);
    m_jobConnections.clear();
}

// Takes back exactly this object's share; a second call subtracts zero.
void FileDownloader::releaseAccountedSize()
{
    s_runningBytes -= m_accounted;
    m_accounted = 0;
}

void FileDownloader::onJobProgress(quint64 jobId, qint64 received, qint64 total)
{
    if (jobId != m_jobId)
        return;
    m_received = received;
    m_total = total;
    if (total > 0 && total != m_accounted) {
        s_runningBytes += total - m_accounted;
        m_accounted = total;
    }
    emit progress(received, total);
    if (!m_calcSpeed)
        return;
    if (!m_speedClock.isValid()) {
        m_speedClock.start();
        m_speedBytes = received;
        return;
    }
    if (received < m_speedBytes) {
        // The transfer started again from the beginning.
        m_speedClock.restart();
        m_speedBytes = received;
        return;
    }
    const qint64 ms = m_speedClock.elapsed();
    if (ms >= 1000) {
        emit speed(received - m_speedBytes, ms);
        m_speedClock.restart();
        m_speedBytes = received;
    }
}

void FileDownloader::onJobDone(quint64 jobId, std::shared_ptr<const webproxy::JobOutcome> outcome)
{
    if (jobId != m_jobId)
        return; // an aborted or replaced transfer
    // The running state is cleared before any signal goes out, so a slot sees isRunning() as false
    // and can start the next download.
    dropJobConnections();
    m_jobId = 0;
    releaseAccountedSize();
    m_received = outcome->bytes;
    if (outcome->error == 0) {
        m_total = outcome->bytes;
        if (m_fileLocation.isEmpty())
            m_data = outcome->body;
        emit finished();
        return;
    }
    // Certificate failures give two signals: the list of SSL errors first, then the general error.
    if (outcome->error == QNetworkReply::SslHandshakeFailedError)
        emit signalUnexpectedSslError(outcome->sslErrors);
    emit error(outcome->error, outcome->errorText);
}
