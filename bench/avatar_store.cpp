// Avatar writes and reads through AvatarManager against the same statements on
// bare SQLCipher, each side on its own file of the same kind (the store's key,
// cipher_compatibility 3, WAL, synchronous=FULL, foreign keys, the same table).
//
// Writes: updateUserAvatar (caches, PNG encoding, insert or replace) against the
// PNG encoding of the same picture and the same insert. Reads: getUserAvatar on
// a cold cache (select, PNG decoding, the picture kept in memory) against the
// same select and decoding, the bare side keeping its pictures in a map too;
// and hasAavatar (select only) against the same select. The bare side prepares
// and finalizes every statement; the sides take turns in blocks. Printed: the
// store's throughput over the bare side's, the median over pairs of blocks,
// for writes (goal at least 0.8), reads (at least 0.95) and stored-checks (at
// least 0.8), and the cost of a cached read.

#include <sqlcipher/sqlite3.h>

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <memory>

#include "AvatarManager.h"
#include "AvatarManagerPrivate.h"
#include "Goals.h"
#include "SideBySide.h"
#include "ZolBaseUtils.h"

namespace {

constexpr int kStatements = 10000;
constexpr int kRounds = 3;
constexpr int kBlock = 500;

const char* const kCreate =
    "create table if not exists UserHead(uid INTEGER PRIMARY KEY,time INTEGER,url TEXT,urlJson TEXT default '',"
    "avatar BLOB,avatarM BLOB default '',avatarL BLOB default '')";
const char* const kWrite = "insert or replace into UserHead (uid, time, url, avatar, urlJson, avatarM, avatarL)        "
                           "VALUES(:uid, :time, :url, :avatar, :urlJson, :avatarM, :avatarL)";
const char* const kRead = "select avatar from UserHead where uid=:uid";

quint64 uidOf(int i)
{
    return quint64(100000 + i);
}

QUrl urlOf(int i)
{
    return QUrl(QStringLiteral("/avatar/%1/small.png").arg(i));
}

QPixmap pictureOf(int round)
{
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((round * 40) % 360, 200, 200));
    return QPixmap::fromImage(image);
}

// The manager under test, with its protected writer opened up.
class Store : public AvatarManager
{
public:
    using AvatarManager::updateUserAvatar;
};

struct Managed
{
    // A new manager for each read pass, so that every read misses the cache.
    void freshCaches() { store = std::make_unique<Store>(); }

    bool write(int i, const QPixmap& pixmap)
    {
        store->updateUserAvatar(uidOf(i), urlOf(i), QString(), pixmap);
        return true;
    }
    bool read(int i) { return store->getUserAvatar(uidOf(i)).width() == 48; }
    bool has(int i) { return store->hasAavatar(uidOf(i)); }

    std::unique_ptr<Store> store = std::make_unique<Store>();
};

struct Bare
{
    explicit Bare(const QString& path)
        : db(bench::openLikeStore(path, kCreate))
    {
    }
    ~Bare() { sqlite3_close(db); }

    void freshCaches() { pictures.clear(); }

    static int at(sqlite3_stmt* s, const char* name) { return sqlite3_bind_parameter_index(s, name); }

    bool write(int i, const QPixmap& pixmap)
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        pixmap.save(&buffer, "png");
        const QByteArray url = urlOf(i).toString().toUtf8();
        static const char empty = 0;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, kWrite, -1, &s, nullptr);
        sqlite3_bind_int64(s, at(s, ":uid"), sqlite3_int64(uidOf(i)));
        sqlite3_bind_int64(s, at(s, ":time"), QDateTime::currentDateTime().toSecsSinceEpoch());
        sqlite3_bind_text(s, at(s, ":url"), url.constData(), url.size(), SQLITE_TRANSIENT);
        sqlite3_bind_blob(s, at(s, ":avatar"), png.constData(), png.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, at(s, ":urlJson"), "", 0, SQLITE_TRANSIENT);
        sqlite3_bind_blob(s, at(s, ":avatarM"), &empty, 0, SQLITE_TRANSIENT);
        sqlite3_bind_blob(s, at(s, ":avatarL"), &empty, 0, SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        return ok;
    }

    QByteArray select(int i)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, kRead, -1, &s, nullptr);
        sqlite3_bind_int64(s, at(s, ":uid"), sqlite3_int64(uidOf(i)));
        QByteArray bytes;
        if (sqlite3_step(s) == SQLITE_ROW)
            bytes = QByteArray(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
        sqlite3_finalize(s);
        return bytes;
    }

    // Kept as the store keeps what it reads.
    bool read(int i)
    {
        QPixmap pixmap;
        pixmap.loadFromData(select(i));
        pictures.insert(uidOf(i), pixmap);
        return pixmap.width() == 48;
    }
    bool has(int i) { return !select(i).isEmpty(); }

    sqlite3* db = nullptr;
    QHash<quint64, QPixmap> pictures;
};

struct Times
{
    qint64 write = 0;
    qint64 read = 0;
    qint64 has = 0;
    // Bare over store, per pair of blocks.
    std::vector<double> writeRatios;
    std::vector<double> readRatios;
    std::vector<double> hasRatios;
};

bool runRound(Managed& managed, Bare& bare, int round, Times& managedTimes, Times& bareTimes)
{
    const QPixmap pixmap = pictureOf(round);
    auto write = [&pixmap](auto& side, int i) { return side.write(i, pixmap); };
    auto read = [](auto& side, int i) { return side.read(i); };
    auto has = [](auto& side, int i) { return side.has(i); };
    if (!bench::timeKind(managed, bare, kStatements, kBlock, round, managedTimes.write, bareTimes.write, write,
                         &managedTimes.writeRatios))
        return false;
    managed.freshCaches();
    bare.freshCaches();
    return bench::timeKind(managed, bare, kStatements, kBlock, round, managedTimes.read, bareTimes.read, read,
                           &managedTimes.readRatios)
           && bench::timeKind(managed, bare, kStatements, kBlock, round, managedTimes.has, bareTimes.has, has,
                              &managedTimes.hasRatios);
}

double perSecond(qint64 nsecs)
{
    return kStatements * 1e9 / double(nsecs);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "minimal");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    ZolBaseUtils::setServer2path(dir.path());
    Managed managed;
    Bare bare(dir.filePath(QStringLiteral("bare.db")));

    Times managedTimes;
    Times bareTimes;
    for (int round = 0; round < kRounds; ++round) {
        if (!runRound(managed, bare, round, managedTimes, bareTimes)) {
            std::fprintf(stderr, "a statement failed in round %d\n", round);
            return 1;
        }
    }
    for (qint64* t : {&managedTimes.write, &managedTimes.read, &managedTimes.has, &bareTimes.write, &bareTimes.read,
                      &bareTimes.has})
        *t /= kRounds;

    // Every uid is cached now.
    QElapsedTimer timer;
    timer.start();
    int hits = 0;
    for (int i = 0; i < kStatements; ++i)
        hits += managed.read(i);
    const qint64 cached = timer.nsecsElapsed();
    if (hits != kStatements)
        return 1;

    std::printf("%d avatars of each kind per side, mean of %d rounds\n", kStatements, kRounds);
    std::printf("store: %.0f writes/s, %.0f reads/s, %.0f stored-checks/s\n", perSecond(managedTimes.write),
                perSecond(managedTimes.read), perSecond(managedTimes.has));
    std::printf("bare:  %.0f writes/s, %.0f reads/s, %.0f stored-checks/s\n", perSecond(bareTimes.write),
                perSecond(bareTimes.read), perSecond(bareTimes.has));
    std::printf("cached read: %.0f ns\n", double(cached) / kStatements);
    bench::Goals goals;
    goals.atLeast("avatar store write store/bare", bench::median(managedTimes.writeRatios), 0.8);
    goals.atLeast("avatar store read store/bare", bench::median(managedTimes.readRatios), 0.95);
    goals.atLeast("avatar store stored-check store/bare", bench::median(managedTimes.hasRatios), 0.8);
    return goals.exitCode();
}
