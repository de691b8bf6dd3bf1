// Statements through the store's layer (connection pool, ZolSqlQuery) against
// the same statements on bare SQLCipher, each on its own file of the same kind:
// the store's key, cipher_compatibility 3, WAL, synchronous=FULL, foreign keys.
//
// Each side: N writes (INSERT OR REPLACE, one autocommit each) and N reads
// (SELECT by key), every statement prepared, bound, run and finished, as the
// store does. The sides take turns in blocks; times are the mean of the rounds.
// Then "write ratio (layer/bare): X" and "read ratio (layer/bare): Y",
// throughput of the layer over bare throughput (goal: at least 0.8).
//
// Last, a thread's first statement (its connection opened on the way) against
// the same statement on a thread that has its connection, on a file that
// exists: once with the key derived from the pass phrase for every connection
// (before), once with the store's factory, which derives it once per file
// (after); each printed as "new-thread first statement/warm statement ratio: X"
// (goal for the store's factory: below 50).

#include <sqlcipher/sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <thread>

#include "AvatarManagerPrivate.h"
#include "SideBySide.h"
#include "ZolSQLite/ZolSqlQuery.h"

namespace {

constexpr int kStatements = 10000;
constexpr int kRounds = 3;
constexpr int kBlock = 500;

const char* const kCreate = "create table if not exists HandyDataBaseService(key TEXT,value TEXT,PRIMARY KEY(key))";
const char* const kWrite = "INSERT OR REPLACE INTO HandyDataBaseService (key, value) VALUES (:key, :value);";
const char* const kRead = "SELECT value FROM HandyDataBaseService WHERE key=:key;";

QString keyOf(int i)
{
    return QStringLiteral("key-%1").arg(i);
}

QString valueOf(int i, int round)
{
    return QStringLiteral("value of %1 in round %2").arg(i).arg(round);
}

class FileFactory : public CP::ConnectionFactory<SQLite::Database>
{
public:
    explicit FileFactory(QString path)
        : m_path(std::move(path))
    {
    }
    virtual ~FileFactory() = default;
    std::shared_ptr<SQLite::Database> create(int) override
    {
        return AvatarManagerPrivate::SqliteFactory::open(m_path, QString::fromLatin1(AvatarManagerPrivate::kDefaultPassPhrase));
    }
    void destroy(std::shared_ptr<SQLite::Database>) override {}

private:
    QString m_path;
};

// The store's own factory on one path: the key derived once per file.
class KeyOnceFactory : public AvatarManagerPrivate::SqliteFactory
{
public:
    explicit KeyOnceFactory(QString path)
        : m_path(std::move(path))
    {
    }
    virtual ~KeyOnceFactory() = default;
    std::shared_ptr<SQLite::Database> create(int) override
    {
        return openFile(m_path, QString::fromLatin1(AvatarManagerPrivate::kDefaultPassPhrase));
    }

private:
    QString m_path;
};

struct Layer
{
    explicit Layer(const QString& path)
        : Layer(std::make_shared<FileFactory>(path))
    {
    }
    explicit Layer(std::shared_ptr<CP::ConnectionFactory<SQLite::Database>> factory)
        : store(nullptr, std::move(factory))
    {
        store.execStatement(QString::fromLatin1(kCreate));
    }

    bool write(int i, int round)
    {
        auto db = store.connection();
        ZolSQLite::ZolSqlQuery q(db);
        q.prepare(QString::fromLatin1(kWrite));
        q.bindValue(QStringLiteral(":key"), keyOf(i));
        q.bindValue(QStringLiteral(":value"), valueOf(i, round));
        const bool ok = q.exec();
        if (!ok)
            AvatarManagerPrivate::warnFailed(q);
        store.release(db);
        return ok;
    }

    QString read(int i)
    {
        auto db = store.connection();
        ZolSQLite::ZolSqlQuery q(db);
        q.prepare(QString::fromLatin1(kRead));
        q.bindValue(QStringLiteral(":key"), keyOf(i));
        QString value;
        if (!q.exec())
            AvatarManagerPrivate::warnFailed(q);
        else if (q.hasRow())
            value = q.value(QStringLiteral("value")).toString();
        store.release(db);
        return value;
    }

    AvatarManagerPrivate store;
};

struct Bare
{
    explicit Bare(const QString& path)
        : db(bench::openLikeStore(path, kCreate))
    {
    }
    ~Bare() { sqlite3_close(db); }

    static void bindText(sqlite3_stmt* s, const char* name, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, name), utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }

    bool write(int i, int round)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, kWrite, -1, &s, nullptr);
        bindText(s, ":key", keyOf(i));
        bindText(s, ":value", valueOf(i, round));
        const bool ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        return ok;
    }

    QString read(int i)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, kRead, -1, &s, nullptr);
        bindText(s, ":key", keyOf(i));
        QString value;
        if (sqlite3_step(s) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_bytes(s, 0));
        sqlite3_finalize(s);
        return value;
    }

    sqlite3* db = nullptr;
};

struct Times
{
    qint64 write = 0;
    qint64 read = 0;
};

// One round: the writes, then the reads, each in blocks that alternate
// between the two sides.
bool runRound(Layer& layer, Bare& bare, int round, Times& layerTimes, Times& bareTimes)
{
    auto write = [round](auto& side, int i) { return side.write(i, round); };
    auto read = [round](auto& side, int i) { return side.read(i) == valueOf(i, round); };
    return bench::timeKind(layer, bare, kStatements, kBlock, round, layerTimes.write, bareTimes.write, write)
           && bench::timeKind(layer, bare, kStatements, kBlock, round, layerTimes.read, bareTimes.read, read);
}

constexpr int kWarmReads = 2000;
constexpr int kNewThreads = 12;

// Mean time of a thread's first statement over the mean time of a warm one;
// negative when a statement failed.
double newThreadRatio(Layer& layer)
{
    if (layer.read(0) != valueOf(0, 0))
        return -1;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kWarmReads; ++i) {
        if (layer.read(i % kStatements) != valueOf(i % kStatements, 0))
            return -1;
    }
    const double warm = double(timer.nsecsElapsed()) / kWarmReads;
    qint64 first = 0;
    bool ok = true;
    for (int t = 0; t < kNewThreads; ++t) {
        std::thread([&] {
            QElapsedTimer own;
            own.start();
            ok = layer.read(t) == valueOf(t, 0) && ok;
            first += own.nsecsElapsed();
        }).join();
    }
    return ok ? double(first) / kNewThreads / warm : -1;
}

double perSecond(qint64 nsecs)
{
    return kStatements * 1e9 / double(nsecs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    Layer layer(dir.filePath(QStringLiteral("layer.db")));
    Bare bare(dir.filePath(QStringLiteral("bare.db")));

    Times layerTimes;
    Times bareTimes;
    for (int round = 0; round < kRounds; ++round) {
        if (!runRound(layer, bare, round, layerTimes, bareTimes)) {
            std::fprintf(stderr, "a statement failed in round %d\n", round);
            return 1;
        }
    }
    layerTimes.write /= kRounds;
    layerTimes.read /= kRounds;
    bareTimes.write /= kRounds;
    bareTimes.read /= kRounds;

    std::printf("%d statements of each kind per side, mean of %d rounds\n", kStatements, kRounds);
    std::printf("layer: %.0f writes/s, %.0f reads/s\n", perSecond(layerTimes.write), perSecond(layerTimes.read));
    std::printf("bare:  %.0f writes/s, %.0f reads/s\n", perSecond(bareTimes.write), perSecond(bareTimes.read));
    std::printf("write ratio (layer/bare): %.3f\n", double(bareTimes.write) / double(layerTimes.write));
    std::printf("read ratio (layer/bare): %.3f\n", double(bareTimes.read) / double(layerTimes.read));

    // The rows of round 0 on one file, then connections of new threads to it.
    const QString threadsPath = dir.filePath(QStringLiteral("threads.db"));
    {
        Layer writer(threadsPath);
        writer.store.execStatement(QStringLiteral("BEGIN;"));
        for (int i = 0; i < kStatements; ++i)
            writer.write(i, 0);
        writer.store.execStatement(QStringLiteral("COMMIT;"));
    }
    Layer perConnection(std::make_shared<FileFactory>(threadsPath));
    Layer oncePerFile(std::make_shared<KeyOnceFactory>(threadsPath));
    const double before = newThreadRatio(perConnection);
    const double after = newThreadRatio(oncePerFile);
    if (before < 0 || after < 0) {
        std::fprintf(stderr, "a statement on a new thread failed\n");
        return 1;
    }
    std::printf("%d new threads, %d warm statements\n", kNewThreads, kWarmReads);
    std::printf("key derived per connection (before): new-thread first statement/warm statement ratio: %.1f\n",
                before);
    std::printf("key derived once per file (after): new-thread first statement/warm statement ratio: %.1f\n", after);
    return 0;
}
