#include "SQLite/Database.h"

#include <sqlcipher/sqlite3.h>

#include "ErrorText.h"
#include "SQLite/CipherKey.h"
#include "StatementCache.h"

namespace SQLite {

// The constructor passes flags to the engine unchanged, so the build must stop if a header value
// differs from the engine's.
static_assert(OPEN_READONLY == SQLITE_OPEN_READONLY, "open flag");
static_assert(OPEN_READWRITE == SQLITE_OPEN_READWRITE, "open flag");
static_assert(OPEN_CREATE == SQLITE_OPEN_CREATE, "open flag");
static_assert(OPEN_URI == SQLITE_OPEN_URI, "open flag");
static_assert(OPEN_NOMUTEX == SQLITE_OPEN_NOMUTEX, "open flag");
static_assert(OPEN_FULLMUTEX == SQLITE_OPEN_FULLMUTEX, "open flag");

Database::Database(const char* fileUtf8, int flags, int busyTimeoutMs, const std::string& vfs)
    : m_statements(std::make_unique<detail::StatementCache>())
    , m_filename(fileUtf8 ? fileUtf8 : "")
{
    const int rc = sqlite3_open_v2(m_filename.c_str(), &m_handle, flags, vfs.empty() ? nullptr : vfs.c_str());
    if (rc != SQLITE_OK) {
        Exception error(detail::errorText(m_handle, rc, false), rc,
                        m_handle ? sqlite3_extended_errcode(m_handle) : rc);
        sqlite3_close(m_handle);
        m_handle = nullptr;
        throw error;
    }
    sqlite3_extended_result_codes(m_handle, 1);
    setBusyTimeout(busyTimeoutMs);
}

Database::Database(const std::string& fileUtf8, int flags, int busyTimeoutMs, const std::string& vfs)
    : Database(fileUtf8.c_str(), flags, busyTimeoutMs, vfs)
{
}

Database::~Database()
{
    // Queries hold the connection through a shared pointer, so the kept
    // statements are the only ones left.
    m_statements->clear();
    sqlite3_close(m_handle);
}

int Database::exec(const char* sql)
{
    const int rc = sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr);
    // Any text may hold a schema change.
    m_statements->clear();
    m_keyFailure = rc != SQLITE_OK && detail::isKeyStatement(sql);
    if (rc != SQLITE_OK)
        throw Exception(detail::errorText(m_handle, rc, m_keyFailure), rc & 0xFF, sqlite3_extended_errcode(m_handle));
    return sqlite3_changes(m_handle);
}

void Database::key(const std::string& passPhrase)
{
    // The cipher's C entry refuses an empty key, where the key pragma takes it
    // and leaves the file plain; the pragma then holds no secret.
    if (passPhrase.empty()) {
        exec("PRAGMA key='';");
        return;
    }
    const int rc = sqlite3_key(m_handle, passPhrase.data(), static_cast<int>(passPhrase.size()));
    m_keyFailure = rc != SQLITE_OK;
    if (rc != SQLITE_OK)
        throw Exception(detail::errorText(m_handle, rc, true), rc & 0xFF, rc);
}

void Database::key(const CipherKey& derived)
{
    std::string text = derived.rawText();
    // The text holds the key in hex, so it is wiped on the failure path as well before the
    // exception travels on.
    try {
        key(text);
    } catch (...) {
        wipe(text);
        throw;
    }
    wipe(text);
}

void Database::setBusyTimeout(int busyTimeoutMs)
{
    sqlite3_busy_timeout(m_handle, busyTimeoutMs);
}

std::string Database::getErrorMsg() const
{
    return detail::errorText(m_handle, sqlite3_errcode(m_handle), m_keyFailure);
}

int Database::getErrorCode() const noexcept
{
    return sqlite3_errcode(m_handle);
}

int Database::getExtendedErrorCode() const noexcept
{
    return sqlite3_extended_errcode(m_handle);
}

int64_t Database::getLastInsertRowid() const noexcept
{
    return sqlite3_last_insert_rowid(m_handle);
}

int Database::getChanges() const noexcept
{
    return sqlite3_changes(m_handle);
}

} // namespace SQLite
