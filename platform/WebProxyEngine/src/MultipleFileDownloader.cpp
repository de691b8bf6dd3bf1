/*
 * Downloads a growing list of files with a limited number of transfers at once. pump() is the
 * centre: it launches pending payloads up to the limit through a FileDownloader each, and runs
 * again whenever a file is added or ends. Payloads move from Pending to Running and then to Done
 * or Failed. The final signal is held back until setNoMoreFiles() has closed the list and nothing
 * is running, and m_reported keeps it from being repeated.
 */
#include "MultipleFileDownloader.h"

#include <QUrl>

#include "FileDownloader.h"

// At least one slot is kept: with zero, pump() would launch nothing and take the idle state for
// the end.
MultipleFileDownloader::MultipleFileDownloader(int maxConcurrent, QObject* parent)
    : QObject(parent), m_maxConcurrent(qMax(1, maxConcurrent))
{
}

MultipleFileDownloader::~MultipleFileDownloader() = default;

void MultipleFileDownloader::setStaticCdnLists(const QSet<QString>& prefixes)
{
    m_prefixes = prefixes;
}

void MultipleFileDownloader::appendPayload(const QString& url, const QString& filePath)
{
    Payload payload;
    payload.url = url;
    payload.filePath = filePath;
    m_payloads.append(payload);
    // A new file reopens the batch, so the final signal can come once more after it.
    m_reported = false;
    reportCount();
    if (m_started)
        pump();
}

// A size of zero means unknown, and the announced sizes of the files are summed instead.
void MultipleFileDownloader::setNoMoreFiles(qulonglong wholeSizeInKB)
{
    m_noMoreFiles = true;
    m_wholeSizeInKB = wholeSizeInKB;
    if (m_started)
        pump();
}

void MultipleFileDownloader::start()
{
    m_started = true;
    pump();
}

// Running files go back to Pending and finished ones stay, so start() takes up the rest. The count
// is not reported, since pending and running files count alike.
void MultipleFileDownloader::abortAll()
{
    m_started = false;
    for (Payload& payload : m_payloads) {
        if (payload.state != State::Running)
            continue;
        // Disconnected before the abort, so nothing from this downloader can reach the payload
        // after its reset.
        payload.downloader->disconnect(this);
        payload.downloader->abortDownload();
        payload.downloader->deleteLater();
        payload.downloader = nullptr;
        payload.state = State::Pending;
        payload.received = 0;
    }
}

// Only resets the states. The files are launched by the next pump(), from start() or when another
// file ends.
void MultipleFileDownloader::retryFailedFiles()
{
    for (Payload& payload : m_payloads) {
        if (payload.state == State::Failed) {
            payload.state = State::Pending;
            payload.received = 0;
            payload.errorCode = 0;
            payload.errorText.clear();
            m_reported = false;
        }
    }
    reportCount();
}

qulonglong MultipleFileDownloader::getWholeBytesSize() const
{
    // The size given by the caller wins over the sum: 2048 KB gives 2097152 bytes.
    if (m_noMoreFiles && m_wholeSizeInKB > 0)
        return m_wholeSizeInKB * 1024;
    qulonglong sum = 0;
    for (const Payload& payload : m_payloads) {
        // Files whose size is not yet known add nothing, so the sum grows as replies arrive.
        if (payload.total > 0)
            sum += qulonglong(payload.total);
    }
    return sum;
}

int MultipleFileDownloader::getDownloadingAndToDownloadFileCount() const
{
    int count = 0;
    for (const Payload& payload : m_payloads) {
        if (payload.state == State::Pending || payload.state == State::Running)
            ++count;
    }
    return count;
}

int MultipleFileDownloader::failedFileCount() const
{
    int count = 0;
    for (const Payload& payload : m_payloads) {
        if (payload.state == State::Failed)
            ++count;
    }
    return count;
}

void MultipleFileDownloader::pump()
{
    if (!m_started)
        return;
    int running = 0;
    for (const Payload& payload : m_payloads) {
        if (payload.state == State::Running)
            ++running;
    }
    // Files start in the order they were appended; with a limit of 3 and 2 running, one more is
    // launched.
    for (int i = 0; i < m_payloads.size() && running < m_maxConcurrent; ++i) {
        if (m_payloads[i].state == State::Pending) {
            launch(i);
            ++running;
        }
    }
    // No file running means none is pending either: the loop above would have launched it.
    if (running > 0 || !m_noMoreFiles || m_reported)
        return;
    // Set before the signal, so a slot that calls start() does not set off a second report.
    m_reported = true;
    for (const Payload& payload : m_payloads) {
        if (payload.state == State::Failed) {
            // One error stands for the whole batch: that of the first failed file in list order,
            // not in time.
            emit sigError(payload.errorCode, payload.errorText, payload.url);
            return;
        }
    }
    emit sigFinished();
}

void MultipleFileDownloader::launch(int index)
{
    // The reference must not outlive a change of the list. It holds here because job reports are
    // queued and cannot run inside startDownload().
    Payload& payload = m_payloads[index];
    auto* downloader = new FileDownloader(this, m_prefixes);
    downloader->checkDiskSpace(true);
    downloader->calcSpeed(true);
    downloader->setTargetUrl(QUrl(payload.url, QUrl::TolerantMode));
    downloader->setFileLocation(payload.filePath);
    payload.downloader = downloader;
    payload.state = State::Running;
    payload.received = 0;
    // The lambdas carry the downloader, not the index, and indexOf() finds its payload when the
    // signal arrives.
    connect(downloader, &FileDownloader::progress, this,
            [this, downloader](qint64 received, qint64 total) { onFileProgress(downloader, received, total); });
    connect(downloader, &FileDownloader::speed, this, &MultipleFileDownloader::sigDownloadSpeed);
    connect(downloader, &FileDownloader::sigDiskSpaceNotEnough, this, &MultipleFileDownloader::sigDiskSpaceNotEnough);
    connect(downloader, &FileDownloader::finished, this,
            [this, downloader] { onFileEnded(downloader, true, 0, QString()); });
    connect(downloader, &FileDownloader::error, this, [this, downloader](int code, const QString& text) {
        onFileEnded(downloader, false, code, text);
    });
    downloader->startDownload();
}

// Pass no null pointer: ended and aborted payloads hold null and would match.
int MultipleFileDownloader::indexOf(const FileDownloader* downloader) const
{
    for (int i = 0; i < m_payloads.size(); ++i) {
        if (m_payloads[i].downloader == downloader)
            return i;
    }
    return -1;
}

void MultipleFileDownloader::onFileProgress(FileDownloader* downloader, qint64 received, qint64 total)
{
    const int index = indexOf(downloader);
    if (index < 0)
        return;
    m_payloads[index].received = received;
    // An unknown total does not overwrite one learned earlier.
    if (total > 0)
        m_payloads[index].total = total;
    reportProgress();
}

void MultipleFileDownloader::onFileEnded(FileDownloader* downloader, bool ok, int code, const QString& text)
{
    const int index = indexOf(downloader);
    if (index < 0)
        return;
    Payload& payload = m_payloads[index];
    payload.downloader = nullptr;
    downloader->disconnect(this);
    // Deletion is deferred because this runs inside a signal of the downloader, which is also
    // still read below.
    downloader->deleteLater();
    if (ok) {
        payload.state = State::Done;
        payload.received = downloader->bytesReceived();
        // The real size replaces the announced one, so the sums agree at the end.
        payload.total = payload.received;
    } else {
        payload.state = State::Failed;
        payload.errorCode = code;
        payload.errorText = text;
    }
    // Progress and count go out before pump(), so listeners see the last count before the final
    // signal.
    reportProgress();
    reportCount();
    pump();
}

void MultipleFileDownloader::reportProgress()
{
    qint64 received = 0;
    for (const Payload& payload : m_payloads) {
        // Bytes of a failed file are left out, so the reported sum can fall.
        if (payload.state == State::Done || payload.state == State::Running)
            received += payload.received;
    }
    emit sigProgress(received, qint64(getWholeBytesSize()));
}

// Reports changes only: a file going from Pending to Running gives no signal.
void MultipleFileDownloader::reportCount()
{
    const int count = getDownloadingAndToDownloadFileCount();
    if (count == m_lastCount)
        return;
    m_lastCount = count;
    emit sigDownloadingAndToDownloadFileCount(count);
}
