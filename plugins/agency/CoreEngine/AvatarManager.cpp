#include "AvatarManager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QMetaType>

#include <algorithm>
#include <atomic>

#include "AvatarManagerPrivate.h"
#include "AvatarStatements.h"
#include "TaskPool.h"
#include "ZolProcessExit.h"
#include "ZolSQLite/ZolSqlQuery.h"

using ZolEngine::ClusterID;
using ZolSQLite::ZolSqlQuery;
using avatarsql::runStatement;
using avatarsql::runWrite;

namespace {

std::atomic<bool> g_inited{false};

const char* const kDefaultUserAvatar = ":/common/images/common/default_user_avatar.svg";
const char* const kDefaultUserAvatarPng = ":/common/images/common/default_user_avatar.png";
const char* const kDefaultQrcAvatar = "qrc:/common/images/common/default_user_avatar.svg";
const char* const kDefaultAssistantAvatar = ":/common/images/common/default_assistant_avatar.png";
const char* const kDefaultPublicAvatar = ":/common/images/common/default_public_avatar.png";
const char* const kDefaultClusterAvatar = ":/common/images/common/default_cluster_avatar.png";

// These names must match the placeholders in the SQL texts below letter for letter, because values
// are bound by name.
const QString kUid = QStringLiteral(":uid");
const QString kTime = QStringLiteral(":time");
const QString kUrl = QStringLiteral(":url");
const QString kUrlJson = QStringLiteral(":urlJson");
const QString kAvatar = QStringLiteral(":avatar");
const QString kAvatarM = QStringLiteral(":avatarM");
const QString kAvatarL = QStringLiteral(":avatarL");
const QString kClusterId = QStringLiteral(":clusterID");
const QString kClusterType = QStringLiteral(":clusterType");
const QString kTextColor = QStringLiteral(":textColor");

unsigned int nowSeconds()
{
    return static_cast<unsigned int>(QDateTime::currentDateTime().toSecsSinceEpoch());
}

// A group is identified by number and type together, so both are bound; the same number under
// another type is a different row. The SQL text must contain both placeholders.
void bindCluster(ZolSqlQuery& query, const ClusterID& id)
{
    query.bindValue(kClusterId, id.id());
    query.bindValue(kClusterType, int(id.type()));
}

// PNG bytes of pixmap; nothing is bound for a null picture.
void bindPicture(ZolSqlQuery& query, const QString& name, const QPixmap& pixmap)
{
    if (pixmap.isNull())
        return;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pixmap.save(&buffer, "png");
    query.bindValue(name, bytes);
}

// Gives a null pixmap for NULL, for an empty value and for bytes that do not decode. The getters
// rely on this one test to tell a missing picture from a stored one.
QPixmap pictureOf(const QVariant& value)
{
    QPixmap pixmap;
    const QByteArray bytes = value.toByteArray();
    if (!bytes.isEmpty())
        pixmap.loadFromData(bytes);
    return pixmap;
}

// Expects the picture in the first selected column and a :uid placeholder in the SQL. The result
// starts out null and is set only by the row callback, so a user without a row gives a null
// pixmap.
QPixmap readUserPicture(AvatarManagerPrivate* d, const QString& sql, quint64 uid)
{
    QPixmap pixmap;
    runStatement(
        d, sql, [uid](ZolSqlQuery& q) { q.bindValue(kUid, uid); },
        [&pixmap](const ZolSqlQuery& q) { pixmap = pictureOf(q.value(0)); });
    return pixmap;
}

// Looks only at whether the column holds bytes and does not decode them. A column blanked with ''
// therefore counts as not stored, just like a missing row.
bool hasUserPicture(AvatarManagerPrivate* d, const QString& sql, quint64 uid)
{
    bool stored = false;
    runStatement(
        d, sql, [uid](ZolSqlQuery& q) { q.bindValue(kUid, uid); },
        [&stored](const ZolSqlQuery& q) { stored = !q.value(0).toByteArray().isEmpty(); });
    return stored;
}

bool hasClusterPicture(AvatarManagerPrivate* d, const QString& sql, const ClusterID& id)
{
    bool stored = false;
    runStatement(
        d, sql, [&id](ZolSqlQuery& q) { bindCluster(q, id); },
        [&stored](const ZolSqlQuery& q) { stored = !q.value(0).toByteArray().isEmpty(); });
    return stored;
}

// Copies the entry for key into value and returns true; on a miss value is left as it was. It
// takes no lock, so the caller must already hold the mutex that guards the map.
template <class Map, class Key>
bool cached(const Map& map, const Key& key, typename Map::mapped_type& value)
{
    const auto it = map.find(key);
    if (it == map.end())
        return false;
    value = it->second;
    return true;
}

} // namespace

// --- lifecycle -------------------------------------------------------------------

AvatarManager& AvatarManager::instance()
{
    static AvatarManager manager;
    // The one manager's workers finish the write under way and what is queued
    // is dropped: at the application's quit, at the latest when the
    // application object goes, also without an event loop. Only once the
    // manager exists, so that the end of the process never makes one.
    static const bool stopsWithTheApplication = [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, app, [] { manager.stop(); });
        ZolProcessExit::add(ZolProcessExit::Workers, [] { manager.stop(); });
        return true;
    }();
    Q_UNUSED(stopsWithTheApplication);
    return manager;
}

// Answers without going through instance(), so asking does not create the manager as a side
// effect.
bool AvatarManager::isInited()
{
    return g_inited.load();
}

AvatarManager::AvatarManager(QObject* parent)
    : QObject(parent)
    , m_pool(std::make_shared<TP::TaskPool>(3))
{
    m_d = new AvatarManagerPrivate(this);
    regHttpDynamicConfigInst(static_cast<IHttpDynamicConfigService*>(this));
    regHandyDataBaseService(static_cast<IHandyDataBaseService*>(this));
    // The signals cross threads: their argument types must be known to queue them.
    qRegisterMetaType<std::vector<quint64>>("std::vector<quint64>");
    ZolEngine::registerClusterIdMetaTypes();

    createUserAvatarTable();
    createClusterAvatarTable();
    createClusterHeadImageTable();
    createHttpDynamicConfigTable();
    createHandyDBServiceTable();
    g_inited = true;

}

AvatarManager::~AvatarManager()
{
    // Other libraries must not reach a destroyed provider.
    unregHttpDynamicConfigInst(static_cast<IHttpDynamicConfigService*>(this));
    unregHandyDataBaseService(static_cast<IHandyDataBaseService*>(this));
    // Running tasks use the connections and the caches: they end first.
    if (m_pool)
        m_pool->stop();
    delete m_d;
    m_d = nullptr;
}

void AvatarManager::stop()
{
    if (m_pool)
        m_pool->stop();
}

void AvatarManager::createUserAvatarTable()
{
    d_func()->createUserAvatarTable();
}

void AvatarManager::createClusterAvatarTable()
{
    d_func()->createClusterAvatarTable();
}

void AvatarManager::createClusterHeadImageTable()
{
    d_func()->createClusterHeadImageTable();
}

void AvatarManager::createHttpDynamicConfigTable()
{
    d_func()->createHttpDynamicConfigTable();
}

void AvatarManager::createHandyDBServiceTable()
{
    d_func()->createHandyDBServiceTable();
}

// --- user getters ----------------------------------------------------------------

QPixmap AvatarManager::getUserAvatar(quint64 uid)
{
    // Held from the lookup to the store below. Otherwise updateUserAvatar() could cache a new
    // picture in between, and the older one just read from the database would overwrite it.
    std::lock_guard<std::recursive_mutex> lock(m_pictureLock);
    QPixmap pixmap;
    if (cached(m_smallAvatars, uid, pixmap))
        return pixmap;
    pixmap = queryUserAvatar(uid);
    if (pixmap.isNull())
        pixmap = QPixmap(QString::fromLatin1(kDefaultUserAvatar));
    // The default picture is cached too, so a user without a stored picture costs one database
    // read and not one per call. updateUserAvatar() replaces the entry and clearUserAvatar() drops
    // it.
    m_smallAvatars[uid] = pixmap;
    return pixmap;
}

// Returns at once with the best picture at hand: the medium one from cache or database, else
// whatever getUserAvatar() gives. With download set, a miss also requests the medium size, using
// the description stored for the user.
QPixmap AvatarManager::getUserAvatarM(quint64 uid, bool download)
{
    std::lock_guard<std::recursive_mutex> lock(m_pictureLock);
    QPixmap pixmap;
    if (cached(m_mediumAvatars, uid, pixmap))
        return pixmap;
    pixmap = queryUserAvatarM(uid);
    if (!pixmap.isNull()) {
        m_mediumAvatars[uid] = pixmap;
        return pixmap;
    }
    if (download)
        downloadUserAvatar(uid, queryUserUrlJson(uid), {}, ZolBaseUtils::AvatarMedium, false);
    // The substitute is not entered in m_mediumAvatars, so a medium picture stored later is found
    // by the next call. getUserAvatar() locks m_pictureLock again on this thread, which works
    // because the mutex is recursive.
    return getUserAvatar(uid);
}

// Falls back from large to medium to small to the default picture. For uid 7 with only a small
// picture stored, the large cache and avatarL yield nothing, getUserAvatarM() finds nothing
// either, and getUserAvatar() returns the small one; only m_smallAvatars gains an entry.
QPixmap AvatarManager::getUserAvatarL(quint64 uid, bool download)
{
    std::lock_guard<std::recursive_mutex> lock(m_pictureLock);
    QPixmap pixmap;
    if (cached(m_largeAvatars, uid, pixmap))
        return pixmap;
    pixmap = queryUserAvatarL(uid);
    if (!pixmap.isNull()) {
        m_largeAvatars[uid] = pixmap;
        return pixmap;
    }
    if (download)
        downloadUserAvatar(uid, queryUserUrlJson(uid), {}, ZolBaseUtils::AvatarLarge, false);
    // Passing false keeps a request for the large size from starting a medium download as well.
    return getUserAvatarM(uid, false);
}

QPixmap AvatarManager::getDefaultAvatar()
{
    return QPixmap(QString::fromLatin1(kDefaultUserAvatarPng));
}

// The "qrc:" form is for users that load by URL, such as QML; QPixmap needs the ":/" form of the
// other constants.
QString AvatarManager::getDefaultQrcAvatar()
{
    return QString::fromLatin1(kDefaultQrcAvatar);
}

// Consults the memory cache alone and reads no table. Since getUserAvatar() also caches the
// default picture, true means that an entry exists, not that the user has a picture of their own;
// hasAavatar() answers that from the database.
bool AvatarManager::hasUserAvatar(quint64 uid)
{
    std::lock_guard<std::recursive_mutex> lock(m_pictureLock);
    return m_smallAvatars.find(uid) != m_smallAvatars.end();
}

bool AvatarManager::hasAavatar(quint64 uid)
{
    return hasUserPicture(d_func(), QStringLiteral("select avatar from UserHead where uid=:uid"), uid);
}

// Each size has its own column in UserHead. Values other than medium and large are answered for
// the small picture.
bool AvatarManager::hasAavatar(quint64 uid, ZolBaseUtils::AvatarSizeType size)
{
    switch (size) {
    case ZolBaseUtils::AvatarMedium:
        return hasAavatarM(uid);
    case ZolBaseUtils::AvatarLarge:
        return hasAavatarL(uid);
    default:
        return hasAavatar(uid);
    }
}

bool AvatarManager::hasAavatarM(quint64 uid)
{
    return hasUserPicture(d_func(), QStringLiteral("select avatarM from UserHead where uid=:uid"), uid);
}

bool AvatarManager::hasAavatarL(quint64 uid)
{
    return hasUserPicture(d_func(), QStringLiteral("select avatarL from UserHead where uid=:uid"), uid);
}

QUrl AvatarManager::getUserAvatarUrl(quint64 uid)
{
    std::lock_guard<std::mutex> lock(m_urlLock);
    QUrl url;
    if (cached(m_avatarUrls, uid, url))
        return url;
    url = queryUserUrl(uid);
    // An empty address is not cached, so one that reaches the table later is still picked up.
    if (!url.isEmpty())
        m_avatarUrls[uid] = url;
    return url;
}

// The small size uses the stored address through the cache. Other sizes have no address column:
// theirs is generated from the stored description on each call.
QUrl AvatarManager::getUserAvatarUrl(quint64 uid, ZolBaseUtils::AvatarSizeType size)
{
    if (size == ZolBaseUtils::AvatarSmall)
        return getUserAvatarUrl(uid);
    return QUrl(ZolBaseUtils::generateAvatarUrl(queryUserUrlJson(uid), QString(), size));
}

// --- group getters ---------------------------------------------------------------

QPixmap AvatarManager::getClusterAvatar(const ClusterID& id, bool isPublic)
{
    // The assistant type decides first, so isPublic matters only for groups of other types.
    const char* path = id.type() == ZolEngine::ClusterTypeAssistant ? kDefaultAssistantAvatar
                       : isPublic                                  ? kDefaultPublicAvatar
                                                                   : kDefaultClusterAvatar;
    return clusterAvatarOr(id, path);
}

QPixmap AvatarManager::getOfficialGroupAvatar(const ClusterID& id)
{
    return clusterAvatarOr(id, kDefaultAssistantAvatar);
}

// Shared by the two group getters, which differ only in the default they pass. The default counts
// only on a cache miss with no stored picture; it is then cached under the id, and later calls
// return that entry until updateClusterAvatar() replaces it or clearClusterAvatar() erases it.
QPixmap AvatarManager::clusterAvatarOr(const ClusterID& id, const char* defaultPath)
{
    std::lock_guard<std::mutex> lock(m_clusterPictureLock);
    QPixmap pixmap;
    if (cached(m_clusterAvatars, id, pixmap))
        return pixmap;
    pixmap = queryClusterAvatar(id);
    if (pixmap.isNull())
        pixmap = QPixmap(QString::fromLatin1(defaultPath));
    m_clusterAvatars[id] = pixmap;
    return pixmap;
}

bool AvatarManager::hasAavatar(const ClusterID& id)
{
    return hasClusterPicture(
        d_func(), QStringLiteral("select avatar from ClusterHead where clusterID=:clusterID and clusterType=:clusterType"),
        id);
}

QUrl AvatarManager::getClusterAvatarUrl(const ClusterID& id)
{
    std::lock_guard<std::mutex> lock(m_clusterUrlLock);
    QUrl url;
    if (cached(m_clusterUrls, id, url))
        return url;
    url = queryClusterUrl(id);
    if (!url.isEmpty())
        m_clusterUrls[id] = url;
    return url;
}

// textColor is an output that changes only when a row is found, so callers should set it
// beforehand. The picture can be null although a colour was read.
QPixmap AvatarManager::getClusterHeadAvatar(const ClusterID& id, QString& textColor)
{
    return queryClusterHeadAvatar(id, textColor);
}

QUrl AvatarManager::getClusterHeadUrl(const ClusterID& id, QString& textColor)
{
    return queryClusterHeadUrl(id, textColor);
}

bool AvatarManager::hasHeadAavatar(const ClusterID& id)
{
    return hasClusterPicture(
        d_func(),
        QStringLiteral("select avatar from ClusterHeadImage where clusterID=:clusterID and clusterType=:clusterType"), id);
}

// --- descriptions and downloads --------------------------------------------------

void AvatarManager::updateUserAvatarJson(quint64 uid, QString urlJson)
{
    {
        std::lock_guard<std::mutex> lock(m_descriptionLock);
        // On the first call for a user the comparison value comes from the table. A description
        // that was already stored before this process started therefore counts as unchanged and
        // does not blank the stored pictures.
        QString old;
        if (!cached(m_avatarDescriptions, uid, old)) {
            old = queryUserUrlJson(uid);
            if (!old.isEmpty())
                m_avatarDescriptions[uid] = old;
        }
        // Ends the work for an unchanged description. An empty one for a user with none stored
        // also stops here, because both texts are empty.
        if (old == urlJson)
            return;
        m_avatarDescriptions[uid] = urlJson;
    }
    {
        // The larger pictures belong to the former description and must go. The small one stays
        // cached, so the user keeps a picture on screen meanwhile.
        std::lock_guard<std::recursive_mutex> lock(m_pictureLock);
        m_mediumAvatars.erase(uid);
        m_largeAvatars.erase(uid);
    }
    // The row is rewritten only for a user with a known address; otherwise the description is kept
    // just in m_avatarDescriptions. Blanking avatarM and avatarL makes their readers see null
    // pictures, so the getters fall back to a smaller size and can request the new one.
    if (!getUserAvatarUrl(uid).isEmpty()) {
        std::lock_guard<std::mutex> lock(m_writeLock);
        runWrite(d_func(),
                 QStringLiteral("UPDATE UserHead SET time=:time,avatarL='',avatarM='',urlJson=:urlJson WHERE uid=:uid"),
                 [&](ZolSqlQuery& q) {
                     q.bindValue(kTime, nowSeconds());
                     q.bindValue(kUrlJson, urlJson);
                     q.bindValue(kUid, uid);
                 });
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_pictureLock);
        // Asks the database and not m_smallAvatars, because the cache may hold the default picture
        // for a user who has none stored.
        if (queryUserAvatar(uid).isNull())
            downloadUserAvatar(uid, urlJson, {}, ZolBaseUtils::AvatarSmall, true);
    }
    for (ZolBaseUtils::AvatarSizeType size : {ZolBaseUtils::AvatarMedium, ZolBaseUtils::AvatarLarge}) {
        // Handles only sizes marked as waiting for a download. The mark is taken away before the
        // request, so the next description does not request this size again unless it has been
        // marked anew.
        if (isPixNeedDownload(uid, size)) {
            removePixNeedDownload(uid, size);
            downloadUserAvatar(uid, urlJson, {}, size, true);
        }
    }
}

// --- writes ----------------------------------------------------------------------

void AvatarManager::updateUserAvatar(quint64 uid, const QUrl& url, const QString& urlJson, const QPixmap& pixmap)
{
    {
        // A new small picture makes the cached larger ones outdated. The new entry is visible to
        // getUserAvatar() before the row is written.
        std::lock_guard<std::recursive_mutex> lock(m_pictureLock);
        m_smallAvatars[uid] = pixmap;
        m_mediumAvatars.erase(uid);
        m_largeAvatars.erase(uid);
    }
    {
        std::lock_guard<std::mutex> lock(m_urlLock);
        m_avatarUrls[uid] = url;
    }
    // Taken only after the cache locks are released, so readers that hit the caches do not wait
    // for the database. "insert or replace" rebuilds the whole row, so all columns are given, with
    // avatarM and avatarL emptied to match the erased cache entries.
    std::lock_guard<std::mutex> lock(m_writeLock);
    runWrite(d_func(),
             QStringLiteral("insert or replace into UserHead (uid, time, url, avatar, urlJson, avatarM, avatarL)        "
                            "VALUES(:uid, :time, :url, :avatar, :urlJson, :avatarM, :avatarL)"),
             [&](ZolSqlQuery& q) {
                 q.bindValue(kUid, uid);
                 q.bindValue(kTime, nowSeconds());
                 q.bindValue(kUrl, url);
                 bindPicture(q, kAvatar, pixmap);
                 q.bindValue(kUrlJson, urlJson);
                 q.bindValue(kAvatarM, QByteArray());
                 q.bindValue(kAvatarL, QByteArray());
             });
}

// Changes an existing row only: UPDATE does not create one. For a uid without a row the picture
// lives in m_mediumAvatars alone and is gone after a restart. The small picture, address and
// description are left untouched.
void AvatarManager::updateUserAvatarM(quint64 uid, const QPixmap& pixmap)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_pictureLock);
        m_mediumAvatars[uid] = pixmap;
    }
    std::lock_guard<std::mutex> lock(m_writeLock);
    runWrite(d_func(), QStringLiteral("UPDATE UserHead SET time=:time,avatarM=:avatarM WHERE uid=:uid"),
             [&](ZolSqlQuery& q) {
                 q.bindValue(kTime, nowSeconds());
                 bindPicture(q, kAvatarM, pixmap);
                 q.bindValue(kUid, uid);
             });
}

// Works as updateUserAvatarM() does, on the avatarL column and m_largeAvatars, and likewise needs
// an existing row to store anything.
void AvatarManager::updateUserAvatarL(quint64 uid, const QPixmap& pixmap)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_pictureLock);
        m_largeAvatars[uid] = pixmap;
    }
    std::lock_guard<std::mutex> lock(m_writeLock);
    runWrite(d_func(), QStringLiteral("UPDATE UserHead SET time=:time,avatarL=:avatarL WHERE uid=:uid"),
             [&](ZolSqlQuery& q) {
                 q.bindValue(kTime, nowSeconds());
                 bindPicture(q, kAvatarL, pixmap);
                 q.bindValue(kUid, uid);
             });
}

// url and urlJson are stored only with the small size, which writes the full row. The medium and
// large branches ignore them, so the small picture should be saved first to give those updates a
// row to fill.
void AvatarManager::updateUserAvatar(quint64 uid, const QUrl& url, const QString& urlJson, const QPixmap& pixmap,
                                     ZolBaseUtils::AvatarSizeType size)
{
    switch (size) {
    case ZolBaseUtils::AvatarSmall:
        updateUserAvatar(uid, url, urlJson, pixmap);
        break;
    case ZolBaseUtils::AvatarMedium:
        updateUserAvatarM(uid, pixmap);
        break;
    case ZolBaseUtils::AvatarLarge:
        updateUserAvatarL(uid, pixmap);
        break;
    }
}

// Both caches are refreshed before the row is replaced, each under its own lock and never both at
// once, so no lock order between them has to be kept.
void AvatarManager::updateClusterAvatar(const ClusterID& id, const QUrl& url, const QPixmap& pixmap)
{
    {
        std::lock_guard<std::mutex> lock(m_clusterPictureLock);
        m_clusterAvatars[id] = pixmap;
    }
    {
        std::lock_guard<std::mutex> lock(m_clusterUrlLock);
        m_clusterUrls[id] = url;
    }
    std::lock_guard<std::mutex> lock(m_writeLock);
    runWrite(d_func(),
             QStringLiteral("insert or replace into ClusterHead (clusterID, clusterType, time, url, avatar) "
                            "VALUES(:clusterID, :clusterType, :time, :url, :avatar)"),
             [&](ZolSqlQuery& q) {
                 bindCluster(q, id);
                 q.bindValue(kTime, nowSeconds());
                 q.bindValue(kUrl, url);
                 bindPicture(q, kAvatar, pixmap);
             });
}

// Stores the bytes exactly as given, without the PNG encoding that the other pictures go through.
// They are decoded only on reading, so bytes that do not decode later come back as a null picture.
// Writes to this table share m_headWriteLock and do not wait for writes to UserHead or
// ClusterHead.
void AvatarManager::updateClusterHeadAvatar(const ClusterID& id, const QUrl& url, const QByteArray& bytes,
                                            const QString& textColor)
{
    std::lock_guard<std::mutex> lock(m_headWriteLock);
    runWrite(d_func(),
             QStringLiteral("insert or replace into ClusterHeadImage (clusterID, clusterType, url, avatar, textColor) "
                            "VALUES(:clusterID, :clusterType, :url, :avatar, :textColor)"),
             [&](ZolSqlQuery& q) {
                 bindCluster(q, id);
                 q.bindValue(kUrl, url);
                 q.bindValue(kAvatar, bytes);
                 q.bindValue(kTextColor, textColor);
             });
}

// Has an effect only when the group already has a row; picture and address stay as they are.
void AvatarManager::updateClusterHeadTextColor(const ClusterID& id, const QString& textColor)
{
    std::lock_guard<std::mutex> lock(m_headWriteLock);
    runWrite(d_func(),
             QStringLiteral(
                 "UPDATE ClusterHeadImage SET textColor=:textColor WHERE clusterID=:clusterID and clusterType=:clusterType"),
             [&](ZolSqlQuery& q) {
                 q.bindValue(kTextColor, textColor);
                 bindCluster(q, id);
             });
}

// --- clears ----------------------------------------------------------------------

void AvatarManager::clearUserAvatar(quint64 uid)
{
    {
        // All three sizes go together, because the DELETE below removes the single row that holds
        // them.
        std::lock_guard<std::recursive_mutex> lock(m_pictureLock);
        m_smallAvatars.erase(uid);
        m_mediumAvatars.erase(uid);
        m_largeAvatars.erase(uid);
    }
    {
        std::lock_guard<std::mutex> lock(m_urlLock);
        m_avatarUrls.erase(uid);
    }
    {
        std::lock_guard<std::mutex> lock(m_writeLock);
        runWrite(d_func(), QStringLiteral("DELETE FROM UserHead WHERE uid=:uid;"),
                 [uid](ZolSqlQuery& q) { q.bindValue(kUid, uid); });
    }
    // Sent after the inner blocks have released their locks. A directly connected slot may thus
    // call back into the getters or writers without blocking on m_urlLock or m_writeLock.
    emit userAvatarChanged({uid});
}

void AvatarManager::clearUserAvatar(quint64 uid, ZolBaseUtils::AvatarSizeType size)
{
    switch (size) {
    case ZolBaseUtils::AvatarSmall:
        clearUserAvatar(uid);
        break;
    case ZolBaseUtils::AvatarMedium:
        clearUserAvatarM(uid);
        break;
    case ZolBaseUtils::AvatarLarge:
        clearUserAvatarL(uid);
        break;
    }
}

void AvatarManager::clearUserAvatarM(quint64 uid)
{
    Q_UNUSED(uid)
}

void AvatarManager::clearUserAvatarL(quint64 uid)
{
    Q_UNUSED(uid)
}

// Removes picture and address from memory as well as the row. The next getClusterAvatar() then
// misses the cache, finds no row and returns to a default picture.
void AvatarManager::clearClusterAvatar(const ClusterID& id)
{
    {
        std::lock_guard<std::mutex> lock(m_clusterPictureLock);
        m_clusterAvatars.erase(id);
    }
    {
        std::lock_guard<std::mutex> lock(m_clusterUrlLock);
        m_clusterUrls.erase(id);
    }
    std::lock_guard<std::mutex> lock(m_writeLock);
    runWrite(d_func(), QStringLiteral("DELETE FROM ClusterHead WHERE clusterID=:clusterID AND clusterType=:clusterType;"),
             [&id](ZolSqlQuery& q) { bindCluster(q, id); });
}

// Deleting the row is enough, since pictures of this table are not cached here.
void AvatarManager::clearClusterHeadAvatar(const ClusterID& id)
{
    std::lock_guard<std::mutex> lock(m_headWriteLock);
    runWrite(d_func(),
             QStringLiteral("DELETE FROM ClusterHeadImage WHERE clusterID=:clusterID AND clusterType=:clusterType;"),
             [&id](ZolSqlQuery& q) { bindCluster(q, id); });
}

// Empties the address and the description but keeps the row and its pictures. size makes no
// difference, because a single url and a single urlJson column serve all sizes.
void AvatarManager::clearUserUrl(quint64 uid, ZolBaseUtils::AvatarSizeType size)
{
    Q_UNUSED(size)
    {
        std::lock_guard<std::mutex> lock(m_urlLock);
        // Without this, getUserAvatarUrl() would go on returning the old address from memory. An
        // empty address is not cached, so later calls read the table again.
        m_avatarUrls.erase(uid);
    }
    std::lock_guard<std::mutex> lock(m_writeLock);
    runWrite(d_func(), QStringLiteral("UPDATE UserHead SET url=:url,urlJson=:urlJson WHERE uid=:uid"),
             [uid](ZolSqlQuery& q) {
                 q.bindValue(kUrl, QString());
                 q.bindValue(kUrlJson, QString());
                 q.bindValue(kUid, uid);
             });
}

// The group's picture stays in the cache and in the row; only the address is dropped from both.
void AvatarManager::clearClusterUrl(const ClusterID& id)
{
    {
        std::lock_guard<std::mutex> lock(m_clusterUrlLock);
        m_clusterUrls.erase(id);
    }
    std::lock_guard<std::mutex> lock(m_writeLock);
    runWrite(d_func(),
             QStringLiteral("UPDATE ClusterHead SET url=:url WHERE clusterID=:clusterID and clusterType=:clusterType"),
             [&id](ZolSqlQuery& q) {
                 q.bindValue(kUrl, QUrl());
                 bindCluster(q, id);
             });
}

// Keeps the picture and the text colour of the row, and has no cached address to drop.
void AvatarManager::clearClusterHeadUrl(const ClusterID& id)
{
    std::lock_guard<std::mutex> lock(m_headWriteLock);
    runWrite(d_func(),
             QStringLiteral("UPDATE ClusterHeadImage SET url=:url WHERE clusterID=:clusterID and clusterType=:clusterType"),
             [&id](ZolSqlQuery& q) {
                 q.bindValue(kUrl, QUrl());
                 bindCluster(q, id);
             });
}

// --- reads -----------------------------------------------------------------------

QPixmap AvatarManager::queryUserAvatar(quint64 uid)
{
    // Goes past the cache and returns null when nothing is stored, never a default picture.
    // updateUserAvatarJson() depends on that to decide whether a download is needed.
    return readUserPicture(d_func(), QStringLiteral("select avatar from UserHead where uid=:uid"), uid);
}

QPixmap AvatarManager::queryUserAvatarM(quint64 uid)
{
    return readUserPicture(d_func(), QStringLiteral("select avatarM from UserHead where uid=:uid"), uid);
}

QPixmap AvatarManager::queryUserAvatarL(quint64 uid)
{
    return readUserPicture(d_func(), QStringLiteral("select avatarL from UserHead where uid=:uid"), uid);
}

// Returns null when no picture is stored; clusterAvatarOr() puts the default in its place.
QPixmap AvatarManager::queryClusterAvatar(const ClusterID& id)
{
    QPixmap pixmap;
    runStatement(
        d_func(),
        QStringLiteral("select avatar  from ClusterHead where clusterID=:clusterID and clusterType=:clusterType"),
        [&id](ZolSqlQuery& q) { bindCluster(q, id); },
        [&pixmap](const ZolSqlQuery& q) { pixmap = pictureOf(q.value(0)); });
    return pixmap;
}

QPixmap AvatarManager::queryClusterHeadAvatar(const ClusterID& id, QString& textColor)
{
    QPixmap pixmap;
    runStatement(
        d_func(),
        QStringLiteral(
            "select avatar, textColor from ClusterHeadImage where clusterID=:clusterID and clusterType=:clusterType"),
        [&id](ZolSqlQuery& q) { bindCluster(q, id); },
        [&](const ZolSqlQuery& q) {
            // Column positions follow the order in the select: 0 is the picture and 1 the colour.
            // Reordering the SQL means changing both lines.
            pixmap = pictureOf(q.value(0));
            textColor = q.value(1).toString();
        });
    return pixmap;
}

// Reads the table directly and gives an empty address both for a missing row and for an empty
// column, so callers cannot tell the two apart.
QUrl AvatarManager::queryUserUrl(quint64 uid)
{
    QUrl url;
    runStatement(
        d_func(), QStringLiteral("select url from UserHead where uid=:uid"),
        [uid](ZolSqlQuery& q) { q.bindValue(kUid, uid); },
        [&url](const ZolSqlQuery& q) { url = QUrl(q.value(0).toString()); });
    return url;
}

// Gives the empty text when there is no row. The medium and large getters pass the result on to
// the download as it is.
QString AvatarManager::queryUserUrlJson(quint64 uid)
{
    QString urlJson;
    runStatement(
        d_func(), QStringLiteral("select urlJson from UserHead where uid=:uid"),
        [uid](ZolSqlQuery& q) { q.bindValue(kUid, uid); },
        [&urlJson](const ZolSqlQuery& q) { urlJson = q.value(0).toString(); });
    return urlJson;
}

QUrl AvatarManager::queryClusterUrl(const ClusterID& id)
{
    QUrl url;
    runStatement(
        d_func(), QStringLiteral("select url from ClusterHead where clusterID=:clusterID and clusterType=:clusterType"),
        [&id](ZolSqlQuery& q) { bindCluster(q, id); },
        [&url](const ZolSqlQuery& q) { url = QUrl(q.value(0).toString()); });
    return url;
}

// Like queryClusterHeadAvatar(), leaves textColor untouched when the group has no row. A row whose
// address was cleared still delivers its colour along with an empty address.
QUrl AvatarManager::queryClusterHeadUrl(const ClusterID& id, QString& textColor)
{
    QUrl url;
    runStatement(
        d_func(),
        QStringLiteral(
            "select url, textColor from ClusterHeadImage where clusterID=:clusterID and clusterType=:clusterType"),
        [&id](ZolSqlQuery& q) { bindCluster(q, id); },
        [&](const ZolSqlQuery& q) {
            url = QUrl(q.value(0).toString());
            textColor = q.value(1).toString();
        });
    return url;
}
