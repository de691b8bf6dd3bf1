#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

// The INI files of ZolSettings, in the format that QSettings::IniFormat reads
// and writes: sections by the first part of each key, keys and values escaped
// as QSettings escapes them, non-ASCII text as \x escapes, so that QSettings
// reads every value back as it would read its own file.
namespace ZolIniFile {

// Keys as QSettings keeps them: no empty parts, no slash at either end.
QString normalizedKey(const QString& key);

// The whole file for these values (keys normalized).
QByteArray encode(const QMap<QString, QVariant>& values);

// Every value in the file at path, read by QSettings, under normalized keys;
// empty when there is none.
QMap<QString, QVariant> read(const QString& path);

} // namespace ZolIniFile
