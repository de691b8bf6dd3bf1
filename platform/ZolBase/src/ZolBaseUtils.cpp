#include "ZolBaseUtils.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSysInfo>

#include <array>
#include <atomic>

namespace {

std::atomic<int> g_platformAnswer{int(ZolBaseUtils::PlatformAnswer::System)};

bool isAbsoluteUrl(const QString& text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(text).hasMatch();
}

// Keeps a few characters at both ends and stars the rest: 11 or more keep 3 and 4,
// 4 to 10 keep a quarter at each end, shorter texts are starred whole.
QString maskMiddle(const QString& text)
{
    const int n = text.size();
    if (n < 4)
        return QString(n, QLatin1Char('*'));
    // With n at least 4, a quarter is at least one character. Eight characters keep 2 and 2 around
    // 4 stars; eleven keep 3 and 4 around 4.
    const int head = n >= 11 ? 3 : n / 4;
    const int tail = n >= 11 ? 4 : n / 4;
    return text.left(head) + QString(n - head - tail, QLatin1Char('*')) + text.right(tail);
}

// The first and the last character around "***"; one or two characters keep at most the first.
QString maskLocalPart(const QString& text)
{
    const QString stars = QStringLiteral("***");
    if (text.size() <= 1)
        return stars;
    if (text.size() == 2)
        return text.left(1) + stars;
    return text.left(1) + stars + text.right(1);
}

quint32 crc32(const QByteArray& data)
{
    // One entry per byte value, so the loop below handles a byte per step instead of a bit.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void append16(QByteArray& out, quint32 value)
{
    // Low byte first, as ZIP requires: append32 of 0x04034b50 writes the bytes 50 4B 03 04.
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void append32(QByteArray& out, quint32 value)
{
    append16(out, value & 0xFFFF);
    append16(out, value >> 16);
}

// MS-DOS time and date of a local time; before 1980 gives 1980-01-01 00:00:00.
void dosDateTime(const QDateTime& when, quint32* dosTime, quint32* dosDate)
{
    // Seconds are kept in units of two, so 13:45:30 packs to 26624 + 1440 + 15 = 28079. The year
    // has seven bits counted from 1980, hence the cap at 2107. An invalid time is replaced by the
    // current one.
    const QDateTime local = when.isValid() ? when.toLocalTime() : QDateTime::currentDateTime();
    const QDate d = local.date();
    const QTime t = local.time();
    if (d.year() < 1980) {
        *dosTime = 0;
        *dosDate = (1 << 5) | 1;
        return;
    }
    *dosTime = quint32((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    *dosDate = quint32(((qMin(d.year(), 2107) - 1980) << 9) | (d.month() << 5) | d.day());
}

} // namespace

namespace ZolBaseUtils {

QString getMacAddress()
{
    QString fallback;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        if (flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QString address = iface.hardwareAddress();
        if (address.isEmpty() || address == QLatin1String("00:00:00:00:00:00"))
            continue;
        if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning))
            return address;
        if (fallback.isEmpty())
            fallback = address;
    }
    return fallback;
}

QString getMachineUniqueFlag()
{
    // Computed once per process, so a network interface that appears or goes away later cannot
    // change the flag.
    static const QString flag = [] {
        QByteArray source = QSysInfo::machineUniqueId();
        if (source.isEmpty())
            source = getMacAddress().toUtf8();
        if (source.isEmpty())
            source = QSysInfo::machineHostName().toUtf8();
        return QString::fromLatin1(QCryptographicHash::hash(source, QCryptographicHash::Md5).toHex());
    }();
    return flag;
}

QString displayTelephone(const QString& telephone, bool masked, bool withZone)
{
    static const QRegularExpression zonePattern(QStringLiteral("^(\\+|00)[0-9]{1,4}$"));
    const QString text = telephone.trimmed();
    QString zone;
    QString number = text;
    const int dash = text.indexOf(QLatin1Char('-'));
    // Only "+" or "00" with one to four digits counts as a zone. "010-12345678" stays whole and is
    // masked as one number, giving "010*****5678".
    if (dash > 0 && zonePattern.match(text.left(dash)).hasMatch()) {
        zone = text.left(dash);
        number = text.mid(dash + 1);
    }
    if (masked)
        number = maskMiddle(number);
    if (withZone && !zone.isEmpty())
        return zone + QLatin1Char('-') + number;
    return number;
}

QString displayEmail(const QString& email, bool masked)
{
    if (!masked || email.isEmpty())
        return email;
    // The last "@" is the separator, as a quoted local part may contain one itself. Without an
    // "@", or with one only at the start, the whole text is masked: "bob" becomes "b***b".
    const int at = email.lastIndexOf(QLatin1Char('@'));
    if (at <= 0)
        return maskLocalPart(email);
    return maskLocalPart(email.left(at)) + email.mid(at);
}

QString urlSplicing(const QStringList& parts)
{
    QString result;
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        // The first non-empty part is taken as it stands, leading slashes included.
        if (result.isEmpty() || isAbsoluteUrl(part)) {
            result = part;
            continue;
        }
        int end = result.size();
        while (end > 0 && result.at(end - 1) == QLatin1Char('/'))
            --end;
        int begin = 0;
        while (begin < part.size() && part.at(begin) == QLatin1Char('/'))
            ++begin;
        result = result.left(end) + QLatin1Char('/') + part.mid(begin);
    }
    return result;
}

QString generateAvatarUrl(const QString& description, const QString& host, AvatarSizeType size)
{
    const QString text = description.trimmed();
    QString url;
    if (text.startsWith(QLatin1Char('{'))) {
        const QJsonObject sizes = stringToJsonObject(text);
        // A size outside the enumeration matches no case and leaves the URL empty, as does
        // unreadable JSON.
        switch (size) {
        case AvatarSmall:
            url = sizes.value(QStringLiteral("small")).toString();
            break;
        case AvatarMedium:
            url = sizes.value(QStringLiteral("medium")).toString();
            break;
        case AvatarLarge:
            url = sizes.value(QStringLiteral("large")).toString();
            break;
        }
    } else {
        url = text;
    }
    // An empty URL must return here, because urlSplicing would skip it and answer with the bare
    // host.
    if (url.isEmpty() || host.isEmpty() || isAbsoluteUrl(url))
        return url;
    return urlSplicing({host, url});
}

void setPlatformAnswer(PlatformAnswer answer)
{
    g_platformAnswer.store(int(answer), std::memory_order_release);
}

PlatformAnswer platformAnswer()
{
    return PlatformAnswer(g_platformAnswer.load(std::memory_order_acquire));
}

bool isWin()
{
    switch (platformAnswer()) {
    case PlatformAnswer::System:
        break;
    case PlatformAnswer::NotWindows:
        return false;
    case PlatformAnswer::Windows32Win10:
    case PlatformAnswer::Windows64Before10:
    case PlatformAnswer::Windows64Win10:
        return true;
    }
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

bool isWin64()
{
    switch (platformAnswer()) {
    case PlatformAnswer::System:
        break;
    case PlatformAnswer::NotWindows:
    case PlatformAnswer::Windows32Win10:
        return false;
    case PlatformAnswer::Windows64Before10:
    case PlatformAnswer::Windows64Win10:
        return true;
    }
#ifdef Q_OS_WIN
    // The system's architecture, not the process's.
    return QSysInfo::currentCpuArchitecture().contains(QLatin1String("64"));
#else
    return false;
#endif
}

bool zipFile(const QString& filePath, QByteArray& archive)
{
    const QFileInfo info(filePath);
    if (!info.isFile())
        return false;
    QFile file(filePath);
    // QByteArray and the 32-bit archive fields set the limit.
    if (file.size() > 0x7FFFFF00 || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    // A read error or a file whose size changed meanwhile shows up as a difference here.
    if (data.size() != file.size())
        return false;

    // Taken over the original bytes, not the deflated ones, since an unpacker checks its output
    // against it.
    const quint32 crc = crc32(data);
    quint32 method = 0;
    QByteArray stored = data;
    if (!data.isEmpty()) {
        // qCompress gives a 4-byte length, a 2-byte zlib header, raw deflate and a 4-byte checksum.
        const QByteArray zlib = qCompress(data, 9);
        // Deflate is used only when it saves space, otherwise method 0 stores the bytes unchanged.
        // A qCompress result of 110 bytes holds 100 bytes of raw deflate, starting at offset 6.
        if (zlib.size() > 10 && zlib.size() - 10 < data.size()) {
            stored = zlib.mid(6, zlib.size() - 10);
            method = 8;
        }
    }

    const QByteArray name = info.fileName().toUtf8();
    const quint32 utf8Names = 0x0800;
    quint32 dosTime = 0;
    quint32 dosDate = 0;
    dosDateTime(info.lastModified(), &dosTime, &dosDate);

    QByteArray out;
    // The fixed parts take 30 bytes for the local header, 46 for the directory entry and 22 for
    // the end record, 98 in all; the name appears twice.
    out.reserve(stored.size() + 2 * name.size() + 100);
    // From "version needed" to the extra field's length: alike in both headers.
    const auto appendEntryFields = [&] {
        append16(out, 20);
        append16(out, utf8Names);
        append16(out, method);
        append16(out, dosTime);
        append16(out, dosDate);
        append32(out, crc);
        append32(out, quint32(stored.size()));
        append32(out, quint32(data.size()));
        append16(out, quint32(name.size()));
        append16(out, 0); // extra field
    };
    append32(out, 0x04034b50);
    appendEntryFields();
    out.append(name);
    out.append(stored);

    // Must be read before the directory is appended. A 5-byte name and 100 stored bytes put it at
    // 30 + 5 + 100 = 135.
    const quint32 directoryOffset = quint32(out.size());
    append32(out, 0x02014b50);
    append16(out, 20); // version made by
    appendEntryFields();
    append16(out, 0); // comment
    append16(out, 0); // disk
    append16(out, 0); // internal attributes
    append32(out, 0); // external attributes
    append32(out, 0); // offset of the local header
    out.append(name);
    // Covers the directory entry alone, so it is measured before the end record is added; a 5-byte
    // name gives 46 + 5 = 51.
    const quint32 directorySize = quint32(out.size()) - directoryOffset;

    append32(out, 0x06054b50);
    append16(out, 0);
    append16(out, 0);
    // The entry count is written twice, for this disk and for the whole archive.
    append16(out, 1);
    append16(out, 1);
    append32(out, directorySize);
    append32(out, directoryOffset);
    append16(out, 0);

    archive = out;
    return true;
}

} // namespace ZolBaseUtils
