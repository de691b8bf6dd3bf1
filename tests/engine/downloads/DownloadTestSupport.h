#pragma once

// Shared by the download tests: the engine with a local server as its chosen
// node, what the transfer hub and an item report, and file helpers. Items and
// the hub work on the test thread, so the recorders connect directly.

#include <QFile>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtTest>

#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "FileDownloadObject.h"
#include "FileTransferState.h"
#include "LocalHttpServer.h"
#include "LocalNode.h"
#include "ZolSettings.h"

namespace downloadtest {

inline QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

inline QByteArray content(int size, char salt = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 26 + salt) % 26);
    return bytes;
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline void setSizeLimit(const QVariant& bytes)
{
    ZolSettings::instance()->setSetting(QStringLiteral("WebProxy/DownloadingSizeLimit"), bytes);
}

// Starts the engine and makes `server` its node, static address "/static".
inline bool startEngineWithNode(LocalHttpServer& server)
{
    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    return engine && enginetest::waitForInit() && localnode::chooseLocalNode(engine, server);
}

// What the hub is told, for every uuid.
class HubRecorder : public QObject
{
public:
    HubRecorder()
    {
        FileTransferState* const hub = FileTransferState::instance();
        connect(hub, &FileTransferState::signalFileTransferStateChanged, this,
                [this](const QString& uuid, int state) { states.append({uuid, state}); });
        connect(hub, &FileTransferState::signalUpdateTransferProgress, this,
                [this](const QString& uuid, int percent) { percents.append({uuid, percent}); });
        connect(hub, &FileTransferState::signalUpdateTransferFileNumber, this,
                [this](int number) { fileNumbers.append(number); });
    }

    QList<int> statesOf(const QString& uuid) const { return valuesOf(states, uuid); }
    QList<int> percentsOf(const QString& uuid) const { return valuesOf(percents, uuid); }
    // The uuids that got `state`, in order.
    QStringList uuidsWith(int state) const
    {
        QStringList found;
        for (const auto& entry : states) {
            if (entry.second == state)
                found.append(entry.first);
        }
        return found;
    }
    void clear()
    {
        states.clear();
        percents.clear();
        fileNumbers.clear();
    }

    QList<QPair<QString, int>> states;
    QList<QPair<QString, int>> percents;
    QList<int> fileNumbers;

private:
    static QList<int> valuesOf(const QList<QPair<QString, int>>& list, const QString& uuid)
    {
        QList<int> values;
        for (const auto& entry : list) {
            if (entry.first == uuid)
                values.append(entry.second);
        }
        return values;
    }
};

// What one item tells the window.
class ItemRecorder : public QObject
{
public:
    explicit ItemRecorder(FileDownloadObject* item)
    {
        connect(item, &FileDownloadObject::updateDownloadProgressSignal, this,
                [this](qlonglong received, qlonglong total) { progress.append({received, total}); });
        connect(item, &FileDownloadObject::updateDownloadSpeedSignal, this, [this] { ++speeds; });
        connect(item, &FileDownloadObject::downloadingAndToDownloadFileCountSignal, this,
                [this](int count) { counts.append(count); });
        connect(item, &FileDownloadObject::updateDownloadStatusSignal, this,
                [this](bool success, qulonglong total) { statuses.append({success, total}); });
        connect(item, &FileDownloadObject::diskSpaceNotEnoughSignal, this, [this] { ++diskSpace; });
        connect(item, &FileDownloadObject::deleteDownloadItemSignal, this, [this] { ++deletes; });
        connect(item, &FileDownloadObject::downloadFinishSignal, this, [this] { ++finishSignals; });
    }

    void clear()
    {
        progress.clear();
        counts.clear();
        statuses.clear();
        speeds = diskSpace = deletes = finishSignals = 0;
    }

    QList<QPair<qlonglong, qlonglong>> progress;
    QList<int> counts;
    QList<QPair<bool, qulonglong>> statuses;
    int speeds = 0;
    int diskSpace = 0;
    int deletes = 0;
    int finishSignals = 0;
};

} // namespace downloadtest
