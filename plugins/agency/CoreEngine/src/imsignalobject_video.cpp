// Video tools of the client signal hub: forwards to the media library, the
// merge of recorded segments and the draft with its cover frame.

#include "imsignalobject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

#include "CoreEngine.h"
#include "EngineLog.h"
#include "ZolAVPlayer.h"
#include "ZolBaseUtils.h"
#include "ZolExternalMediaManager.h"
#include "ZolSettings.h"
#include "ZolTime.h"

namespace {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/src/imsignalobject_video";
const QString kSegmentFolderKey = QStringLiteral("VideoTools/SegmentFolder");

ZolExternalMediaManager* media()
{
    return ZolExternalMediaManager::instance();
}

// The same file or folder, whether or not it exists.
QString normalPath(const QString& path)
{
    // canonicalFilePath resolves links but returns an empty string for a path that does not exist.
    // Such a path is only made absolute and tidied as text, so "/rec/a/../b.mp4" becomes
    // "/rec/b.mp4".
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Expects two normalPath results. The appended slash keeps "/rec/microlecture2" from counting as
// inside "/rec/microlecture", and a folder is not inside itself.
bool isInside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

QString ImSignalObject::segmentFolder()
{
    const QString fallback = ZolBaseUtils::productDataFolder() + QStringLiteral("/microlecture");
    const QString folder = ZolSettings::instance()->getSetting(kSegmentFolderKey, fallback).toString();
    // A setting stored as empty counts as unset, so the result is never empty.
    return folder.isEmpty() ? fallback : folder;
}

void ImSignalObject::setMicrolectureCache(int id, int collectionId, QString collectionName, QString videoFile,
                                          QString zdbFile, int duration, std::vector<QString> segments)
{
    m_microlecture.id = id;
    m_microlecture.collectionId = collectionId;
    m_microlecture.collectionName = std::move(collectionName);
    m_microlecture.videoPath = std::move(videoFile);
    m_microlecture.zdbFilePath = std::move(zdbFile);
    m_microlecture.duration = duration;
    // Replaces the list even while a merge is pending; that merge keeps its own copy of its inputs
    // in m_pendingMerges.
    m_segments = std::move(segments);
}

void ImSignalObject::clearMicrolectureCache()
{
    // The id, the collection and the zdb path stay. Pending merges are untouched and still match
    // their results.
    m_segments.clear();
    m_microlecture.duration = 0;
    m_microlecture.videoPath.clear();
}

void ImSignalObject::setIsCloseClassroom(bool isCloseClassroom)
{
    // A one-shot switch: the request or finish that acts on it resets it, while a merge error
    // leaves it set for the next one.
    m_isCloseClassroom = isCloseClassroom;
}

void ImSignalObject::mergeVideoFiles(const std::vector<QString>& files, QString dst)
{
    ZOL_ENGINE_INFO(kLogFile) << "mergeVideoFiles" << files.size();
    if (files.empty())
        return;
    m_segments = files;
    // One-segment requests count too. If a and b are merging as request 1 and c then arrives alone
    // as request 2, the finish of 1 is no longer the latest, so it removes a and b but not c,
    // which m_segments now lists.
    ++m_latestMergeRequest;
    if (files.size() > 1) {
        // Queued before the library is called, so that a result arriving during the call already
        // finds its entry.
        m_pendingMerges.push_back(PendingMerge{dst, files, m_latestMergeRequest});
        media()->mergeVideoFiles(files, dst);
        return;
    }
    // A single segment is its own result: dst is not used and the file stays where it is.
    if (m_isCloseClassroom) {
        m_isCloseClassroom = false;
        setPlayerFile(files.front());
    } else {
        Q_EMIT signalMergeVideoFileFinish(files.front());
    }
}

void ImSignalObject::onMergeVideoFilesFinish(const QString& dstVideoFile)
{
    // The library finishes merges in request order: the oldest pending merge
    // to this destination is the one that finished.
    const auto found = std::find_if(m_pendingMerges.begin(), m_pendingMerges.end(),
                                    [&](const PendingMerge& m) { return m.destination == dstVideoFile; });
    if (found == m_pendingMerges.end()) {
        // Not one of ours: announced, nothing removed, the flag kept.
        Q_EMIT signalMergeVideoFileFinish(dstVideoFile);
        return;
    }
    // Copied because erase invalidates the iterator, and erased before removeSegments runs: an
    // entry still in the queue would count its own inputs as being read, and none of them would be
    // removed.
    PendingMerge finished = *found;
    m_pendingMerges.erase(found);
    // The latest request's finish also removes the segment list as it stands
    // (the client may have replaced it meanwhile); an older one only its own inputs.
    const bool latest = finished.request == m_latestMergeRequest;
    // The two lists often name the same paths. A repeated path does no harm, since removeSegments
    // skips what no longer exists.
    if (latest)
        finished.files.insert(finished.files.end(), m_segments.begin(), m_segments.end());
    removeSegments(finished);
    // Cleared before the signal goes out, so a receiver that starts a new merge at once does not
    // lose its new list.
    if (latest)
        m_segments.clear();

    if (m_isCloseClassroom) {
        m_isCloseClassroom = false;
        setPlayerFile(dstVideoFile);
    } else {
        Q_EMIT signalMergeVideoFileFinish(dstVideoFile);
    }
}

void ImSignalObject::removeSegments(const PendingMerge& finished)
{
    const QString destination = normalPath(finished.destination);
    QStringList stillRead;
    // Destinations are spared as well as inputs, because a pending merge may be writing to a file
    // that this list names.
    for (const PendingMerge& pending : m_pendingMerges) {
        for (const QString& file : pending.files)
            stillRead << normalPath(file);
        stillRead << normalPath(pending.destination);
    }
    const QString ownFolder = normalPath(segmentFolder());

    for (const QString& path : finished.files) {
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        const QString target = normalPath(path);
        // True when other is the target itself or lies beneath it. A listed folder "/rec/s1" is
        // therefore kept whole when the destination is "/rec/s1/out.mp4".
        auto holds = [&](const QString& other) { return other == target || isInside(other, target); };
        if (holds(destination) || std::any_of(stillRead.begin(), stillRead.end(), holds))
            continue;
        // isDir follows links, so a link to a folder also answers true and needs the separate
        // isSymLink test to reach the branch that keeps it.
        if (info.isDir() && !info.isSymLink()) {
            // The list comes from the client: only the recorder's own folders are wiped.
            if (isInside(target, ownFolder))
                QDir(path).removeRecursively();
            else
                ZOL_ENGINE_WARNING(kLogFile) << "segment folder outside" << ownFolder << "kept:" << path;
        } else if (info.isDir()) {
            ZOL_ENGINE_WARNING(kLogFile) << "segment folder link kept:" << path;
        } else {
            QFile::remove(path);
        }
    }
}

// Nothing is removed on failure: the inputs stay on disk and m_segments stays filled.
void ImSignalObject::onMergeVideoFilesError(int errorNo)
{
    ZOL_ENGINE_INFO(kLogFile) << "onMergeVideoFilesError" << errorNo;
    // An error names no destination; merges end in request order.
    if (!m_pendingMerges.empty())
        m_pendingMerges.pop_front();
    Q_EMIT signalMergeVideoError(errorNo);
}

void ImSignalObject::setPlayerFile(QString file)
{
    // The player is reused until emitDraft drops it. Connecting only on creation keeps a second
    // call from running the slots twice per signal.
    if (!m_firstPlayer) {
        m_firstPlayer = new ZolAVPlayer(this, QHash<QString, QVariant>());
        connect(m_firstPlayer, &ZolAVPlayer::loaded, this, &ImSignalObject::onLoaded);
        connect(m_firstPlayer, QOverload<ZOLAVPlayerError>::of(&ZolAVPlayer::error), this,
                &ImSignalObject::onFirstPlayerError);
    }
    // Stored because getImageByPosition reads the path from here and the draft reports it.
    m_microlecture.videoPath = file;
    m_firstPlayer->setFile(file);
    m_firstPlayer->load();
}

void ImSignalObject::onLoaded()
{
    if (!m_firstPlayer)
        return;
    m_firstPlayer->setVolume(0);
    // Playback waits until control is back in the event loop, after the loaded signal has been
    // handled. A draft may have dropped the player by then, hence the second check.
    QTimer::singleShot(0, this, [this] {
        if (!m_firstPlayer)
            return;
        m_firstPlayer->play();
        m_firstPlayer->getImageByPosition(0);
    });
}

void ImSignalObject::getImageByPosition(qint64 position)
{
    // A separate player extracts the cover, so the first one keeps its loaded file and the
    // duration that emitDraft reads. This one is kept for later extractions.
    if (!m_secondPlayer) {
        m_secondPlayer = new ZolAVPlayer(this, QHash<QString, QVariant>());
        connect(m_secondPlayer, &ZolAVPlayer::imageExtracted, this, &ImSignalObject::onGetFirstFrameImage);
        connect(m_secondPlayer, SIGNAL(error()), this, SLOT(onFrameExtractError()));
    }
    m_secondPlayer->setFile(m_microlecture.videoPath);
    m_secondPlayer->getImageByPosition(position);
}

QString ImSignalObject::draftName() const
{
    // With the facade released the account is empty.
    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    const QString account = engine ? engine->displayAccount() : QString();
    // The stamp is month, day, hour, minute and second: 5 March, 14:07:09 gives "0305140709".
    return qtTrId("ID_imsignalobject_SomeOneOfMicrolectures").arg(account)
        + ZolTime::getDateTime().toString(QStringLiteral("MMddhhmmss"));
}

void ImSignalObject::emitDraft(const QImage& cover, bool logName)
{
    const QString name = draftName();
    if (logName) {
        ZOL_ENGINE_INFO(kLogFile) << "onGetFirstFrameImage:draftName:---" << name << m_microlecture.id
                                  << m_microlecture.duration << m_microlecture.zdbFilePath << m_microlecture.videoPath;
    }
    // Without a first player (an extraction without setPlayerFile) the duration is 0.
    const int duration = m_firstPlayer ? int(m_firstPlayer->durationF()) : 0;
    // The duration is read before the first player is dropped, and its fraction is cut off: 12.9
    // becomes 12.
    Q_EMIT saveDraft(m_microlecture.id, duration, m_microlecture.collectionId, m_microlecture.collectionName, name,
                     m_microlecture.videoPath, m_microlecture.zdbFilePath, cover);
    if (m_firstPlayer) {
        // deleteLater, because this can run inside the player's own error signal. The null pointer
        // makes a waiting onLoaded timer return and the next setPlayerFile create a fresh player.
        m_firstPlayer->deleteLater();
        m_firstPlayer = nullptr;
    }
}

void ImSignalObject::onGetFirstFrameImage(const QImage& img)
{
    emitDraft(img, true);
}

void ImSignalObject::onFrameExtractError()
{
    ZOL_ENGINE_INFO(kLogFile) << "ZolAVPlayer extract frame failed.";
    // A failed extraction still yields a draft, so receivers of saveDraft must accept a null
    // cover.
    emitDraft(QImage(), false);
}

void ImSignalObject::onFirstPlayerError(const ZOLAVPlayerError& error)
{
    ZOL_ENGINE_WARNING(kLogFile) << QStringLiteral("Error: %1, %2").arg(int(error.error())).arg(error.ffmpegErrorString());
    emitDraft(QImage(), false);
}

bool ImSignalObject::openVideo(const QString& file)
{
    // The video opened here is separate from m_microlecture.videoPath, so opening or closing it
    // does not change which file getImageByPosition reads.
    return media()->openVideo(file);
}

void ImSignalObject::closeVideo()
{
    media()->closeVideo();
}

void ImSignalObject::getVideoImageSize(int& width, int& height)
{
    media()->getVideoImageSize(width, height);
}

double ImSignalObject::getVideoDuration()
{
    return media()->getVideoDuration();
}

void ImSignalObject::seekVideo(double seconds)
{
    media()->seekVideo(seconds);
}

void ImSignalObject::getFrameImage()
{
    media()->getFrameImage();
}

void ImSignalObject::getFrameImage(double seconds)
{
    media()->getFrameImage(seconds);
}

void ImSignalObject::splitVideoFile(const QString& file, double at, const QString& firstFile,
                                    const QString& secondFile)
{
    media()->splitVideoFile(file, at, firstFile, secondFile);
}

void ImSignalObject::clampVideoFile(const QString& file, double start, double end, const QString& dstFile)
{
    media()->clampVideoFile(file, start, end, dstFile);
}

void ImSignalObject::clipGroupVideoFile(const QString& file, const QVector<QPair<double, double>>& ranges,
                                        const QString& dstFile)
{
    // The ranges are passed on as given, without being sorted, joined or checked against the
    // video's length.
    media()->clipGroupVideoFile(file, ranges, dstFile);
}

void ImSignalObject::breakClipGroupVideoFile()
{
    media()->breakClipGroupVideoFile();
}
