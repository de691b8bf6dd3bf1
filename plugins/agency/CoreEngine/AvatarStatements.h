#pragma once

// The statement discipline of the avatar store, shared by its source files.

#include <memory>
#include <mutex>

#include <QString>

#include "AvatarManagerPrivate.h"
#include "ZolSQLite/ZolSqlQuery.h"

namespace avatarsql {

using ZolSQLite::ZolSqlQuery;

// A statement on the calling thread's connection: bind, run, a warning when it
// fails, read on its first row when there is one. Answers whether it ran.
template <class Bind, class Read>
inline bool runStatement(AvatarManagerPrivate* d, const QString& sql, Bind bind, Read read)
{
    std::shared_ptr<SQLite::Database> db = d->connection();
    const bool writes = !sql.trimmed().startsWith(QLatin1String("select"), Qt::CaseInsensitive);
    bool ok;
    {
        ZolSqlQuery query(db);
        ok = query.prepare(sql);
        if (ok) {
            bind(query);
            std::unique_lock<std::mutex> writing(d->writeMutex(), std::defer_lock);
            if (writes)
                writing.lock();
            ok = query.exec();
        }
        if (!ok)
            AvatarManagerPrivate::warnFailed(query);
        else if (query.hasRow())
            read(query);
    }
    d->release(db);
    return ok;
}

template <class Bind>
inline bool runWrite(AvatarManagerPrivate* d, const QString& sql, Bind bind)
{
    return runStatement(d, sql, bind, [](const ZolSqlQuery&) {});
}

} // namespace avatarsql
