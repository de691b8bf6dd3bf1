#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include "zolutils_export.h"

// One transfer command of the transfer window: a delete command, or the
// re-add of a transfer that completed earlier. Immutable once made.
class ZOLUTILS_EXPORT FileTransferPod
{
public:
    enum Command { None, Delete, AddAlreadySucceed };

    FileTransferPod() = default;
    FileTransferPod(Command command, const QString& uuid, const QString& rootDir = QString(),
                    const QString& filePath = QString(), const QString& displayName = QString(),
                    quint64 sizeInBytes = 0);

    QString uuid() const { return m_uuid; }
    QString rootDir() const { return m_rootDir; }
    QString filePath() const { return m_filePath; }
    QString displayName() const { return m_displayName; }
    quint64 sizeInBytes() const { return m_sizeInBytes; }
    bool isDelCmd() const { return m_command == Delete; }
    bool isAddAlreadySucceed() const { return m_command == AddAlreadySucceed; }

private:
    Command m_command = None;
    QString m_uuid;
    QString m_rootDir;
    QString m_filePath;
    QString m_displayName;
    quint64 m_sizeInBytes = 0;
};

Q_DECLARE_METATYPE(QSharedPointer<FileTransferPod>)
