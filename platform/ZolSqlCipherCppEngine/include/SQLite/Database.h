#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "SQLite/Exception.h"
#include "zolsqlciphercppengine_export.h"

struct sqlite3;

namespace ZolSQLite {
class ZolSqlQuery;
}

namespace SQLite {

namespace detail {
class StatementCache;
}

class CipherKey;

// Open flags, the engine's own values.
constexpr int OPEN_READONLY = 0x00000001;
constexpr int OPEN_READWRITE = 0x00000002;
constexpr int OPEN_CREATE = 0x00000004;
constexpr int OPEN_URI = 0x00000040;
constexpr int OPEN_NOMUTEX = 0x00008000;
constexpr int OPEN_FULLMUTEX = 0x00010000;

// One connection to a database file. Used by one thread at a time. Keeps the
// statements its queries compiled, for their next use, until it closes.
class ZOLSQLCIPHERCPPENGINE_EXPORT Database
{
public:
    // Opens fileUtf8 (a UTF-8 path); an empty vfs gives the default one.
    // Throws SQLite::Exception when the file cannot be opened.
    Database(const char* fileUtf8, int flags = OPEN_READONLY, int busyTimeoutMs = 0, const std::string& vfs = std::string());
    Database(const std::string& fileUtf8, int flags = OPEN_READONLY, int busyTimeoutMs = 0,
             const std::string& vfs = std::string());
    ~Database();

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs every statement of sql, discarding rows; answers the rows changed by
    // the last one. Throws SQLite::Exception on failure.
    int exec(const char* sql);
    int exec(const std::string& sql) { return exec(sql.c_str()); }

    // Hands passPhrase to the cipher as the key text, byte for byte, without
    // reading it as SQL. An empty phrase leaves the file unencrypted.
    // Throws SQLite::Exception on failure.
    void key(const std::string& passPhrase);
    // Hands over a key made before (CipherKey::derive) with its salt, so the
    // cipher derives nothing. Throws SQLite::Exception on failure.
    void key(const CipherKey& derived);

    void setBusyTimeout(int busyTimeoutMs);

    // Text and codes of the latest failure on this connection, key-free.
    std::string getErrorMsg() const;
    int getErrorCode() const noexcept;
    int getExtendedErrorCode() const noexcept;

    int64_t getLastInsertRowid() const noexcept;
    int getChanges() const noexcept;
    const std::string& getFilename() const noexcept { return m_filename; }

    sqlite3* getHandle() const noexcept { return m_handle; }

private:
    friend class ZolSQLite::ZolSqlQuery;

    sqlite3* m_handle = nullptr;
    std::unique_ptr<detail::StatementCache> m_statements;
    std::string m_filename;
    // Set while the latest failure of exec() or key() was on a key statement.
    bool m_keyFailure = false;
};

} // namespace SQLite
