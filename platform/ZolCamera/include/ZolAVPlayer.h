#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

#include "ZOLAVPlayerError.h"
#include "zolcamera_export.h"

// A media player over one local file, without an output device: it loads the
// file, keeps a playback clock and extracts frames.
//
// Units: positions in milliseconds; durationF() in seconds.
// Work (opening, decoding) runs on the library's frame thread; the signals
// are emitted on the player's own thread, never inside the call.
// Failures: a load gives error(ZOLAVPlayerError); a frame extraction gives
// the argument-less error(), with the reason in lastError().
class ZOLCAMERA_EXPORT ZolAVPlayer : public QObject
{
    Q_OBJECT
public:
    // No options are read yet; the hash is kept for callers that pass them.
    explicit ZolAVPlayer(QObject* parent = nullptr, const QHash<QString, QVariant>& options = {});
    ~ZolAVPlayer() override;

    void setFile(const QString& file);
    QString file() const;
    // Starts loading the file; completion is loaded() or error(ZOLAVPlayerError).
    // Returns false (and still reports the error) when no file is set.
    bool load();
    bool isLoaded() const;
    // 0 to 100, kept for playback.
    void setVolume(int volume);
    int volume() const;
    // Starts the playback clock.
    void play();
    bool isPlaying() const;
    // Milliseconds since play(), up to the duration; 0 before.
    qint64 position() const;
    // The frame shown at `position` ms: imageExtracted(image) or error().
    void getImageByPosition(qint64 position);
    // Duration of the loaded container in seconds; 0 before a load succeeded.
    double durationF() const;
    // Why the last load or extraction failed.
    ZOLAVPlayerError lastError() const;

Q_SIGNALS:
    void loaded();
    void error(ZOLAVPlayerError error);
    void error();
    void imageExtracted(const QImage& image);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
