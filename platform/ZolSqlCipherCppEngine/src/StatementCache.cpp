#include "StatementCache.h"

#include <sqlcipher/sqlite3.h>

namespace SQLite {
namespace detail {

StatementCache::~StatementCache()
{
    clear();
}

sqlite3_stmt* StatementCache::take(const QString& sql)
{
    sqlite3_stmt* statement = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_kept.find(sql);
        if (found == m_kept.end() || !found->statement)
            return nullptr;
        // The entry stays, empty while its statement is in use.
        statement = found->statement;
        found->statement = nullptr;
    }
    // A schema change on this connection (a table altered or dropped) makes
    // the column list stale before the next step: compile it again.
    if (sqlite3_expired(statement)) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

void StatementCache::keep(const QString& sql, sqlite3_stmt* statement)
{
    if (!statement)
        return;
    // Ends any read it still holds, so it blocks neither checkpoints nor writers.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    sqlite3_stmt* drop = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_kept.find(sql);
        if (found != m_kept.end()) {
            if (found->statement)
                drop = statement;
            else
                found->statement = statement;
            found->lastUse = ++m_clock;
        } else {
            if (m_kept.size() >= kCapacity) {
                auto oldest = m_kept.begin();
                for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
                    if (it->lastUse < oldest->lastUse)
                        oldest = it;
                }
                drop = oldest->statement;
                m_kept.erase(oldest);
            }
            m_kept.insert(sql, Kept{statement, ++m_clock});
        }
    }
    sqlite3_finalize(drop);
}

void StatementCache::clear()
{
    QHash<QString, Kept> kept;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        kept.swap(m_kept);
    }
    for (const Kept& entry : qAsConst(kept))
        sqlite3_finalize(entry.statement);
}

} // namespace detail
} // namespace SQLite
