// The settings file: its reader and the encoder that the safe writer saves,
// against QSettings. The first byte picks the case:
// - 0: the rest is a settings file as found on disk. What the reader finds,
//   encoded and read again, is the same values: a load and a save lose nothing.
// - 1: the rest is values to save, as NUL-separated key and value texts with
//   a type byte before each value. Encoded and read by QSettings, every key
//   (as the settings normalize it) reads back its value.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QtGlobal>

#include "ZolIniFile.h"

namespace {

QTemporaryDir& folder()
{
    // On a memory file system where there is one: the safe writer syncs.
    static QTemporaryDir dir(QFile::exists(QStringLiteral("/dev/shm")) ? QStringLiteral("/dev/shm/zol-fuzz-XXXXXX")
                                                                       : QString());
    return dir;
}

QString settingsFile()
{
    return folder().filePath(QStringLiteral("setting.ini"));
}

// QSettings keeps what it read of a path until the file's time or size
// changes: every write gets a time of its own.
void writeFile(const QByteArray& bytes)
{
    static qint64 tick = 1000000000;
    QFile file(settingsFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()
        || !file.setFileTime(QDateTime::fromSecsSinceEpoch(++tick), QFileDevice::FileModificationTime))
        std::abort();
}

QMap<QString, QVariant> reread(const QMap<QString, QVariant>& values)
{
    writeFile(ZolIniFile::encode(values));
    return ZolIniFile::read(settingsFile());
}

bool same(const QVariant& a, const QVariant& b)
{
    if (a.userType() == QMetaType::QStringList || b.userType() == QMetaType::QStringList
        || a.userType() == QMetaType::QVariantList || b.userType() == QMetaType::QVariantList)
        return a.toStringList() == b.toStringList(); // a list of one reads back as its item
    if (a.userType() == QMetaType::QByteArray || b.userType() == QMetaType::QByteArray)
        return a.userType() == b.userType() && a.toByteArray() == b.toByteArray();
    return a.toString() == b.toString();
}

void readAndSave(const QByteArray& file)
{
    writeFile(file);
    const QMap<QString, QVariant> loaded = ZolIniFile::read(settingsFile());
    const QMap<QString, QVariant> again = reread(loaded);
    if (again.keys() != loaded.keys())
        std::abort();
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
        if (!(again.value(it.key()) == it.value()) && !same(again.value(it.key()), it.value()))
            std::abort();
    }
}

QVariant valueOf(char type, const QByteArray& text)
{
    switch (quint8(type) % 4) {
    case 0: return QString::fromUtf8(text);
    case 1: return QString::fromUtf8(text).split(QLatin1Char(','));
    case 2: return text;
    default: return text.toLongLong();
    }
}

void encodeAndRead(const QByteArray& input)
{
    const QList<QByteArray> parts = input.split('\0');
    QMap<QString, QVariant> values;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString key = ZolIniFile::normalizedKey(QString::fromUtf8(parts.at(i)));
        const QByteArray& value = parts.at(i + 1);
        if (key.isEmpty())
            continue;
        values.insert(key, valueOf(value.isEmpty() ? 0 : value.at(0), value.mid(1)));
    }
    const QMap<QString, QVariant> back = reread(values);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!back.contains(it.key()) || !same(back.value(it.key()), it.value()))
            std::abort();
    }
    if (back.size() != values.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (!folder().isValid())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), int(size - 1));
    if (data[0] % 2 == 0)
        readAndSave(rest);
    else
        encodeAndRead(rest);
    return 0;
}
