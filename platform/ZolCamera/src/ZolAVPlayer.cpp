/*
 * Loads files and extracts still images on the shared frame thread, then hands each outcome back
 * to the player's own thread, where state changes and signals are emitted. A job captures copies
 * of its inputs plus the shared Link, and reaches the player only through that. Playing is a clock
 * that play() starts; position() reads it, capped by the duration a successful load() stored.
 */
#include "ZolAVPlayer.h"

#include "MediaFile.h"
#include "MediaThreads.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <functional>

using namespace zolmedia;

namespace {

// Lets jobs on the frame thread post to the player while it lives; the
// player's destructor clears it under the same lock, so a job never posts to
// a player being destroyed.
struct Link
{
    QMutex mutex;
    ZolAVPlayer* player = nullptr;

    void post(std::function<void(ZolAVPlayer*)> job)
    {
        QMutexLocker lock(&mutex);
        // The lock keeps the player alive until the event is queued; Qt discards events still
        // pending for an object when it is destroyed.
        if (ZolAVPlayer* const p = player)
            QMetaObject::invokeMethod(p, [p, job] { job(p); }, Qt::QueuedConnection);
    }
};

ZOLAVPlayerError toError(const Status& s)
{
    // The cast relies on status codes sharing their numbers with the Error enum, as openInput
    // promises.
    return ZOLAVPlayerError(ZOLAVPlayerError::Error(s.code), s.ffmpegText);
}

} // namespace

struct ZolAVPlayer::Private
{
    QHash<QString, QVariant> options;
    QString file;
    int volume = 100;
    bool loaded = false;
    double duration = 0;
    quint64 loadNumber = 0; // results of older loads are dropped
    QElapsedTimer clock;
    ZOLAVPlayerError lastError;
    std::shared_ptr<Link> link = std::make_shared<Link>();
};

ZolAVPlayer::ZolAVPlayer(QObject* parent, const QHash<QString, QVariant>& options)
    : QObject(parent)
    , d(new Private)
{
    d->options = options;
    d->link->player = this;
}

ZolAVPlayer::~ZolAVPlayer()
{
    QMutexLocker lock(&d->link->mutex);
    d->link->player = nullptr;
}

void ZolAVPlayer::setFile(const QString& file)
{
    d->file = file;
    d->loaded = false;
    d->duration = 0;
    // Makes a load still under way stale, so its result cannot mark the new file as loaded.
    ++d->loadNumber;
    d->clock.invalidate();
}

QString ZolAVPlayer::file() const
{
    return d->file;
}

bool ZolAVPlayer::load()
{
    const QString file = d->file;
    const quint64 number = ++d->loadNumber;
    std::shared_ptr<Link> link = d->link;
    frameThread().post([file, number, link] {
        FrameReader reader;
        const Status s = reader.open(file);
        const double duration = reader.duration();
        link->post([s, duration, number](ZolAVPlayer* player) {
            Private& d = *player->d;
            // Two quick load() calls take numbers 1 and 2; when result 1 arrives the counter is at
            // 2, so it is dropped without a signal.
            if (d.loadNumber != number)
                return;
            if (s.ok()) {
                d.loaded = true;
                d.duration = duration;
                Q_EMIT player->loaded();
            } else {
                d.lastError = toError(s);
                Q_EMIT player->error(d.lastError);
            }
        });
    });
    // Tells only that a file name was set; whether it opens is reported later by loaded() or
    // error().
    return !file.isEmpty();
}

bool ZolAVPlayer::isLoaded() const
{
    return d->loaded;
}

void ZolAVPlayer::setVolume(int volume)
{
    d->volume = std::max(0, std::min(100, volume));
}

int ZolAVPlayer::volume() const
{
    return d->volume;
}

void ZolAVPlayer::play()
{
    d->clock.start();
}

bool ZolAVPlayer::isPlaying() const
{
    return d->clock.isValid();
}

qint64 ZolAVPlayer::position() const
{
    if (!d->clock.isValid())
        return 0;
    // With a duration of 2.5 s, 4000 ms elapsed gives 2500. Before a successful load the duration
    // is 0, and so is the position.
    return std::min<qint64>(d->clock.elapsed(), qint64(d->duration * 1000));
}

void ZolAVPlayer::getImageByPosition(qint64 position)
{
    const QString file = d->file;
    std::shared_ptr<Link> link = d->link;
    frameThread().post([file, position, link] {
        // A reader of its own makes this independent of load(). Requests carry no number, so a
        // later setFile() does not drop their result.
        FrameReader reader;
        QImage image;
        double at = -1;
        Status s = reader.open(file);
        if (s.ok())
            s = reader.frameAt(double(position) / 1000.0, image, at);
        link->post([s, image](ZolAVPlayer* player) {
            if (s.ok()) {
                Q_EMIT player->imageExtracted(image);
            } else {
                player->d->lastError = toError(s);
                Q_EMIT player->error();
            }
        });
    });
}

double ZolAVPlayer::durationF() const
{
    return d->duration;
}

ZOLAVPlayerError ZolAVPlayer::lastError() const
{
    return d->lastError;
}
