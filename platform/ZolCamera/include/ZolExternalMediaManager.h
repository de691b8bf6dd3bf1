#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include "zolcamera_export.h"

// The process-wide video tool box. Results of its operations arrive as the
// signals below.
class ZOLCAMERA_EXPORT ZolExternalMediaManager : public QObject
{
    Q_OBJECT
public:
    // The same object on every call, from any thread.
    static ZolExternalMediaManager* instance();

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
};
