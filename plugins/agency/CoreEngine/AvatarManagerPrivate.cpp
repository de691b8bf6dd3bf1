/*
 * Opens the SQLite file behind the avatar store, encrypted when there is a pass phrase, and
 * creates or upgrades its five tables. A thread's first connection() call makes the pool run
 * SqliteFactory::create, which works out the path; openFile then chooses between the kept derived
 * key and the pass phrase, and openKeyed carries out the opening steps. The kept key and the path,
 * phrase and salt it belongs to are shared by the threads under m_keyMutex. A failed opening step
 * is not reported here: it shows later, when statements on that connection fail and warn.
 */
#include "AvatarManagerPrivate.h"

#include <QDir>
#include <QFileInfo>

#include <exception>
#include <vector>

#include "EngineLog.h"
#include "ZolBaseUtils.h"
#include "ZolSettings.h"

namespace {

const char* const kSource = "plugins/agency/CoreEngine/AvatarManagerPrivate";

// "if not exists" leaves an older UserHead as it is, so a column added here also needs an entry in
// kUserHeadColumns, with the same type and default.
const QString kCreateUserHead = QStringLiteral(
    "create table if not exists UserHead(uid INTEGER PRIMARY KEY,time INTEGER,url TEXT,urlJson TEXT default '',"
    "avatar BLOB,avatarM BLOB default '',avatarL BLOB default '')");
// The key is the pair, so the same clusterID may occur once under each clusterType.
const QString kCreateClusterHead = QStringLiteral(
    "create table if not exists ClusterHead(clusterID INTEGER,clusterType INTEGER,time INTEGER,url TEXT,avatar BLOB,"
    "PRIMARY KEY (clusterID,clusterType))");
const QString kCreateClusterHeadImage = QStringLiteral(
    "create table if not exists ClusterHeadImage(clusterID INTEGER,clusterType INTEGER,url TEXT,avatar BLOB,"
    "textColor TEXT,PRIMARY KEY (clusterID,clusterType))");
const QString kCreateHttpDynamicConfig = QStringLiteral(
    "create table if not exists HttpDynamicConfigInfo(configKey TEXT,timeStamp INTEGER,configValue TEXT,"
    "PRIMARY KEY(configKey))");
const QString kCreateHandyDataBaseService =
    QStringLiteral("create table if not exists HandyDataBaseService(key TEXT,value TEXT,PRIMARY KEY(key))");

struct MissingColumn
{
    const char* name;
    const char* alter;
};

// Each ALTER carries a default, which SQLite also gives to the rows already in the table.
const MissingColumn kUserHeadColumns[] = {
    {"urlJson", "ALTER TABLE UserHead ADD COLUMN urlJson TEXT default '';"},
    {"avatarM", "ALTER TABLE UserHead ADD COLUMN avatarM BLOB default '';"},
    {"avatarL", "ALTER TABLE UserHead ADD COLUMN avatarL BLOB default '';"},
};

} // namespace

const char* const AvatarManagerPrivate::kPassPhraseKey = "databasePassPhrase";
const char* const AvatarManagerPrivate::kDefaultPassPhrase = "Vq8NzR3kLmT0pXe7WcYh2BjD5uGa9FsKoI1rE6tQb4M=";

// --- SqliteFactory -------------------------------------------------------------

AvatarManagerPrivate::SqliteFactory::~SqliteFactory()
{
    clearKey();
}

// Path, phrase and salt go together with the key, so the next openFile of a file with a salt
// derives afresh and tries the raw key again even if it was refused before.
void AvatarManagerPrivate::SqliteFactory::clearKey()
{
    std::lock_guard<std::mutex> lock(m_keyMutex);
    m_key.clear();
    m_keySalt.clear();
    m_keyPath.clear();
    m_keyPhrase = QString();
    m_rawRefused = false;
}

bool AvatarManagerPrivate::SqliteFactory::holdsKey()
{
    std::lock_guard<std::mutex> lock(m_keyMutex);
    return !m_key.isEmpty();
}

QString AvatarManagerPrivate::SqliteFactory::passPhrase()
{
    // Initialised once, even when threads race here; a setting changed later takes effect only
    // after a restart.
    static const QString phrase =
        ZolSettings::instance()
            ->getSetting(QString::fromLatin1(kPassPhraseKey), QString::fromLatin1(kDefaultPassPhrase))
            .toString();
    return phrase;
}

// Plain and encrypted stores get different names: for "/data", an empty phrase gives
// "/data/history/Misc.db" and any other "/data/history/MiscS.db". Both arguments go into one arg()
// call, so a "%2" inside serverPath is not replaced.
QString AvatarManagerPrivate::SqliteFactory::databasePath(const QString& serverPath, const QString& passPhrase)
{
    return QStringLiteral("%1/history/Misc%2.db")
        .arg(serverPath, passPhrase.isEmpty() ? QString() : QStringLiteral("S"));
}

std::shared_ptr<SQLite::Database> AvatarManagerPrivate::SqliteFactory::open(const QString& path,
                                                                           const QString& passPhrase)
{
    std::string phrase = passPhrase.toUtf8().toStdString();
    std::shared_ptr<SQLite::Database> connection =
        openKeyed(path, [&phrase](SQLite::Database& db) { db.key(phrase); }).connection;
    // Reached after a failed open too, because openKeyed catches standard exceptions.
    SQLite::wipe(phrase);
    return connection;
}

std::shared_ptr<SQLite::Database> AvatarManagerPrivate::SqliteFactory::openFile(const QString& path,
                                                                               const QString& passPhrase)
{
    // An empty phrase leaves the file plain: nothing to derive.
    if (passPhrase.isEmpty())
        return open(path, passPhrase);
    // A local copy, so that the open below runs without m_keyMutex and threads can open their
    // connections side by side.
    SQLite::CipherKey kept;
    {
        std::lock_guard<std::mutex> lock(m_keyMutex);
        const std::string salt = SQLite::CipherKey::readSalt(path.toUtf8().toStdString());
        if (salt.empty()) {
            // The first connection of a new file writes its salt while opening;
            // one open at a time keeps a second from making another.
            ++m_derivations;
            return open(path, passPhrase);
        }
        // The salt is read again on each call, so a file deleted and recreated at the same path no
        // longer matches and its old key is dropped.
        if (m_keyPath != path || m_keyPhrase != passPhrase || m_keySalt != salt) {
            m_key.clear();
            m_keyPath = path;
            m_keyPhrase = passPhrase;
            m_keySalt = salt;
            m_rawRefused = false;
        }
        if (!m_rawRefused) {
            // Derivation runs under the lock: if four threads open an existing file together, one
            // derives and the other three wait and then copy its key.
            if (m_key.isEmpty()) {
                ++m_derivations;
                std::string phrase = passPhrase.toUtf8().toStdString();
                m_key = SQLite::CipherKey::derive(phrase, salt);
                SQLite::wipe(phrase);
            }
            kept = m_key;
        }
    }
    // Still empty when the raw key was refused earlier for this salt; the pass phrase is then used
    // directly.
    if (!kept.isEmpty()) {
        Opened opened = openKeyed(path, [&kept](SQLite::Database& db) { db.key(kept); });
        if (opened.complete)
            return opened.connection;
        // The half-opened connection is closed before the file is opened again.
        opened.connection.reset();
        // A wrong phrase, a damaged file, or a key the cipher does not take:
        // the phrase decides, and is used for this salt from now on.
        std::lock_guard<std::mutex> lock(m_keyMutex);
        // The lock was free during the open, so another thread may have moved on to a different
        // salt; its key must not be discarded because this one failed.
        if (m_keySalt == kept.salt()) {
            m_key.clear();
            m_rawRefused = true;
        }
    }
    // Here the cipher derives the key itself. A first open whose raw key is refused therefore
    // counts two derivations, and each later one for that salt counts one.
    ++m_derivations;
    return open(path, passPhrase);
}

AvatarManagerPrivate::SqliteFactory::Opened
AvatarManagerPrivate::SqliteFactory::openKeyed(const QString& path, const std::function<void(SQLite::Database&)>& key)
{
    Opened opened;
    try {
        opened.connection = std::make_shared<SQLite::Database>(
            path.toUtf8().constData(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
        // The key goes to the cipher as bytes, never through SQL text.
        key(*opened.connection);
        // The order matters: SQLCipher wants the key first and the compatibility level before the
        // file is first read. Setting the key does not check it, so a wrong one normally surfaces
        // at the journal_mode statement, which reads the file.
        opened.connection->exec("PRAGMA cipher_compatibility = 3;");
        opened.connection->exec("PRAGMA journal_mode=WAL;");
        opened.connection->exec("PRAGMA synchronous=FULL;");
        opened.connection->exec("PRAGMA foreign_keys=ON;");
        opened.complete = true;
    } catch (const std::exception&) {
        // The connection stays as far as it got; its statements fail and warn.
    }
    return opened;
}

std::shared_ptr<SQLite::Database> AvatarManagerPrivate::SqliteFactory::create(int index)
{
    Q_UNUSED(index)
    const QString phrase = passPhrase();
    const QString path = databasePath(ZolBaseUtils::getServer2path(), phrase);
    // SQLite creates a missing file but not its folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return openFile(path, phrase);
}

// The by-value parameter is the pool's reference; the database closes when the last copy goes, so
// a holder elsewhere keeps it open.
void AvatarManagerPrivate::SqliteFactory::destroy(std::shared_ptr<SQLite::Database> connection)
{
    Q_UNUSED(connection)
}

// --- AvatarManagerPrivate ------------------------------------------------------

AvatarManagerPrivate::AvatarManagerPrivate(AvatarManager* owner,
                                           std::shared_ptr<CP::ConnectionFactory<SQLite::Database>> factory)
    : q_ptr(owner)
{
    if (!factory)
        factory = std::make_shared<SqliteFactory>();
    // Taken before factory is moved into the pool; stays null for a factory of another type, which
    // then has no key to clear.
    m_keyHolder = std::dynamic_pointer_cast<SqliteFactory>(factory);
    m_connectionPool = std::make_shared<ConnectionPool>(kPoolSize, std::move(factory));
}

AvatarManagerPrivate::~AvatarManagerPrivate()
{
    // The pool goes first because it closes connections through the factory; m_keyHolder keeps the
    // factory alive until its key is cleared.
    m_connectionPool.reset();
    if (m_keyHolder)
        m_keyHolder->clearKey();
}

void AvatarManagerPrivate::warnFailed(const ZolSQLite::ZolSqlQuery& query)
{
    ZOL_ENGINE_WARNING(kSource) << query.lastError();
}

bool AvatarManagerPrivate::execStatement(const QString& sql)
{
    std::shared_ptr<SQLite::Database> db = connection();
    bool ok;
    {
        // The inner scope ends the query, and its hold on the connection, before release().
        ZolSQLite::ZolSqlQuery query(db);
        ok = query.exec(sql);
        if (!ok)
            warnFailed(query);
    }
    release(db);
    return ok;
}

void AvatarManagerPrivate::createUserAvatarTable()
{
    execStatement(kCreateUserHead);

    // Columns that older files lack, found by their names before any row.
    std::vector<const char*> alters;
    std::shared_ptr<SQLite::Database> db = connection();
    {
        ZolSQLite::ZolSqlQuery query(db);
        // "limit 0" returns no rows but still gives the column names. A file that has only urlJson
        // of the three collects two ALTERs, a new one none; if the query fails, nothing is
        // altered.
        if (!query.prepare(QStringLiteral("select * from UserHead limit 0;")) || !query.exec()) {
            warnFailed(query);
        } else {
            for (const MissingColumn& column : kUserHeadColumns) {
                if (!query.hasColumn(QString::fromLatin1(column.name)))
                    alters.push_back(column.alter);
            }
        }
    }
    release(db);
    // Run only after the select is destroyed, so no open statement on UserHead gets in the way of
    // changing it.
    for (const char* alter : alters)
        execStatement(QString::fromLatin1(alter));
}

void AvatarManagerPrivate::createClusterAvatarTable()
{
    execStatement(kCreateClusterHead);
}

void AvatarManagerPrivate::createClusterHeadImageTable()
{
    execStatement(kCreateClusterHeadImage);
}

void AvatarManagerPrivate::createHttpDynamicConfigTable()
{
    execStatement(kCreateHttpDynamicConfig);
}

void AvatarManagerPrivate::createHandyDBServiceTable()
{
    execStatement(kCreateHandyDataBaseService);
}

// A creator that fails only logs a warning, and the following ones still run. Every statement is
// safe to repeat on a file that already has its tables.
void AvatarManagerPrivate::createTables()
{
    createUserAvatarTable();
    createClusterAvatarTable();
    createClusterHeadImageTable();
    createHttpDynamicConfigTable();
    createHandyDBServiceTable();
}
