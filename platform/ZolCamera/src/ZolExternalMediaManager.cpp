/*
 * Serves still frames from one open video and runs splitting, clipping and merging of files as
 * background jobs. Opening a video happens on the caller's thread; its frames are then decoded on
 * the frame thread, while edits run one at a time on the edit thread in the order requested. Those
 * jobs report their results by signals emitted from the worker threads. The mutex guards the state
 * of the open video, and clips are cancelled through two atomic counters that the running job
 * polls.
 */
#include "ZolExternalMediaManager.h"

#include "MediaFile.h"
#include "MediaThreads.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

using namespace zolmedia;

struct ZolExternalMediaManager::Private
{
    // Guards the open video's reader, size, duration and position.
    QMutex mutex;
    // Shared with queued frame jobs, so closing or replacing the video does not destroy a reader
    // still in use.
    std::shared_ptr<FrameReader> video;
    int width = 0;
    int height = 0;
    double duration = 0;
    double position = 0;

    // Clips are numbered; a break cancels every number issued before it.
    std::atomic<quint64> clipIssued{0};
    // Zero cancels nothing, because the first clip gets number 1.
    std::atomic<quint64> clipCancelledUpTo{0};
};

ZolExternalMediaManager* ZolExternalMediaManager::instance()
{
    // Never destroyed: receivers may still be connected at process exit.
    static ZolExternalMediaManager* const manager = new ZolExternalMediaManager;
    return manager;
}

ZolExternalMediaManager::ZolExternalMediaManager()
    : d(new Private)
{
}

ZolExternalMediaManager::~ZolExternalMediaManager() = default;

bool ZolExternalMediaManager::openVideo(const QString& file)
{
    auto reader = std::make_shared<FrameReader>();
    // Opened before the lock is taken, so other callers are not held up while the file is probed.
    const bool ok = reader->open(file).ok();
    QMutexLocker lock(&d->mutex);
    // A failed open also drops the video that was open before.
    d->video = ok ? reader : nullptr;
    d->width = ok ? reader->width() : 0;
    d->height = ok ? reader->height() : 0;
    d->duration = ok ? reader->duration() : 0;
    d->position = 0;
    return ok;
}

void ZolExternalMediaManager::closeVideo()
{
    QMutexLocker lock(&d->mutex);
    d->video.reset();
    d->width = d->height = 0;
    d->duration = 0;
    d->position = 0;
}

void ZolExternalMediaManager::getVideoImageSize(int& width, int& height)
{
    QMutexLocker lock(&d->mutex);
    width = d->width;
    height = d->height;
}

double ZolExternalMediaManager::getVideoDuration()
{
    QMutexLocker lock(&d->mutex);
    return d->duration;
}

void ZolExternalMediaManager::seekVideo(double seconds)
{
    QMutexLocker lock(&d->mutex);
    // Only remembered here, without a range check; decoding waits for getFrameImage().
    d->position = seconds;
}

void ZolExternalMediaManager::getFrameImage()
{
    double position;
    {
        QMutexLocker lock(&d->mutex);
        // Copied in a scope of its own because the overload called below locks the same
        // non-recursive mutex.
        position = d->position;
    }
    getFrameImage(position);
}

void ZolExternalMediaManager::getFrameImage(double seconds)
{
    std::shared_ptr<FrameReader> video;
    {
        QMutexLocker lock(&d->mutex);
        video = d->video;
    }
    // The reader is used by the frame thread alone once it is open.
    frameThread().post([this, video, seconds] {
        QImage image;
        double at = -1;
        if (video)
            video->frameAt(seconds, image, at);
        // Sent even when no video is open, then with a null image and a position of -1.
        Q_EMIT getFrameImageFinished(image, seconds, at);
    });
}

namespace {

// Hooks for edits that have no cancel call of their own: they give up only when the worker threads
// are stopping, and report no progress.
EditHooks stopOnly()
{
    EditHooks hooks;
    hooks.cancelled = [] { return stopping(); };
    return hooks;
}

} // namespace

void ZolExternalMediaManager::splitVideoFile(const QString& file, double at, const QString& firstFile,
                                             const QString& secondFile)
{
    editThread().post([this, file, at, firstFile, secondFile] {
        // Both parts are written before either is renamed, so a failure leaves neither.
        QString firstTemp, secondTemp;
        bool ok = !firstFile.isEmpty() && !secondFile.isEmpty() && firstFile != secondFile && at > 0;
        ok = ok && writePieces({Piece{file, 0, at}}, firstFile, stopOnly(), &firstTemp).ok();
        // With `at` = 10 the parts are [0, 10) and [10, end). Both bounds move to the same key
        // frame at or before 10, so the parts meet without gap or overlap.
        ok = ok && writePieces({Piece{file, at, -1}}, secondFile, stopOnly(), &secondTemp).ok();
        ok = ok && commitTemporary(firstTemp, firstFile);
        ok = ok && commitTemporary(secondTemp, secondFile);
        if (!ok) {
            for (const QString& temp : {firstTemp, secondTemp}) {
                if (!temp.isEmpty())
                    QFile::remove(temp);
            }
        }
        // Success is reported with the source file's name, not with those of the parts; an empty
        // name means failure.
        Q_EMIT splitVideoFileFinish(ok ? file : QString());
    });
}

void ZolExternalMediaManager::clampVideoFile(const QString& file, double start, double end, const QString& dstFile)
{
    editThread().post([this, file, start, end, dstFile] {
        // The range is checked first, so nothing is written for an empty one. An `end` of -1 with
        // `start` 0 is refused too, although a Piece would read it as the end of the file.
        const bool ok = end > start && writePieces({Piece{file, start, end}}, dstFile, stopOnly()).ok();
        Q_EMIT clampVideoFileFinish(ok ? dstFile : QString());
    });
}

void ZolExternalMediaManager::clipGroupVideoFile(const QString& file, const QVector<QPair<double, double>>& ranges,
                                                 const QString& dstFile)
{
    // Numbered when requested, not when the job starts, so a break also reaches clips still
    // waiting in the queue.
    const quint64 number = ++d->clipIssued;
    editThread().post([this, file, ranges, dstFile, number] {
        std::vector<Piece> pieces;
        // Pieces keep the caller's order; ranges are neither sorted nor joined here.
        for (const auto& range : ranges)
            pieces.push_back(Piece{file, range.first, range.second});
        EditHooks hooks;
        // After clips 1 and 2 are issued, a break stores 2: both give up at their next poll, while
        // a later clip 3 runs normally.
        hooks.cancelled = [this, number] { return stopping() || number <= d->clipCancelledUpTo.load(); };
        hooks.progress = [this](int value) { Q_EMIT clipGroupVideoProceValue(value); };
        const Status s = pieces.empty() ? Status::failure(EditNoInput, QString()) : writePieces(pieces, dstFile, hooks);
        if (s.ok())
            Q_EMIT clipGroupFrameFinished(dstFile);
        else
            Q_EMIT clipGroupFrameFileError(dstFile, s.code == EditCancelled);
    });
}

void ZolExternalMediaManager::breakClipGroupVideoFile()
{
    d->clipCancelledUpTo.store(d->clipIssued.load());
}

void ZolExternalMediaManager::mergeVideoFiles(const std::vector<QString>& files, const QString& dstVideoFile)
{
    editThread().post([this, files, dstVideoFile] {
        std::vector<Piece> pieces;
        for (const QString& file : files)
            pieces.push_back(Piece{file, 0, -1});
        const Status s = writePieces(pieces, dstVideoFile, stopOnly());
        if (s.ok()) {
            Q_EMIT mergeVideoFilesFinish(dstVideoFile);
            return;
        }
        switch (s.code) {
        case EditNoInput:
            Q_EMIT mergeVideoFilesError(MergeNoInput);
            break;
        case EditInputUnreadable:
            Q_EMIT mergeVideoFilesError(MergeInputUnreadable);
            break;
        case EditStreamsMismatch:
            Q_EMIT mergeVideoFilesError(MergeStreamsMismatch);
            break;
        // EditOutputFailed, EditEmptyRange and EditCancelled all arrive here, so a merge given up
        // at shutdown is reported as an output failure.
        default:
            Q_EMIT mergeVideoFilesError(MergeOutputFailed);
            break;
        }
    });
}
