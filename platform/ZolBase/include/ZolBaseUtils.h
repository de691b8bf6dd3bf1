#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "zolbase_export.h"

namespace ZolBaseUtils {

// Parses text as a JSON object; anything else (bad JSON, an array) gives an empty object.
inline QJsonObject stringToJsonObject(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QJsonObject();
    return doc.object();
}

// Fixed underlying type: other values may reach the functions taking a size.
enum AvatarSizeType : int {
    AvatarSmall = 0,
    AvatarMedium = 1,
    AvatarLarge = 2,
};

// Hardware address of the first active, non-loopback interface ("AA:BB:CC:DD:EE:FF"),
// else of any non-loopback interface; empty when there is none.
ZOLBASE_EXPORT QString getMacAddress();

// A stable identifier of this machine: 32 lower-case hex digits, derived from the
// system's machine id (else the hardware address, else the host name), never the raw id.
ZOLBASE_EXPORT QString getMachineUniqueFlag();

// Display form of a telephone, "138****5678". A zone prefix ("0044-7911123456") is the
// text before the first "-"; withZone keeps it, otherwise it is dropped. With masked
// false the digits are shown as they are.
ZOLBASE_EXPORT QString displayTelephone(const QString& telephone, bool masked, bool withZone);

// Display form of an e-mail address, "a***e@example.com"; with masked false unchanged.
ZOLBASE_EXPORT QString displayEmail(const QString& email, bool masked);

// Joins address parts with exactly one "/" at each joint; empty parts are skipped and a
// part that is itself an absolute URL ("scheme://...") starts the address afresh.
ZOLBASE_EXPORT QString urlSplicing(const QStringList& parts);

// The avatar URL of a size from its description: a JSON object with the members
// "small", "medium" and "large" (a missing size gives the empty text), or a plain URL,
// used for every size. A relative URL is joined to host when host is not empty.
ZOLBASE_EXPORT QString generateAvatarUrl(const QString& description, const QString& host, AvatarSizeType size);

// The processor's name as the system describes it, with runs of white space made one
// space ("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"); empty when the system does not tell.
ZOLBASE_EXPORT QString getProcessorName();

ZOLBASE_EXPORT bool isWin();
// 64-bit Windows, also for a 32-bit process on it.
ZOLBASE_EXPORT bool isWin64();

// The system that isWin, isWin64 and ZolWindowsVersion::isWin10OrGreater describe.
// System (the default) is the one this runs on; the others stand for another system,
// so that the code for each can run anywhere. May be set and read from any thread.
enum class PlatformAnswer : int {
    System = 0,
    NotWindows,
    Windows32Win10,    // 32-bit Windows 10 or later
    Windows64Before10, // 64-bit Windows older than 10
    Windows64Win10,    // 64-bit Windows 10 or later
};
ZOLBASE_EXPORT void setPlatformAnswer(PlatformAnswer answer);
ZOLBASE_EXPORT PlatformAnswer platformAnswer();

// Packs one regular file into a ZIP archive held in memory (one entry named after the
// file, deflated). False, with archive untouched, when the file cannot be read or is
// too large for the format.
ZOLBASE_EXPORT bool zipFile(const QString& filePath, QByteArray& archive);

} // namespace ZolBaseUtils

namespace ZolBaseUtils {

// The product's data folder: the application-data location when the application is
// "Pelorin", that location plus "/Pelorin" without an application name, otherwise
// "Pelorin" beside it. Not created here.
ZOLBASE_EXPORT QString productDataFolder();

// The per-server data folder: the one set by setServer2path, else the product
// data folder as first answered in this process. Not created here.
ZOLBASE_EXPORT QString getServer2path();
// An empty folder goes back to the product data folder.
ZOLBASE_EXPORT void setServer2path(const QString& folder);

} // namespace ZolBaseUtils
