#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QString>

#include "SQLite/CipherKey.h"
#include "SQLite/Database.h"
#include "ThreadConnections.h"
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
// (even when empty) and closed when the thread ends; connections of threads
// still running close when the pool dies.
template <class T>
class ConnectionPool
{
public:
    ConnectionPool(int size, std::shared_ptr<ConnectionFactory<T>> factory)
        : m_factory(std::move(factory))
        , m_semaphore(size)
        , m_connections(
              [f = m_factory.get()](int index) { return ThreadConnections::Handle(f->create(index)); },
              [f = m_factory.get()](ThreadConnections::Handle c) { f->destroy(std::static_pointer_cast<T>(std::move(c))); })
    {
    }

    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The calling thread's connection; a first one is opened outside every lock
    // that other threads' statements take.
    std::shared_ptr<T> get() { return std::static_pointer_cast<T>(m_connections.get()); }

    // Lets the caller's copy go; the pool keeps its own.
    void release(std::shared_ptr<T>& connection) { connection.reset(); }

    // Running threads that have asked for a connection.
    std::size_t connectionCount() const { return m_connections.count(); }

private:
    std::shared_ptr<ConnectionFactory<T>> m_factory;
    Semaphore m_semaphore;
    // Declared last: it closes its connections through the factory before the factory goes.
    ThreadConnections m_connections;
};

} // namespace CP

// The database part of AvatarManager: the file, its connections and its tables.
class ZOLCOREENGINE_EXPORT AvatarManagerPrivate
{
public:
    using ConnectionPool = CP::ConnectionPool<SQLite::Database>;

    // Opens the store's file. The key is derived from the pass phrase once per
    // file and factory; further connections get it in the cipher's raw form with
    // the file's salt. The derived key is held like the pass phrase: never
    // logged, never in an error text, zeroed when the factory (with its pool) goes.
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
        // The key is derived from passPhrase on every call.
        static std::shared_ptr<SQLite::Database> open(const QString& path, const QString& passPhrase);
        // The same steps with the key derived once: a file with a salt is opened
        // with the key kept for it (made on first need); a new file (no salt yet)
        // with the pass phrase, one open at a time, so that it gets one salt.
        // Where the kept key does not open the file, the pass phrase is used, and
        // from then on for that salt.
        std::shared_ptr<SQLite::Database> openFile(const QString& path, const QString& passPhrase);
        // Key derivations so far, by the cipher from the pass phrase or by openFile.
        int derivations() const { return m_derivations.load(); }
        // Forgets the kept key, its bytes zeroed.
        void clearKey();
        bool holdsKey();

    private:
        struct Opened
        {
            std::shared_ptr<SQLite::Database> connection;
            bool complete = false;
        };
        // The opening steps with key() as the key step.
        static Opened openKeyed(const QString& path, const std::function<void(SQLite::Database&)>& key);

        // m_keyMutex guards the four below and lets one derivation run at a time.
        std::mutex m_keyMutex;
        QString m_keyPath;
        QString m_keyPhrase;
        SQLite::CipherKey m_key;
        // The salt m_key and m_rawRefused are for.
        std::string m_keySalt;
        bool m_rawRefused = false;
        std::atomic<int> m_derivations{0};
    };

    std::mutex m_writeMutex;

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
    // Held around every write of this process: SQLite's busy wait is no queue,
    // and under load a writer could be passed over until its time-out ran out.
    std::mutex& writeMutex() { return m_writeMutex; }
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

private:
    // The pool's factory when it keeps a derived key, cleared when the pool stops.
    std::shared_ptr<SqliteFactory> m_keyHolder;
};
