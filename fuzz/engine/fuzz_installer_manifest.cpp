// The upgrade manifest through the installer manager's own reader, the one its
// reply handler uses, for a client of version 5.0.0. Oracles beyond no
// sanitizer report:
// - a refused manifest says why; an accepted one names a usable packet (the
//   partial packet of this version, else the installer);
// - every file name taken from an address lies directly in the install
//   folder and is not the folder's marker (in any case);
// - every patch key the manager takes as inside the application folder stays
//   inside it, with either separator.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include "UploaderManager.h"

namespace {

using ZolEngine::UploaderManager;

void checkFileName(const UploaderManager::Packet& packet)
{
    static const QString folder = QStringLiteral("/fuzz/install");
    const QString& name = packet.fileName;
    if (name.isEmpty())
        return;
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
    if (path != folder + QLatin1Char('/') + name || QFileInfo(path).absolutePath() != folder
        || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')) || name == QLatin1String(".")
        || name == QLatin1String("..") || UploaderManager::plainFileName(packet.url) != name
        || name.compare(UploaderManager::folderMarkerName(), Qt::CaseInsensitive) == 0)
        std::abort();
}

void checkPatchKey(const QString& key)
{
    static const QString folder = QStringLiteral("/fuzz/app");
    if (!UploaderManager::isInsideKey(key))
        return;
    for (const QString& form : {key, QString(key).replace(QLatin1Char('\\'), QLatin1Char('/'))}) {
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + form);
        // "." names the folder itself: no file, refused when its MD5 is read.
        if (path != folder && !path.startsWith(folder + QLatin1Char('/')))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    UploaderManager::Manifest manifest;
    QString why;
    if (!UploaderManager::parseManifest(bytes, QStringLiteral("5.0.0"), manifest, why)) {
        if (why.isEmpty())
            std::abort();
        return 0;
    }
    if (!why.isEmpty() || (manifest.partial ? !manifest.partialPacket.usable() : !manifest.installer.usable()))
        std::abort();
    for (const UploaderManager::Packet* packet : {&manifest.partialPacket, &manifest.replacePacket, &manifest.installer})
        checkFileName(*packet);
    for (auto it = manifest.patch.constBegin(); it != manifest.patch.constEnd(); ++it)
        checkPatchKey(it.key());
    return 0;
}
