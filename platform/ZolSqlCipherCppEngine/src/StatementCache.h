#pragma once

#include <QHash>
#include <QString>

#include <mutex>

struct sqlite3_stmt;

namespace SQLite {
namespace detail {

// Compiled statements of one connection kept for their next use, by their
// text: one idle statement per text, at most kCapacity texts, the least
// recently used going first. A statement in use is out of the cache, so two
// queries of one text never share one. Statements with a key are never kept.
class StatementCache
{
public:
    static constexpr int kCapacity = 64;

    StatementCache() = default;
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The kept statement of sql, reset and without bindings, now the caller's;
    // null when none is kept or the schema changed since it was compiled.
    sqlite3_stmt* take(const QString& sql);
    // Resets statement, clears its bindings and keeps it for sql.
    void keep(const QString& sql, sqlite3_stmt* statement);
    // Finalizes every kept statement; the connection can then close.
    void clear();

private:
    struct Kept
    {
        sqlite3_stmt* statement = nullptr;  // null while a query uses it
        quint64 lastUse = 0;
    };

    std::mutex m_mutex;
    QHash<QString, Kept> m_kept;
    quint64 m_clock = 0;
};

} // namespace detail
} // namespace SQLite
