#pragma once

#include <QImage>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

#include "zolcamera_export.h"

// The process-wide video tool box. Results of its operations arrive as the
// signals below.
//
// Units: every time and position here is in seconds.
// Files: names are local paths only; inputs and outputs are opened with the
// protocol whitelist "file", so a network address or a device is refused.
//
// Edits (merge, split, clamp, clip) are stream copies, never re-encoded,
// carrying every video and audio stream of their input. A cut falls on the
// video key frame at or before the time asked for; a bound at or past the
// end means the end. Each output is written to a temporary file beside its
// destination and renamed on success, so a failed or cancelled edit leaves no
// destination. Edits run on the library's edit thread, one at a time in
// request order, and their result signals are emitted from that thread.
//
// The open video (one at a time) is opened and closed in the call; frame
// requests capture the open video and position at the time of the call and
// are decoded on the library's frame thread, which emits
// getFrameImageFinished. Every result arrives after the call has returned.
class ZOLCAMERA_EXPORT ZolExternalMediaManager : public QObject
{
    Q_OBJECT
public:
    // Codes of mergeVideoFilesError.
    enum MergeError {
        MergeNoInput = 1,        // no file, or no destination
        MergeInputUnreadable = 2, // an input is missing or no media file
        MergeStreamsMismatch = 3, // inputs differ in streams or codec parameters
        MergeOutputFailed = 4,   // the destination cannot be written
    };

    // The same object on every call, from any thread.
    static ZolExternalMediaManager* instance();

    // Opens `file` as the open video (closing the one before); false when it
    // cannot be opened or has no decodable video. The position goes to 0.
    bool openVideo(const QString& file);
    void closeVideo();
    // Width and height of the open video; both 0 when none is open.
    void getVideoImageSize(int& width, int& height);
    // Duration of the open video in seconds; 0 when none is open.
    double getVideoDuration();
    // Sets the position that getFrameImage() shows.
    void seekVideo(double seconds);
    // The frame shown at the position (the last frame starting at or before
    // it), as getFrameImageFinished(image, position asked, frame's position).
    // On failure (no open video, position outside it) the image is null and
    // the frame's position is -1. The position itself does not move.
    void getFrameImage();
    void getFrameImage(double seconds);

    // Writes [0, at) to `firstFile` and [at, end) to `secondFile`; finishes
    // with splitVideoFileFinish(file), or with an empty name on failure
    // (then neither output exists).
    void splitVideoFile(const QString& file, double at, const QString& firstFile, const QString& secondFile);
    // Writes [start, end) of `file` to `dstFile`; clampVideoFileFinish(dstFile),
    // or an empty name on failure.
    void clampVideoFile(const QString& file, double start, double end, const QString& dstFile);
    // Writes the ranges [first, second) of `file` one after another to
    // `dstFile`. Progress 0 to 100 through clipGroupVideoProceValue, then
    // clipGroupFrameFinished(dstFile) or clipGroupFrameFileError(dstFile, cancelled).
    void clipGroupVideoFile(const QString& file, const QVector<QPair<double, double>>& ranges,
                            const QString& dstFile);
    // Cancels every clip requested before this call that has not finished.
    void breakClipGroupVideoFile();
    // Writes the files one after the other to `dstVideoFile`, each input's
    // timestamps offset by the durations before it. The inputs must match in
    // stream kinds and codec parameters. mergeVideoFilesFinish(dstVideoFile)
    // or mergeVideoFilesError(MergeError).
    void mergeVideoFiles(const std::vector<QString>& files, const QString& dstVideoFile);

Q_SIGNALS:
    void mergeVideoFilesError(int errorCode);
    void mergeVideoFilesFinish(const QString& dstVideoFile);
    void splitVideoFileFinish(const QString& fileName);
    void clampVideoFileFinish(const QString& fileName);
    void clipGroupFrameFinished(const QString& fileName);
    void clipGroupFrameFileError(const QString& fileName, bool isBreaked);
    void clipGroupVideoProceValue(int value);
    void getFrameImageFinished(QImage image, double srcFrame, double frame);

private:
    ZolExternalMediaManager();
    ~ZolExternalMediaManager() override;

    struct Private;
    std::unique_ptr<Private> d;
};
