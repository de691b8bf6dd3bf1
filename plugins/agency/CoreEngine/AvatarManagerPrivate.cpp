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

const QString kCreateUserHead = QStringLiteral(
    "create table if not exists UserHead(uid INTEGER PRIMARY KEY,time INTEGER,url TEXT,urlJson TEXT default '',"
    "avatar BLOB,avatarM BLOB default '',avatarL BLOB default '')");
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

const MissingColumn kUserHeadColumns[] = {
    {"urlJson", "ALTER TABLE UserHead ADD COLUMN urlJson TEXT default '';"},
    {"avatarM", "ALTER TABLE UserHead ADD COLUMN avatarM BLOB default '';"},
    {"avatarL", "ALTER TABLE UserHead ADD COLUMN avatarL BLOB default '';"},
};

} // namespace

const char* const AvatarManagerPrivate::kPassPhraseKey = "databasePassPhrase";
const char* const AvatarManagerPrivate::kDefaultPassPhrase = "Vq8NzR3kLmT0pXe7WcYh2BjD5uGa9FsKoI1rE6tQb4M=";

// --- SqliteFactory -------------------------------------------------------------

AvatarManagerPrivate::SqliteFactory::~SqliteFactory() = default;

QString AvatarManagerPrivate::SqliteFactory::passPhrase()
{
    static const QString phrase =
        ZolSettings::instance()
            ->getSetting(QString::fromLatin1(kPassPhraseKey), QString::fromLatin1(kDefaultPassPhrase))
            .toString();
    return phrase;
}

QString AvatarManagerPrivate::SqliteFactory::databasePath(const QString& serverPath, const QString& passPhrase)
{
    return QStringLiteral("%1/history/Misc%2.db")
        .arg(serverPath, passPhrase.isEmpty() ? QString() : QStringLiteral("S"));
}

std::shared_ptr<SQLite::Database> AvatarManagerPrivate::SqliteFactory::open(const QString& path,
                                                                           const QString& passPhrase)
{
    std::shared_ptr<SQLite::Database> database;
    try {
        database = std::make_shared<SQLite::Database>(path.toUtf8().constData(),
                                                      SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
        // The key goes to the cipher as bytes, never through SQL text.
        database->key(passPhrase.toUtf8().toStdString());
        database->exec("PRAGMA cipher_compatibility = 3;");
        database->exec("PRAGMA journal_mode=WAL;");
        database->exec("PRAGMA synchronous=FULL;");
        database->exec("PRAGMA foreign_keys=ON;");
    } catch (const std::exception&) {
        // The connection stays as far as it got; its statements fail and warn.
    }
    return database;
}

std::shared_ptr<SQLite::Database> AvatarManagerPrivate::SqliteFactory::create(int index)
{
    Q_UNUSED(index)
    const QString phrase = passPhrase();
    const QString path = databasePath(ZolBaseUtils::getServer2path(), phrase);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return open(path, phrase);
}

void AvatarManagerPrivate::SqliteFactory::destroy(std::shared_ptr<SQLite::Database> connection)
{
    Q_UNUSED(connection)
}

// --- AvatarManagerPrivate ------------------------------------------------------

AvatarManagerPrivate::AvatarManagerPrivate(AvatarManager* owner,
                                           std::shared_ptr<CP::ConnectionFactory<SQLite::Database>> factory)
    : m_connectionPool(std::make_shared<ConnectionPool>(
          kPoolSize, factory ? std::move(factory) : std::make_shared<SqliteFactory>()))
    , q_ptr(owner)
{
}

AvatarManagerPrivate::~AvatarManagerPrivate() = default;

void AvatarManagerPrivate::warnFailed(const ZolSQLite::ZolSqlQuery& query)
{
    ZOL_ENGINE_WARNING(kSource) << query.lastError();
}

bool AvatarManagerPrivate::execStatement(const QString& sql)
{
    std::shared_ptr<SQLite::Database> db = connection();
    bool ok;
    {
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

void AvatarManagerPrivate::createTables()
{
    createUserAvatarTable();
    createClusterAvatarTable();
    createClusterHeadImageTable();
    createHttpDynamicConfigTable();
    createHandyDBServiceTable();
}
