// Statements through the store's layer (connection pool, ZolSqlQuery) against
// the same statements on bare SQLCipher, each on its own file of the same kind:
// the store's key, cipher_compatibility 3, WAL, synchronous=FULL, foreign keys.
//
// Each side: N writes (INSERT OR REPLACE, one autocommit each) and N reads
// (SELECT by key) of the store's kind, one query each. Two bare sides: one
// that prepares, binds, runs and finalizes every statement, and one that keeps
// its two statements and resets and rebinds them (the floor). Keys and
// expected values are made before the clock runs. The sides take turns in
// blocks; times are the mean of the rounds. Printed: the layer's throughput
// over each bare side's, for writes and reads (goal: at least 0.8).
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
#include <vector>

#include "AvatarManagerPrivate.h"
#include "Goals.h"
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

// The texts of one round, made before it is timed.
struct RoundTexts
{
    RoundTexts(int count, int round)
    {
        for (int i = 0; i < count; ++i) {
            keys.push_back(keyOf(i));
            values.push_back(valueOf(i, round));
        }
    }
    std::vector<QString> keys;
    std::vector<QString> values;
};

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

    bool write(const QString& key, const QString& value)
    {
        auto db = store.connection();
        ZolSQLite::ZolSqlQuery q(db);
        q.prepare(m_write);
        q.bindValue(QStringLiteral(":key"), key);
        q.bindValue(QStringLiteral(":value"), value);
        const bool ok = q.exec();
        if (!ok)
            AvatarManagerPrivate::warnFailed(q);
        store.release(db);
        return ok;
    }

    bool write(int i, int round) { return write(keyOf(i), valueOf(i, round)); }

    QString read(const QString& key)
    {
        auto db = store.connection();
        ZolSQLite::ZolSqlQuery q(db);
        q.prepare(m_read);
        q.bindValue(QStringLiteral(":key"), key);
        QString value;
        if (!q.exec())
            AvatarManagerPrivate::warnFailed(q);
        else if (q.hasRow())
            value = q.value(QStringLiteral("value")).toString();
        store.release(db);
        return value;
    }

    QString read(int i) { return read(keyOf(i)); }

    AvatarManagerPrivate store;
    // The store's statement texts are constants of its own.
    const QString m_write = QString::fromLatin1(kWrite);
    const QString m_read = QString::fromLatin1(kRead);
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

    bool write(const QString& key, const QString& value)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, kWrite, -1, &s, nullptr);
        bindText(s, ":key", key);
        bindText(s, ":value", value);
        const bool ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        return ok;
    }

    QString read(const QString& key)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, kRead, -1, &s, nullptr);
        bindText(s, ":key", key);
        QString value;
        if (sqlite3_step(s) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_bytes(s, 0));
        sqlite3_finalize(s);
        return value;
    }

    sqlite3* db = nullptr;
};

// Bare SQLCipher as a careful user writes it: each statement prepared once,
// its parameter indexes looked up once, then reset and rebound for every use.
struct KeptBare
{
    explicit KeptBare(const QString& path)
        : db(bench::openLikeStore(path, kCreate))
    {
        sqlite3_prepare_v2(db, kWrite, -1, &writeStatement, nullptr);
        sqlite3_prepare_v2(db, kRead, -1, &readStatement, nullptr);
        writeKey = sqlite3_bind_parameter_index(writeStatement, ":key");
        writeValue = sqlite3_bind_parameter_index(writeStatement, ":value");
        readKey = sqlite3_bind_parameter_index(readStatement, ":key");
    }
    ~KeptBare()
    {
        sqlite3_finalize(writeStatement);
        sqlite3_finalize(readStatement);
        sqlite3_close(db);
    }

    static void bindText(sqlite3_stmt* s, int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(s, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }

    bool write(const QString& key, const QString& value)
    {
        bindText(writeStatement, writeKey, key);
        bindText(writeStatement, writeValue, value);
        const bool ok = sqlite3_step(writeStatement) == SQLITE_DONE;
        sqlite3_reset(writeStatement);
        return ok;
    }

    QString read(const QString& key)
    {
        bindText(readStatement, readKey, key);
        QString value;
        if (sqlite3_step(readStatement) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(readStatement, 0)),
                                      sqlite3_column_bytes(readStatement, 0));
        sqlite3_reset(readStatement);
        return value;
    }

    sqlite3* db = nullptr;
    sqlite3_stmt* writeStatement = nullptr;
    sqlite3_stmt* readStatement = nullptr;
    int writeKey = 0;
    int writeValue = 0;
    int readKey = 0;
};

struct Times
{
    qint64 write = 0;
    qint64 read = 0;
    // Bare over layer, per pair of blocks.
    std::vector<double> writeRatios;
    std::vector<double> readRatios;
};

// One round against one bare side: the writes, then the reads, each in
// blocks that alternate between the two sides.
template <class BareSide>
bool runRound(Layer& layer, BareSide& bare, int round, Times& layerTimes, Times& bareTimes)
{
    const RoundTexts texts(kStatements, round);
    auto write = [&texts](auto& side, int i) { return side.write(texts.keys[size_t(i)], texts.values[size_t(i)]); };
    auto read = [&texts](auto& side, int i) { return side.read(texts.keys[size_t(i)]) == texts.values[size_t(i)]; };
    return bench::timeKind(layer, bare, kStatements, kBlock, round, layerTimes.write, bareTimes.write, write,
                           &layerTimes.writeRatios)
           && bench::timeKind(layer, bare, kStatements, kBlock, round, layerTimes.read, bareTimes.read, read,
                              &layerTimes.readRatios);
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
    Layer keptLayer(dir.filePath(QStringLiteral("kept-layer.db")));
    KeptBare kept(dir.filePath(QStringLiteral("kept.db")));

    Times layerTimes, bareTimes, keptLayerTimes, keptTimes;
    for (int round = 0; round < kRounds; ++round) {
        if (!runRound(layer, bare, round, layerTimes, bareTimes)
            || !runRound(keptLayer, kept, round, keptLayerTimes, keptTimes)) {
            std::fprintf(stderr, "a statement failed in round %d\n", round);
            return 1;
        }
    }
    for (Times* t : {&layerTimes, &bareTimes, &keptLayerTimes, &keptTimes}) {
        t->write /= kRounds;
        t->read /= kRounds;
    }

    std::printf("%d statements of each kind per side, mean of %d rounds\n", kStatements, kRounds);
    std::printf("layer: %.0f writes/s, %.0f reads/s (beside kept statements: %.0f writes/s, %.0f reads/s)\n",
                perSecond(layerTimes.write), perSecond(layerTimes.read), perSecond(keptLayerTimes.write),
                perSecond(keptLayerTimes.read));
    std::printf("bare, statement prepared each time: %.0f writes/s, %.0f reads/s\n", perSecond(bareTimes.write),
                perSecond(bareTimes.read));
    std::printf("bare, statement kept: %.0f writes/s, %.0f reads/s (%.2f us a read)\n", perSecond(keptTimes.write),
                perSecond(keptTimes.read), keptTimes.read / 1000.0 / kStatements);
    bench::Goals goals;
    // Throughput ratios, the median over the pairs of blocks: a write waits
    // for the disk, whose spells would swing a ratio of sums.
    goals.atLeast("database write layer/bare prepared", bench::median(layerTimes.writeRatios), 0.8);
    goals.atLeast("database read layer/bare prepared", bench::median(layerTimes.readRatios), 0.8);
    goals.atLeast("database write layer/bare kept statement", bench::median(keptLayerTimes.writeRatios), 0.8);
    goals.atLeast("database repeated read layer/bare kept statement", bench::median(keptLayerTimes.readRatios), 0.8);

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
    std::printf("%d new threads, %d warm statements; key derived for every connection: first/warm %.1f\n",
                kNewThreads, kWarmReads, before);
    goals.atMost("database new-thread first statement/warm statement", after, 50);
    return goals.exitCode();
}
