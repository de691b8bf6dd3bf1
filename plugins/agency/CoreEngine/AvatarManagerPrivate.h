#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <QString>

#include "SQLite/Database.h"
#include "ZolSQLite/ZolSqlQuery.h"
#include "zolcoreengine_export.h"

class AvatarManager;

namespace CP {

// A counter with a wait; the pool keeps its size in one and bounds nothing with it.
class Semaphore
{
public:
    explicit Semaphore(int count)
        : m_count(count)
    {
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_count > 0; });
        --m_count;
    }

    void signal()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
        }
        m_condition.notify_one();
    }

    int count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    // m_mutex guards m_count.
    mutable std::mutex m_mutex;
    int m_count;
    std::condition_variable m_condition;
};

template <class T>
class ConnectionFactory
{
public:
    virtual std::shared_ptr<T> create(int index) = 0;
    virtual void destroy(std::shared_ptr<T> connection) = 0;

protected:
    // Never deleted through the base: the pool holds the factory as made.
    ~ConnectionFactory() = default;
};

// One connection per thread, made by the factory on the thread's first get()
// and kept, even when empty, until the pool dies.
template <class T>
class ConnectionPool
{
public:
    ConnectionPool(int size, std::shared_ptr<ConnectionFactory<T>> factory)
        : m_factory(std::move(factory))
        , m_semaphore(size)
    {
    }

    ~ConnectionPool()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_connections)
            m_factory->destroy(std::move(entry.second));
        m_connections.clear();
    }

    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The calling thread's connection; created under the mutex, so two threads
    // never open at the same time.
    std::shared_ptr<T> get()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::thread::id self = std::this_thread::get_id();
        auto it = m_connections.find(self);
        if (it == m_connections.end())
            it = m_connections.emplace(self, m_factory->create(static_cast<int>(m_connections.size()))).first;
        return it->second;
    }

    // Lets the caller's copy go; the pool keeps its own.
    void release(std::shared_ptr<T>& connection) { connection.reset(); }

    // Threads that have asked for a connection.
    std::size_t connectionCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections.size();
    }

private:
    std::shared_ptr<ConnectionFactory<T>> m_factory;
    Semaphore m_semaphore;
    // m_mutex guards m_connections.
    mutable std::mutex m_mutex;
    std::map<std::thread::id, std::shared_ptr<T>> m_connections;
};

} // namespace CP

// The database part of AvatarManager: the file, its connections and its tables.
class ZOLCOREENGINE_EXPORT AvatarManagerPrivate
{
public:
    using ConnectionPool = CP::ConnectionPool<SQLite::Database>;

    class ZOLCOREENGINE_EXPORT SqliteFactory : public CP::ConnectionFactory<SQLite::Database>
    {
    public:
        // Opens the store's file for the calling thread (creating its history
        // folder when missing); empty or unusable when it cannot be opened.
        std::shared_ptr<SQLite::Database> create(int index) override;
        void destroy(std::shared_ptr<SQLite::Database> connection) override;
        virtual ~SqliteFactory();

        // The setting databasePassPhrase, read once per process.
        static QString passPhrase();
        // "%1/history/Misc%2.db": %2 is "S" for a non-empty pass phrase.
        static QString databasePath(const QString& serverPath, const QString& passPhrase);
        // The opening steps: open, key, pragmas, in order; the first failure skips
        // the rest and answers the connection as far as it got (empty when the
        // file could not be opened). Logs nothing; never deletes or rewrites a file.
        static std::shared_ptr<SQLite::Database> open(const QString& path, const QString& passPhrase);
    };

    static constexpr int kPoolSize = 5;
    // Long enough for a writer on another thread's connection to finish.
    static constexpr int kBusyTimeoutMs = 5000;
    static const char* const kPassPhraseKey;
    static const char* const kDefaultPassPhrase;

    // No connection is opened here. factory may replace the SqliteFactory (tests).
    explicit AvatarManagerPrivate(AvatarManager* owner,
                                  std::shared_ptr<CP::ConnectionFactory<SQLite::Database>> factory = {});
    ~AvatarManagerPrivate();

    AvatarManagerPrivate(const AvatarManagerPrivate&) = delete;
    AvatarManagerPrivate& operator=(const AvatarManagerPrivate&) = delete;

    // Statement discipline: connection(), a ZolSqlQuery on a copy, prepare/bind/exec,
    // warnFailed() when exec answers false, release().
    std::shared_ptr<SQLite::Database> connection() { return m_connectionPool->get(); }
    void release(std::shared_ptr<SQLite::Database>& connection) { m_connectionPool->release(connection); }
    // Logs the query's lastError() as a warning.
    static void warnFailed(const ZolSQLite::ZolSqlQuery& query);
    // One statement without parameters; false (and a warning) when it fails.
    bool execStatement(const QString& sql);

    // The table creators, in the order they run; creating UserHead also brings
    // an older UserHead up to date.
    void createUserAvatarTable();
    void createClusterAvatarTable();
    void createClusterHeadImageTable();
    void createHttpDynamicConfigTable();
    void createHandyDBServiceTable();
    // The five above, in order.
    void createTables();

    std::shared_ptr<ConnectionPool> m_connectionPool;
    AvatarManager* q_ptr;
};
