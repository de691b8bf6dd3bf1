#include <QtTest>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "EngineTestMain.h"
#include "AvatarManagerPrivate.h"
#include "LogRecorder.h"
#include "RawCipher.h"
#include "ZolBaseUtils.h"
#include "ZolSQLite/ZolSqlQuery.h"

using ZolSQLite::ZolSqlQuery;

namespace {

// firstRunCreatesTheEncryptedFileWithFiveTables compares this with passPhrase(), so files keyed
// with it through RawDb open in a store that uses the default factory.
const QByteArray kDefaultKey = "Vq8NzR3kLmT0pXe7WcYh2BjD5uGa9FsKoI1rE6tQb4M=";

// Compared character by character with sqlite_master. SQLite keeps the text of the statement from
// the table name on and writes its own CREATE TABLE before it, so "if not exists" and the case of
// those words vanish, while spaces and commas after the name count. The list follows the order of
// creation.
const QStringList kTables = {
    "CREATE TABLE UserHead(uid INTEGER PRIMARY KEY,time INTEGER,url TEXT,urlJson TEXT default '',avatar BLOB,"
    "avatarM BLOB default '',avatarL BLOB default '')",
    "CREATE TABLE ClusterHead(clusterID INTEGER,clusterType INTEGER,time INTEGER,url TEXT,avatar BLOB,"
    "PRIMARY KEY (clusterID,clusterType))",
    "CREATE TABLE ClusterHeadImage(clusterID INTEGER,clusterType INTEGER,url TEXT,avatar BLOB,textColor TEXT,"
    "PRIMARY KEY (clusterID,clusterType))",
    "CREATE TABLE HttpDynamicConfigInfo(configKey TEXT,timeStamp INTEGER,configValue TEXT,PRIMARY KEY(configKey))",
    "CREATE TABLE HandyDataBaseService(key TEXT,value TEXT,PRIMARY KEY(key))",
};

// Ordering by rowid gives the tables in the order they were made, which is also why first() on the
// result is UserHead.
const char* const kTablesSql = "select sql from sqlite_master where type='table' order by rowid";
const char* const kCreateKeyValue = "create table if not exists HandyDataBaseService(key TEXT,value TEXT,PRIMARY KEY(key))";

// SQLCipher keeps the random salt of an encrypted file in its first 16 bytes. A file that cannot
// be opened gives an empty array.
QByteArray saltOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(16) : QByteArray();
}

// Opens every connection on one path with one pass phrase through the store's
// own factory, so that a test picks the file and the phrase.
class PathFactory : public AvatarManagerPrivate::SqliteFactory
{
public:
    PathFactory(QString path, QString phrase)
        : m_path(std::move(path))
        , m_phrase(std::move(phrase))
    {
    }
    virtual ~PathFactory() = default;

    // Can run on several threads at once, so the counters are atomic. The argument is ignored, as
    // the path and phrase are fixed.
    std::shared_ptr<SQLite::Database> create(int) override
    {
        // Counted before the open, so an attempt that fails counts too.
        ++created;
        return openFile(m_path, m_phrase);
    }
    void destroy(std::shared_ptr<SQLite::Database>) override { ++destroyed; }

    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};

private:
    QString m_path;
    QString m_phrase;
};

// A key-value write through the statement discipline.
bool upsert(AvatarManagerPrivate& store, const QString& key, const QString& value)
{
    // Takes the calling thread's connection. The pool keeps it open after release(), so the next
    // call on the same thread uses it again.
    auto db = store.connection();
    ZolSqlQuery q(db);
    bool ok = q.prepare(QStringLiteral("INSERT OR REPLACE INTO HandyDataBaseService (key, value) VALUES (:key, :value);"));
    q.bindValue(QStringLiteral(":key"), key);
    q.bindValue(QStringLiteral(":value"), value);
    // After a failed prepare() the exec() is skipped, and a failed call gives one warning
    // whichever step failed; the expected warning counts rely on this.
    ok = ok && q.exec();
    if (!ok)
        AvatarManagerPrivate::warnFailed(q);
    store.release(db);
    return ok;
}

// Returns a null string both when the read fails and when the key has no row; only the warning
// tells them apart.
QString lookup(AvatarManagerPrivate& store, const QString& key)
{
    auto db = store.connection();
    ZolSqlQuery q(db);
    // The result is not looked at because exec() fails as well when prepare() did.
    q.prepare(QStringLiteral("SELECT value FROM HandyDataBaseService WHERE key=:key;"));
    q.bindValue(QStringLiteral(":key"), key);
    QString value;
    if (!q.exec())
        AvatarManagerPrivate::warnFailed(q);
    else if (q.hasRow())
        value = q.value(QStringLiteral("value")).toString();
    store.release(db);
    return value;
}

} // namespace

class DatabaseStoreTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row, so no test sees the files of another; reset()
    // deletes the previous folder.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        ZolBaseUtils::setServer2path(m_dir->path());
    }

    void cleanup() { ZolBaseUtils::setServer2path(QString()); }

    void firstRunCreatesTheEncryptedFileWithFiveTables()
    {
        QCOMPARE(AvatarManagerPrivate::SqliteFactory::passPhrase(), QString::fromLatin1(kDefaultKey));
        const QString path = m_dir->path() + QStringLiteral("/history/MiscS.db");
        {
            AvatarManagerPrivate store(nullptr);
            // Building the store opens nothing; the first statement makes the connection and the
            // file.
            QCOMPARE(store.m_connectionPool->connectionCount(), std::size_t(0));
            QVERIFY(!QFile::exists(path));
            LogRecorder log;
            store.createTables();
            QCOMPARE(log.count(QtWarningMsg), 0);
            QCOMPARE(store.m_connectionPool->connectionCount(), std::size_t(1));
        }
        QVERIFY(QFile::exists(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The first 16 bytes are the salt here, so the header text of a plain SQLite file must be
        // missing.
        QVERIFY(!file.read(16).startsWith("SQLite format 3"));

        // The Part's own key statement opens it; no key, or another, does not.
        RawDb keyed(path, nullptr);
        // A RawDb without a key is unkeyed until this statement, which must run before the first
        // read.
        QCOMPARE(keyed.exec(QByteArray("PRAGMA key='" + kDefaultKey + "';").constData()), SQLITE_OK);
        int rc = -1;
        QCOMPARE(keyed.column(kTablesSql, &rc), kTables);
        // WAL mode is stored in the file itself, so a connection that never asked for it reports
        // it too.
        QCOMPARE(keyed.column("PRAGMA journal_mode"), QStringList{"wal"});

        // Differs from the default key in the case of one letter, M against m near the end.
        const QByteArray otherKey = "Vq8NzR3kLmT0pXe7WcYh2BjD5uGa9FsKoI1rE6tQb4m=";
        for (const QByteArray* key : {static_cast<const QByteArray*>(nullptr), &otherKey}) {
            RawDb raw(path, key);
            raw.column(kTablesSql, &rc);
            // SQLCipher does not check a key when it is set; a wrong one shows up when a page is
            // read, here by column().
            QCOMPARE(rc, SQLITE_NOTADB);
        }
    }

    void createTablesTwiceChangesNothing()
    {
        AvatarManagerPrivate store(nullptr);
        store.createTables();
        QVERIFY(upsert(store, QStringLiteral("k"), QStringLiteral("v")));
        LogRecorder log;
        store.createTables();
        QCOMPARE(log.count(QtWarningMsg), 0);
        QCOMPARE(lookup(store, QStringLiteral("k")), QStringLiteral("v"));
    }

    void oldUserHeadGainsItsColumnsAndKeepsItsRows()
    {
        const QString path = m_dir->path() + QStringLiteral("/history/MiscS.db");
        QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/history")));
        {
            // The file has to be keyed like the store's own, or createTables() would meet a file
            // it cannot read instead of an old table.
            RawDb raw(path, &kDefaultKey);
            QCOMPARE(raw.exec("create table UserHead(uid INTEGER PRIMARY KEY,time INTEGER,url TEXT,avatar BLOB);"
                              "insert into UserHead values(-1, 1600000000, 'http://a/1.png', x'89504e47');"
                              "insert into UserHead values(7, 1600000001, 'http://a/7.png', NULL);"),
                     SQLITE_OK);
        }
        AvatarManagerPrivate store(nullptr);
        LogRecorder log;
        store.createTables();
        QCOMPARE(log.count(QtWarningMsg), 0);

        auto db = store.connection();
        ZolSqlQuery q(db);
        QVERIFY(q.prepare(QStringLiteral("select uid, time, url, avatar, urlJson, avatarM, avatarL from UserHead "
                                         "where uid=:uid")));
        // SQLite integers are signed 64-bit. The largest quint64 has the same bits as -1, so this
        // finds the row inserted with uid -1, and toULongLong() turns it back into
        // 18446744073709551615.
        q.bindValue(QStringLiteral(":uid"), std::numeric_limits<quint64>::max());
        QVERIFY2(q.exec(), qPrintable(q.lastError()));
        QVERIFY(q.hasRow());
        QCOMPARE(q.value(QStringLiteral("uid")).toULongLong(), std::numeric_limits<quint64>::max());
        QCOMPARE(q.value(QStringLiteral("time")).toUInt(), 1600000000u);
        QCOMPARE(q.value(QStringLiteral("url")).toString(), QStringLiteral("http://a/1.png"));
        QCOMPARE(q.value(QStringLiteral("avatar")).toByteArray(), QByteArray("\x89PNG"));
        // The old row was written without these columns. Their default '' makes them valid but
        // empty; a NULL would come back as an invalid QVariant and fail the first check.
        for (const char* column : {"urlJson", "avatarM", "avatarL"}) {
            QVERIFY(q.value(QString::fromLatin1(column)).isValid());
            QCOMPARE(q.value(QString::fromLatin1(column)).toByteArray(), QByteArray());
        }
        QVERIFY(q.exec(QStringLiteral("select count(*) from UserHead")));
        QCOMPARE(q.value(0).toInt(), 2);
        store.release(db);

        RawDb raw(path, &kDefaultKey);
        // ALTER TABLE ADD COLUMN puts the new column into the stored text after a comma and a
        // space, hence the spacing that differs from kTables. The order is the one in which the
        // columns were added.
        QCOMPARE(raw.column(kTablesSql).first(),
                 QStringLiteral("CREATE TABLE UserHead(uid INTEGER PRIMARY KEY,time INTEGER,url TEXT,avatar BLOB, "
                                "urlJson TEXT default '', avatarM BLOB default '', avatarL BLOB default '')"));
    }

    // A file that cannot be opened stays as it was: every statement fails with a
    // warning (never with the key in it), and nothing is deleted or written.
    void unopenableFileIsLeftUntouched_data()
    {
        QTest::addColumn<QString>("content");  // "keyed" for a real file under the default key
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<bool>("folderExists");
        // The quote and comment marks make a phrase that would end a quoted SQL string early if it
        // were pasted into a statement.
        QTest::newRow("wrong pass phrase") << "keyed" << "not-the-phrase'; --" << true;
        QTest::newRow("damaged file") << "garbage" << QString::fromLatin1(kDefaultKey) << true;
        // No content means no file is written, and the folder stays missing as well.
        QTest::newRow("missing folder") << "" << QString::fromLatin1(kDefaultKey) << false;
    }

    void unopenableFileIsLeftUntouched()
    {
        QFETCH(QString, content);
        QFETCH(QString, phrase);
        QFETCH(bool, folderExists);
        const QString folder = m_dir->path() + QStringLiteral("/history");
        const QString path = folder + QStringLiteral("/MiscS.db");
        if (folderExists)
            QVERIFY(QDir().mkpath(folder));
        if (content == QLatin1String("keyed")) {
            RawDb raw(path, &kDefaultKey);
            QCOMPARE(raw.exec("create table kept(a); insert into kept values(1);"), SQLITE_OK);
        } else if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray bytes;
            // A fixed pattern instead of random bytes keeps the run repeatable: 7, 138, 13 and so
            // on, since 2 * 131 + 7 = 269 and 269 & 0xFF = 13.
            for (int i = 0; i < 4096; ++i)
                bytes.append(char((i * 131 + 7) & 0xFF));
            file.write(bytes);
        }
        // Both are empty when the folder is missing, and must still be empty at the end.
        const QByteArray digest = fileDigest(path);
        const QStringList entries = folderEntries(folder);

        {
            auto factory = std::make_shared<PathFactory>(path, phrase);
            AvatarManagerPrivate store(nullptr, factory);
            LogRecorder log;
            store.createTables();
            QVERIFY(!upsert(store, QStringLiteral("k"), QStringLiteral("v")));
            QCOMPARE(lookup(store, QStringLiteral("k")), QString());
            // Another thread's connection fails the same way.
            bool otherWrote = true;
            std::thread([&] { otherWrote = upsert(store, QStringLiteral("k"), QStringLiteral("v")); }).join();
            QVERIFY(!otherWrote);
            // Five creators, the migration's select, the write and the read; the other write.
            QCOMPARE(log.count(QtWarningMsg), 9);
            QVERIFY(!log.anyContains(phrase));
            QVERIFY(!log.anyContains(QString::fromLatin1(kDefaultKey)));
            QCOMPARE(factory->created.load(), 2);  // one a thread: not retried
        }
        // Checked after the store is gone, so that closing its connections is covered too; the
        // entry list would show a journal or WAL file left behind.
        QCOMPARE(fileDigest(path), digest);
        QCOMPARE(folderEntries(folder), entries);
        QCOMPARE(QFileInfo::exists(folder), folderExists);
        if (content == QLatin1String("keyed")) {
            RawDb raw(path, &kDefaultKey);
            QCOMPARE(raw.column("select a from kept"), QStringList{"1"});
        }
    }

    void historyFolderThatCannotBeMadeFailsQuietly()
    {
        // The per-server path is a file, so no history folder can be made in it.
        const QString blocker = m_dir->path() + QStringLiteral("/server");
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a folder");
        }
        ZolBaseUtils::setServer2path(blocker);
        AvatarManagerPrivate store(nullptr);
        LogRecorder log;
        store.createTables();
        // Five creators and the migration's select fail, as for a file that cannot be opened; the
        // write below comes after the count.
        QCOMPARE(log.count(QtWarningMsg), 6);
        QVERIFY(!upsert(store, QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(fileDigest(blocker), QCryptographicHash::hash("not a folder", QCryptographicHash::Sha256));
    }

    // An empty phrase keeps the file plain, and every setting after the key
    // still applies.
    void emptyPassPhraseOpensAPlainFile()
    {
        const QString path = m_dir->path() + QStringLiteral("/plain.db");
        auto factory = std::make_shared<PathFactory>(path, QString());
        {
            AvatarManagerPrivate store(nullptr, factory);
            LogRecorder log;
            store.createTables();
            QCOMPARE(log.count(QtWarningMsg), 0);
            QVERIFY(upsert(store, QStringLiteral("k"), QStringLiteral("v")));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.read(16).startsWith("SQLite format 3"));
        RawDb raw(path, nullptr);
        int rc = -1;
        QCOMPARE(raw.column(kTablesSql, &rc), kTables);
        QCOMPARE(rc, SQLITE_OK);
        QCOMPARE(raw.column("PRAGMA journal_mode"), QStringList{"wal"});
    }

    void connectionsArePerThreadAndCloseWithTheirThread()
    {
        const QString path = m_dir->path() + QStringLiteral("/per-thread.db");
        auto factory = std::make_shared<PathFactory>(path, QString::fromLatin1(kDefaultKey));
        {
            AvatarManagerPrivate store(nullptr, factory);
            auto first = store.connection();
            QVERIFY(first);
            std::weak_ptr<SQLite::Database> other;
            std::thread([&] {
                auto mine = store.connection();
                QVERIFY(mine && mine != first);
                other = mine;
            }).join();
            QVERIFY(other.expired());
            QCOMPARE(factory->destroyed.load(), 1);
            QCOMPARE(store.connection(), first);
            QCOMPARE(factory->created.load(), 2);
            QCOMPARE(store.m_connectionPool->connectionCount(), std::size_t(1));
            // release() clears the caller's pointer but leaves the connection in the pool, which
            // is why destroyed does not change.
            store.release(first);
            QVERIFY(!first);
            QCOMPARE(factory->destroyed.load(), 1);
        }
        // The test shares the factory, so it outlives the store. By the store's end the last
        // connection is closed and the factory has let go of the key.
        QCOMPARE(factory->destroyed.load(), 2);
        QVERIFY(!factory->holdsKey());
    }

    // A file written through a connection keyed with the pass phrase is read
    // through one keyed with the derived key, and the other way round; further
    // threads derive nothing, and the pass phrase still opens the file.
    void derivedKeyAndPassPhraseOpenTheSameFile()
    {
        const QString path = m_dir->path() + QStringLiteral("/keyed.db");
        const QString phrase = QString::fromLatin1(kDefaultKey);
        {
            auto byPhrase = AvatarManagerPrivate::SqliteFactory::open(path, phrase);
            QVERIFY(byPhrase);
            byPhrase->exec(kCreateKeyValue);
            byPhrase->exec("INSERT INTO HandyDataBaseService VALUES('phrase', 'written by the phrase');");
        }
        // Taken after byPhrase has closed. A different salt later on would mean that the file had
        // been keyed anew.
        const QByteArray digestOfSalt = QCryptographicHash::hash(saltOf(path), QCryptographicHash::Sha256);

        auto factory = std::make_shared<PathFactory>(path, phrase);
        {
            AvatarManagerPrivate store(nullptr, factory);
            LogRecorder log;
            QCOMPARE(lookup(store, QStringLiteral("phrase")), QStringLiteral("written by the phrase"));
            QVERIFY(upsert(store, QStringLiteral("key"), QStringLiteral("written by the derived key")));
            // The salt is already in the file, so one derivation yields a key that later opens can
            // use.
            QCOMPARE(factory->derivations(), 1);
            QVERIFY(factory->holdsKey());

            std::vector<std::thread> threads;
            std::atomic<int> misread{0};
            for (int i = 0; i < 4; ++i) {
                threads.emplace_back([&, i] {
                    const QString key = QStringLiteral("thread %1").arg(i);
                    if (!upsert(store, key, key) || lookup(store, QStringLiteral("phrase")) != "written by the phrase")
                        ++misread;
                });
            }
            for (std::thread& thread : threads)
                thread.join();
            QCOMPARE(misread.load(), 0);
            QCOMPARE(log.count(QtWarningMsg), 0);
            // This thread and the four others opened one connection each, 1 + 4 = 5, on a single
            // derivation.
            QCOMPARE(factory->created.load(), 5);
            QCOMPARE(factory->derivations(), 1);
        }
        QVERIFY(!factory->holdsKey());

        // The salt is the one the phrase made; the phrase reads what the key wrote.
        QCOMPARE(QCryptographicHash::hash(saltOf(path), QCryptographicHash::Sha256), digestOfSalt);
        RawDb raw(path, nullptr);
        QCOMPARE(raw.exec(QByteArray("PRAGMA key='" + kDefaultKey + "';").constData()), SQLITE_OK);
        QCOMPARE(raw.column("select value from HandyDataBaseService where key='key'"),
                 QStringList{"written by the derived key"});
        // Rows phrase and key, and thread 0 to thread 3: 1 + 1 + 4 = 6.
        QCOMPARE(raw.column("select count(*) from HandyDataBaseService"), QStringList{"6"});
    }

    // A new file gets one salt even when many threads open it at once; it is
    // then read by the pass phrase alone.
    void newFileOpenedByManyThreadsAtOnce()
    {
        const QString path = m_dir->path() + QStringLiteral("/new.db");
        auto factory = std::make_shared<PathFactory>(path, QString::fromLatin1(kDefaultKey));
        constexpr int kThreads = 8;
        {
            AvatarManagerPrivate store(nullptr, factory);
            LogRecorder log;
            std::atomic<int> failed{0};
            // Each thread lowers this and spins until it reaches 0, so all eight start their first
            // open as close together as they can.
            std::atomic<int> waiting{kThreads};
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                threads.emplace_back([&, i] {
                    --waiting;
                    while (waiting.load() > 0)
                        std::this_thread::yield();
                    // createTables() is not called here, so each thread makes the table itself;
                    // "if not exists" lets the later ones pass.
                    if (!store.execStatement(QString::fromLatin1(kCreateKeyValue)))
                        ++failed;
                    const QString key = QStringLiteral("thread %1").arg(i);
                    if (!upsert(store, key, key) || lookup(store, key) != key)
                        ++failed;
                });
            }
            for (std::thread& thread : threads)
                thread.join();
            QCOMPARE(failed.load(), 0);
            QCOMPARE(log.count(QtWarningMsg), 0);
            // The first open derives by the phrase and writes the salt; the
            // second derives the key for that salt; the rest reuse it.
            QCOMPARE(factory->derivations(), 2);
        }
        RawDb raw(path, &kDefaultKey);
        QCOMPARE(raw.column("select count(*) from HandyDataBaseService"), QStringList{QString::number(kThreads)});
    }

    void concurrentWritersLoseNothing()
    {
        AvatarManagerPrivate store(nullptr);
        store.createTables();
        constexpr int kThreads = 6;
        constexpr int kWrites = 60;
        LogRecorder log;
        std::atomic<int> failed{0};
        std::atomic<int> misread{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kWrites; ++i) {
                    // Keys such as t2-17 differ for each writer and turn, so no write replaces
                    // another and the total must be 6 * 60 = 360.
                    const QString key = QStringLiteral("t%1-%2").arg(t).arg(i);
                    if (!upsert(store, key, key + QStringLiteral("-value")))
                        ++failed;
                    if (lookup(store, key) != key + QStringLiteral("-value"))
                        ++misread;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(failed.load(), 0);
        QCOMPARE(misread.load(), 0);
        QCOMPARE(log.count(QtWarningMsg), 0);
        // The writers' connections closed with their threads.
        QCOMPARE(store.m_connectionPool->connectionCount(), std::size_t(1));

        auto db = store.connection();
        ZolSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("select count(*) from HandyDataBaseService")));
        QCOMPARE(q.value(0).toInt(), kThreads * kWrites);
    }

private:
    // Replaced by init() for each test; the folder of the last one goes with the test object.
    std::unique_ptr<QTemporaryDir> m_dir;
};

ZOL_ENGINE_TEST_GUILESS_MAIN(DatabaseStoreTest)
#include "tst_database_store.moc"
