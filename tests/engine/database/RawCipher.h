#pragma once

// Direct SQLCipher access, to check files without the engine's layer.

#include <sqlcipher/sqlite3.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// A bare connection keyed with sqlite3_key (no key when key is null).
struct RawDb
{
    sqlite3* db = nullptr;

    RawDb(const QString& path, const QByteArray* key)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (key)
            sqlite3_key(db, key->constData(), key->size());
    }
    ~RawDb() { sqlite3_close(db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

    // Every value of the first column of sql's rows, as text; errorCode gets the result.
    QStringList column(const char* sql, int* errorCode = nullptr)
    {
        QStringList values;
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                values << (text ? QString::fromUtf8(text) : QString());
            }
        }
        sqlite3_finalize(statement);
        if (errorCode)
            *errorCode = rc == SQLITE_DONE ? SQLITE_OK : rc;
        return values;
    }
};

inline QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

inline QStringList folderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}
