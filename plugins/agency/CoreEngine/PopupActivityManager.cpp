/*
 * Turns batches of activity messages into at most one pop-up announcement each, and into signals
 * with advertising and award data. A batch moves to the manager's thread, where stale messages are
 * marked read, leading read ones are reported for deletion, and the pop-up is chosen last. It is
 * announced at once when its picture is on disk, else after the download. Advertising and awards
 * also depend on the service version, whose reply runs both steps again. m_mutex guards m_cache,
 * and sync relies on its caller holding it.
 */
#include "PopupActivityManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonValue>
#include <QMap>
#include <QMetaObject>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <iterator>
#include <limits>
#include <string>

#include <time.h>

#include "CacheArchive.h"
#include "CoreEngine.h"
#include "CoreEngineImplCommon.h"
#include "EngineGate.h"
#include "EngineLog.h"
#include "FileDownloader.h"
#include "PictureFileNames.h"
#include "ServerProxyQt/detail/ListenerSupport.h"
#include "ZolBaseUtils.h"
#include "ZolNetworkResult.h"
#include "ZolNetworkTask.h"
#include "ZolNetworkUtil.h"
#include "ZolSafeFile.h"
#include "ZolSettings.h"
#include "ZolTime.h"

namespace {

constexpr char kSource[] = "plugins/agency/CoreEngine/PopupActivityManager";

constexpr int kActivityChannel = 2;
constexpr quint16 kSystemMsgCmd = 0x8000;
constexpr quint8 kReadFlag = 0x01;
constexpr quint32 kActivityTag = 17;
constexpr quint32 kAwardTag = 21;
// A missing pushChannel key reads 0 through unsignedValue, so an activity message without that key
// is treated as one for the pop-up.
constexpr quint64 kPopupChannel = 0;
constexpr quint64 kAdvertisingChannel = 1;
constexpr int kMaxSuffixLength = 8;

using ZolEngine::detail::appendixObject;

quint64 currentUid()
{
    return ZolEngine::detail::callLiveEngine<quint64>([](ZolEngine::CoreEngine* engine) { return engine->uid(); },
                                                      0);
}

QString cdnStaticUrl()
{
    return ZolEngine::detail::callLiveEngine<QString>(
        [](ZolEngine::CoreEngine* engine) { return engine->cdnStaticUrl(); }, QString());
}

QString cdnDynamicUrl()
{
    return ZolEngine::detail::callLiveEngine<QString>(
        [](ZolEngine::CoreEngine* engine) { return engine->cdnDynamicUrl(); }, QString());
}

QString cachePath()
{
    return ZolBaseUtils::getServer2path() + QStringLiteral("/activity.data");
}

// JSON numbers go through the variant conversions; a missing key reads 0.
quint64 unsignedValue(const QJsonObject& object, const char* key)
{
    // Text holding a number is accepted too: a JSON string of the digits 42 reads 42, while other
    // text reads 0.
    return object.value(QLatin1String(key)).toVariant().toULongLong();
}

// Times are 32-bit seconds. Comparisons with the current time widen them to qint64 first, so
// signed and unsigned values never mix.
quint32 timeValue(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toVariant().toUInt();
}

constexpr int kDefaultDownloadTimeoutMs = 60000;
std::atomic<int> g_downloadTimeoutMs{kDefaultDownloadTimeoutMs};
constexpr qint64 kRulesReadMs = 1000;

// Local calendar dates. The time-zone rules (a look at the zone's file) are
// read afresh when a reader is made, at most once a second; each date is then
// a plain computation on them.
class LocalDates
{
public:
    LocalDates()
    {
        // The qint64 minimum means that the rules were never read. It is tested before the
        // subtraction below, which would overflow with it. After a read at 5000 ms, a reader made
        // at 5999 returns early and one made at 6000 reads again.
        static std::atomic<qint64> lastRead{std::numeric_limits<qint64>::min()};
        static const QElapsedTimer clock = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        const qint64 now = clock.elapsed();
        qint64 last = lastRead.load();
        if (last != std::numeric_limits<qint64>::min() && now - last < kRulesReadMs)
            return;
        // Of several threads that saw the same last value, one wins the exchange and goes on to
        // read the rules; the others do not wait for it.
        if (!lastRead.compare_exchange_strong(last, now))
            return; // another thread reads them now
#ifdef Q_OS_WIN
        _tzset();
#else
        // localtime_r is not required to look at the zone setting itself, so without this call a
        // changed zone could go unnoticed.
        tzset();
#endif
    }

    // yyyyMMdd as a number; -1 when the time cannot be converted.
    int date(qint64 secs) const
    {
        const std::time_t time = std::time_t(secs);
        std::tm local{};
#ifdef Q_OS_WIN
        const bool ok = localtime_s(&local, &time) == 0;
#else
        const bool ok = localtime_r(&time, &local) != nullptr;
#endif
        if (!ok)
            return -1;
        // tm_year counts from 1900 and tm_mon from 0: year 124, month 2 and day 5 give 2024 *
        // 10000 + 3 * 100 + 5 = 20240305. Equal numbers mean the same calendar day.
        return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    }
};

// A link for a log line: without user info, query and fragment, which may
// sign or name who asks.
QString loggableLink(const QString& link)
{
    return QUrl(link).adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// A piece of text that may be a link, for a log line: when it holds a "/"
// (also JSON's escaped "\/"), what follows a "?" or "#" and the user info
// before an "@" are left out.
QByteArray loggablePiece(QByteArray text)
{
    if (!text.contains('/'))
        return text;
    // The cut comes before the search for user info, so an "@" inside a query cannot be taken for
    // its end. For example, a//u@h/p?k first becomes a//u@h/p and then a//h/p.
    for (const char stop : {'?', '#'}) {
        const int at = text.indexOf(stop);
        if (at >= 0)
            text.truncate(at);
    }
    const int plain = text.indexOf("//");
    const int escaped = text.indexOf("\\/\\/");
    const bool isPlain = plain >= 0 && (escaped < 0 || plain < escaped);
    if (plain < 0 && escaped < 0)
        return text;
    // Points just past the double slash, which is two characters long when plain and four when
    // escaped. When both forms occur, the earlier one counts.
    const int start = isPlain ? plain + 2 : escaped + 4;
    const int at = text.indexOf('@', start);
    int path = text.indexOf('/', start);
    if (path > start && text.at(path - 1) == '\\')
        --path;
    // Only an "@" before the next slash ends user info; one further on belongs to the path and
    // stays.
    if (at >= 0 && (path < 0 || at < path))
        text.remove(start, at + 1 - start);
    return text;
}

// A message's appendix for a log line, each JSON string and each other run of
// text between separators passed through loggablePiece: any bytes, JSON or not.
QString loggableAppendix(const QByteArray& appendix)
{
    // Without one of these three characters loggablePiece cannot change any piece, so the text is
    // returned as it is.
    if (!appendix.contains('?') && !appendix.contains('#') && !appendix.contains('@'))
        return QString::fromUtf8(appendix);
    // The colon is deliberately not in this set: it may stand between a name and a password, and a
    // split there would part the password from the "//" that loggablePiece looks for.
    static const QByteArray separators(" \t\r\n,{}[]\"");
    QByteArray out;
    out.reserve(appendix.size());
    const int size = appendix.size();
    int i = 0;
    while (i < size) {
        const char c = appendix[i];
        if (c == '"') {
            // A string, to its closing quote past escaped characters.
            int end = i + 1;
            // A step of two passes an escaped quote without ending the string. After a backslash
            // in the last byte it lands one past the end, which the min below corrects.
            while (end < size && appendix[end] != '"')
                end += appendix[end] == '\\' ? 2 : 1;
            end = std::min(end, size);
            out += '"';
            out += loggablePiece(appendix.mid(i + 1, end - i - 1));
            // A string that never closes gets no quote added; i then moves past size and the loop
            // ends.
            if (end < size)
                out += '"';
            i = end + 1;
        } else if (separators.contains(c)) {
            out += c;
            ++i;
        } else {
            int end = i + 1;
            while (end < size && !separators.contains(appendix[end]))
                ++end;
            out += loggablePiece(appendix.mid(i, end - i));
            i = end;
        }
    }
    return QString::fromUtf8(out);
}

// The suffix rule on the decoded path of the address.
QString pictureSuffix(const QUrl& url)
{
    return ZolEngine::pictureSuffix(url.path(QUrl::FullyDecoded));
}

// Whether path names an entry directly inside folder (and not a symbolic
// link, which could lead out of it).
bool insideFolder(const QString& folder, const QString& path)
{
    // Both paths are made absolute and cleaned before they are compared, so ".." cannot hide a way
    // out. With root /d/img, /d/img/7.png passes, while /d/img/../7.png, /d/img2/7.png and
    // /d/img/a/7.png fail.
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QFileInfo info(path);
    const QString target = QDir::cleanPath(info.absoluteFilePath());
    return !info.isSymLink() && target.startsWith(root + QLatin1Char('/'))
           && target.indexOf(QLatin1Char('/'), root.size() + 1) < 0;
}

// The folder's files by activity id text (the name before its first dot), in
// directory order; temporary copies of unfinished writes are left out.
QHash<QString, QStringList> pictureFiles(const QString& folder)
{
    QHash<QString, QStringList> files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // The name up to its last dot is offered as the possible target of a temporary copy. A
        // name without a dot, or with its only dot in front, skips this test.
        const int lastDot = name.lastIndexOf(QLatin1Char('.'));
        if (lastDot > 0 && ZolSafeFile::isTemporaryCopyName(name.left(lastDot), name))
            continue;
        // Both 42.png and a suffixless 42 land under the key 42, so one lookup by activity id
        // finds each picture of that activity.
        files[name.section(QLatin1Char('.'), 0, 0)].append(entry.absoluteFilePath());
    }
    return files;
}

void removePicture(const QString& folder, const QString& path)
{
    if (insideFolder(folder, path))
        QFile::remove(path);
}

// The whole picture or nothing under fileName.
bool writePicture(const QString& folder, const QString& fileName, const QByteArray& bytes)
{
    if (!insideFolder(folder, fileName))
        return false;
    // QSaveFile writes to a temporary file and puts it under the final name only in commit().
    // After a short write or a failed commit, a picture already there stays untouched.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

// Parses each appendix when it is first asked for and remembers failures too, so the marking pass
// and the pop-up decision share one parse. It keeps a reference to the vector, which must outlive
// it, keep its length and order, and hold no null pointer, since object() dereferences without a
// test.
class PopupActivityManager::Appendices
{
public:
    explicit Appendices(const std::vector<SysMsgInfoPtr>& msgs) : m_msgs(msgs), m_parsed(msgs.size()) {}

    // Message i's appendix as a JSON object; false when it is none.
    bool object(std::size_t i, QJsonObject& object)
    {
        Parsed& parsed = m_parsed[i];
        if (parsed.state == Parsed::NotYet)
            parsed.state = appendixObject(m_msgs[i]->appendix, parsed.object) ? Parsed::Object : Parsed::NoObject;
        if (parsed.state != Parsed::Object)
            return false;
        object = parsed.object;
        return true;
    }

private:
    struct Parsed
    {
        enum State { NotYet, Object, NoObject } state = NotYet;
        QJsonObject object;
    };

    const std::vector<SysMsgInfoPtr>& m_msgs;
    std::vector<Parsed> m_parsed;
};

PopupActivityManager& PopupActivityManager::instance()
{
    static PopupActivityManager manager;
    return manager;
}

void PopupActivityManager::setDownloadTimeoutMs(int ms)
{
    // Zero and negative values restore the default of 60000 ms. A download reads the value when it
    // starts, so a change counts from the next download on.
    g_downloadTimeoutMs.store(ms > 0 ? ms : kDefaultDownloadTimeoutMs);
}

int PopupActivityManager::downloadTimeoutMs()
{
    return g_downloadTimeoutMs.load();
}

PopupActivityManager::PopupActivityManager(QObject* parent)
    : QObject(parent)
{
    // The engine's router may come first, from the engine thread; the client
    // calls from the application's thread, where the work is serialised.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Qt does not move an object that has a parent to another thread, so only a manager
        // without one changes thread here.
        if (!parent)
            moveToThread(app->thread());
        connect(app, &QCoreApplication::aboutToQuit, this, [this]() {
            std::lock_guard<std::mutex> lock(m_mutex);
            sync();
        });
    }
    loadCache();
}

PopupActivityManager::~PopupActivityManager()
{
    // At library unload the application object, and with it the folders, may be gone.
    if (!QCoreApplication::instance())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    sync();
}

void PopupActivityManager::loadCache()
{
    QByteArray bytes;
    const ZolEngine::CacheResult read = ZolEngine::cache_detail::readCacheFile(cachePath(), bytes);
    // Nothing is cleaned or written for a missing file; the maps start empty.
    if (read.status == ZolEngine::CacheResult::NotFound)
        return;
    // A damaged file keeps what was read before the damage; the next save rewrites it.
    if (read.ok())
        ZolEngine::decodeActivityCache(bytes.constData(), std::size_t(bytes.size()), m_cache);
    // Runs after decoding because it walks the loaded maps: activities that have ended leave the
    // cache together with their pictures, and the shortened cache is saved.
    removeInvalidActivityInfo();
}

// The caller must hold m_mutex, which is not recursive, so locking here would deadlock. Encoding
// cuts oversized maps in a copy, so m_cache keeps its entries even when the file gets fewer.
void PopupActivityManager::sync()
{
    try {
        const std::string bytes = ZolEngine::encodeActivityCache(m_cache);
        // Without its folder every save would fail.
        QDir().mkpath(ZolBaseUtils::getServer2path());
        ZolEngine::cache_detail::writeCacheFile(cachePath(), bytes.data(), bytes.size());
    } catch (const std::exception&) {
        // The maps stay as they are; the next save tries again.
    }
}

qint64 PopupActivityManager::currentTime()
{
    // The time checks of this class take their clock from here, so this one setting moves the
    // daily limit and the start and end tests together. Without a settings object ZolTime is used.
    const ZolSettings* settings = ZolSettings::instance(QString());
    if (settings && settings->getSetting(QStringLiteral("PopupActivity/UseSystemTime"), false).toBool())
        return QDateTime::currentSecsSinceEpoch();
    return ZolTime::getSecsSinceEpoch();
}

// --- channel 2 -------------------------------------------------------------------------------------

void PopupActivityManager::processActivityMsg(const std::vector<SysMsgInfoPtr>& msgs, bool isInform)
{
    // The flags and messages kept by the later steps have no lock of their own, so the work must
    // run on the manager's thread. The lambda holds its own copy of the vector, because the
    // caller's may be gone when the queued call runs.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, msgs, isInform]() { processActivityMsgHere(msgs, isInform); }, Qt::QueuedConnection);
        return;
    }
    processActivityMsgHere(msgs, isInform);
}

void PopupActivityManager::processActivityMsgHere(const std::vector<SysMsgInfoPtr>& msgs, bool isInform)
{
    ZOL_ENGINE_INFO(kSource) << "PopupActivityManager, Process Activity Msg, " << msgs.size();
    // Null pointers are dropped first, since the later steps dereference each entry without a
    // test.
    std::vector<SysMsgInfoPtr> list;
    list.reserve(msgs.size());
    for (const SysMsgInfoPtr& msg : msgs) {
        if (msg)
            list.push_back(msg);
    }

    bool foundAdvertising = false;
    bool foundAward = false;
    Appendices appendices(list);
    // This pass must come first: deletion looks at the read flags it sets, the two advertising
    // steps use the messages it stores, and decidePopup skips what it has marked read.
    setInvalidActivityMsgToRead(list, appendices, foundAdvertising, foundAward);
    deleteInvalidActivityMsg(list);
    ZOL_ENGINE_INFO(kSource) << "process ActivityMsg, isInform:" << isInform
                             << ", isFindAdvertisingMsg:" << foundAdvertising << ", isFindAwardMsg:" << foundAward;
    // With isInform false both updates go out even when the batch held no such message; they then
    // work on the message kept from an earlier batch, if there is one.
    if (!isInform || foundAdvertising)
        processSubscriptionVersionMsg();
    if (!isInform || foundAward)
        processSubscriptionVersionAwardMsg();
    if (isInform && (foundAdvertising || foundAward))
        emit updateAdvertising();
    decidePopup(list, appendices);
}

// Walks the list from its end, so among several messages for the same thing the last in the list
// wins and the earlier ones are marked read. Flags change in the shared message objects, and the
// ids of the newly read ones are sent in a single signal at the end.
void PopupActivityManager::setInvalidActivityMsgToRead(const std::vector<SysMsgInfoPtr>& msgs, Appendices& appendices,
                                                       bool& foundAdvertising, bool& foundAward)
{
    const qint64 now = currentTime();
    ZOL_ENGINE_INFO(kSource) << "set Invalid ActivityMsg ToRead, curtime:" << now;
    for (const SysMsgInfoPtr& msg : msgs) {
        ZOL_ENGINE_INFO(kSource) << "Msg: msgID:" << msg->msgId << ", tag:" << msg->tag << ", msgFlags:" << msg->msgFlags
                                 << ", msgCmd:" << msg->msgCmd << ", appendix:" << loggableAppendix(msg->appendix);
    }

    std::vector<quint64> readList;
    // Sets the flag and collects the id together, so a message that was already read is not
    // reported a second time.
    const auto markRead = [&readList](SysMsgInfo& msg) {
        if (msg.msgFlags & kReadFlag)
            return;
        msg.msgFlags |= kReadFlag;
        readList.push_back(msg.msgId);
    };
    // Activity ids whose earlier messages in the list no longer count, because a later one says
    // the activity has ended or not begun.
    QSet<quint64> skipped;
    foundAdvertising = false;
    foundAward = false;

    for (std::size_t index = msgs.size(); index-- > 0;) {
        SysMsgInfo& msg = *msgs[index];
        // System messages are flagged here but not put in readList: the flag lets
        // deleteInvalidActivityMsg step over them, while the signal below does not name them.
        if (msg.msgCmd == kSystemMsgCmd) {
            msg.msgFlags |= kReadFlag;
            ZOL_ENGINE_INFO(kSource) << "set Invalid ActivityMsg ToRead, system msg, skip, msgId: " << msg.msgId;
            continue;
        }
        QJsonObject object;
        if (!appendices.object(index, object)) {
            markRead(msg);
            ZOL_ENGINE_INFO(kSource) << "set Invalid ActivityMsg ToRead, parse appendix error, push to readlist, msgId: "
                                     << msg.msgId << ", appendix:" << loggableAppendix(msg.appendix);
            continue;
        }
        if (object.isEmpty() || !object.contains(QLatin1String("end_time"))) {
            markRead(msg);
            ZOL_ENGINE_INFO(kSource)
                << "set Invalid ActivityMsg ToRead, invalid appendix content, push to readlist, msgId: " << msg.msgId
                << ", content:" << loggableAppendix(msg.appendix);
            continue;
        }
        // The test stands after the appendix checks, so a message with another tag is still marked
        // read when its appendix is no object or lacks end_time; otherwise it stays as it is.
        if (msg.tag != kActivityTag && msg.tag != kAwardTag)
            continue;

        const quint64 activityId = unsignedValue(object, "activity_id");
        const quint64 pushChannel = unsignedValue(object, "pushChannel");
        ZOL_ENGINE_INFO(kSource) << "set Invalid ActivityMsg ToRead, msgId:" << msg.msgId << ", activityId:" << activityId
                                 << ", pushChannel:" << pushChannel;
        const quint32 endTime = timeValue(object, "end_time");

        if (msg.tag == kActivityTag && pushChannel == kPopupChannel) {
            if (skipped.contains(activityId)) {
                markRead(msg); // a duplicate
                continue;
            }
            // The message itself stays unread until its time comes. If a later message moves
            // activity 5 to a start in the future, an earlier one that would already run is marked
            // read, so the old schedule cannot trigger the pop-up.
            if (qint64(timeValue(object, "start_time")) > now)
                skipped.insert(activityId);
            // A pop-up whose end time equals now still counts, as in decidePopup and
            // removeInvalidActivityInfo. Advertising below ends at that very second, as in
            // advertisingRule.
            if (qint64(endTime) < now) {
                markRead(msg);
                skipped.insert(activityId);
            }
        } else if (msg.tag == kActivityTag && pushChannel == kAdvertisingChannel) {
            if (!foundAdvertising) {
                foundAdvertising = true;
                // Stored even when it has ended, so it replaces an older message; advertisingRule
                // then refuses it by its end time.
                m_subscriptionVersionMsg = msgs[index];
                if (qint64(endTime) <= now) {
                    markRead(msg);
                    ZOL_ENGINE_INFO(kSource) << "set Invalid ActivityMsg ToRead, msg invalid, msgId: " << msg.msgId
                                             << ", endTime:" << endTime << ", curTime:" << now;
                }
            } else {
                markRead(msg);
                ZOL_ENGINE_INFO(kSource)
                    << "set Invalid ActivityMsg ToRead, has Find AdvertisingMsg, push to readlist, msgId: " << msg.msgId
                    << ", content:" << loggableAppendix(QJsonDocument(object).toJson(QJsonDocument::Compact));
            }
        } else if (msg.tag == kAwardTag) {
            if (!foundAward) {
                foundAward = true;
                m_awardMsg = msgs[index];
                ZOL_ENGINE_INFO(kSource) << "set Invalid ActivityMsg ToRead, Find AwardMsg, msgId: " << msg.msgId
                                         << ", msgFlags:" << msg.msgFlags;
            }
            // Read on the server from now on; still unread here, so that this run offers it.
            ZOL_ENGINE_INFO(kSource) << "set Invalid ActivityMsg ToRead, has Find AwardMsg, push to readlist, msgId: "
                                     << msg.msgId;
            // The flag stays clear because processSubscriptionVersionAwardMsg offers only an
            // unflagged message. An unflagged award also stops the run that
            // deleteInvalidActivityMsg follows.
            if (!(msg.msgFlags & kReadFlag)) {
                readList.push_back(msg.msgId);
                ZOL_ENGINE_INFO(kSource)
                    << "set Invalid ActivityMsg ToRead, has Find AwardMsg, really push to readlist, msgId: " << msg.msgId;
            }
        }
    }

    if (!readList.empty())
        emit SysMsgManager::instance()->signalsSetToReadChannelMsgs(kActivityChannel, std::move(readList));
}

void PopupActivityManager::deleteInvalidActivityMsg(const std::vector<SysMsgInfoPtr>& msgs)
{
    // A list holding nothing but one read system message is left alone.
    if (msgs.size() == 1 && (msgs.front()->msgFlags & kReadFlag) && msgs.front()->msgCmd == kSystemMsgCmd)
        return;
    bool found = false;
    quint64 lastRead = 0;
    // Only the unbroken run of read messages at the front counts. With ids 10, 11, 12 and 13,
    // where only 12 is unread, the signal carries 11; message 13 has to wait, because naming it
    // would pass over the unread one.
    for (const SysMsgInfoPtr& msg : msgs) {
        if (!(msg->msgFlags & kReadFlag))
            break;
        found = true;
        lastRead = msg->msgId;
    }
    if (found)
        emit SysMsgManager::instance()->signalsDeleteChannelMsgs({{quint16(kActivityChannel), lastRead}});
}

// --- the pop-up decision ---------------------------------------------------------------------------

void PopupActivityManager::processPopupActivityMsg(std::vector<SysMsgInfoPtr> msgs)
{
    // Nulls go before Appendices is built, because it fixes its size from the vector and is
    // addressed by the same index.
    msgs.erase(std::remove(msgs.begin(), msgs.end(), nullptr), msgs.end());
    Appendices appendices(msgs);
    decidePopup(msgs, appendices);
}

// Takes the first fitting message from the end of the list and ends there, so one call announces
// at most one activity. Without a fitting message it ends through endWithoutPopup. When a picture
// must be fetched first, the call returns with the outcome open, and the download handlers finish
// it.
void PopupActivityManager::decidePopup(const std::vector<SysMsgInfoPtr>& msgs, Appendices& appendices)
{
    // Set as soon as a decision begins, while m_hasTriggered is set when one ends. During a first
    // picture download the two can therefore differ.
    m_needProcess = true;
    const qint64 now = currentTime();
    if (!isPopupActivity(now)) {
        ZOL_ENGINE_INFO(kSource) << "Today has popup activity," << now;
        m_hasTriggered = true;
        return;
    }
    ZOL_ENGINE_INFO(kSource) << "process popup activity, curTime:" << now << "msg size:" << msgs.size();

    for (std::size_t index = msgs.size(); index-- > 0;) {
        const SysMsgInfo& msg = *msgs[index];
        if (msg.tag != kActivityTag)
            continue;
        if (msg.msgFlags & kReadFlag) {
            ZOL_ENGINE_INFO(kSource) << "processPopupActivityMsg, msg has read, msgid:" << msg.msgId;
            continue;
        }
        QJsonObject object;
        if (!appendices.object(index, object) || unsignedValue(object, "pushChannel") != kPopupChannel)
            continue;
        const QJsonObject eventConfig = object.value(QLatin1String("eventConfig")).toObject();
        // Either switch is enough. toBool() accepts only a JSON true, so a number 1 or a text
        // counts as off.
        if (!eventConfig.value(QLatin1String("put_in_pc")).toBool()
            && !eventConfig.value(QLatin1String("put_in_pelorinX")).toBool())
            continue;
        const quint32 startTime = timeValue(object, "start_time");
        if (qint64(startTime) > now) {
            ZOL_ENGINE_INFO(kSource) << "processPopupActivityMsg, msg don't start, msg:" << msg.msgId
                                     << "startTime:" << startTime << ", curTime: " << now;
            continue;
        }
        const quint32 endTime = timeValue(object, "end_time");
        if (qint64(endTime) < now) {
            ZOL_ENGINE_INFO(kSource) << "processPopupActivityMsg, msg has end, msgid:" << msg.msgId << ", endTime"
                                     << endTime << ", curTime: " << now;
            continue;
        }
        const quint64 activityId = unsignedValue(object, "activity_id");
        // Covers what the server's read flag may not show: an activity recorded by setLocalReaded
        // is passed over even when its message still arrives unread.
        if (isLocalReaded(activityId)) {
            ZOL_ENGINE_INFO(kSource) << "processPopupActivityMsg, activityId has read, msg:" << msg.msgId
                                     << ", activityId:" << activityId;
            continue;
        }

        const QJsonObject config = object.value(QLatin1String("activityConfig")).toObject();
        m_endTime = endTime;
        m_activityId = activityId;
        // Read through a variant, so a number sent as text works as well; the texts below become
        // empty when the key is missing or holds another type.
        m_openMode = config.value(QLatin1String("open_way")).toVariant().toInt();
        m_imageUrl = config.value(QLatin1String("pc_url_new")).toString();
        m_activityUrl = config.value(QLatin1String("activity_url")).toString();
        m_activityName = object.value(QLatin1String("activity_name")).toString();
        ZOL_ENGINE_INFO(kSource) << "processPopupActivityMsg, popup activity, msg:" << msg.msgId
                                 << ", endTime:" << m_endTime << ", activityId:" << m_activityId
                                 << ", openMode:" << m_openMode << ", imageUrl:" << loggableLink(m_imageUrl)
                                 << ", activityUrl:" << loggableLink(m_activityUrl)
                                 << ", activityName:" << m_activityName;

        // The newest decision wins over a picture still on its way for an older one.
        stopImageDownload();
        const ChosenActivity chosen{m_openMode, m_endTime, m_activityId, m_imageUrl, m_activityUrl, m_activityName};
        if (!isDownloadActivityImage(m_activityId, m_imageUrl)) {
            showPopup(chosen);
            return;
        }
        // The finish handler takes the file name, the cache entry and the announcement from this
        // copy, so they all belong to the activity whose picture was requested.
        m_downloadActivity = chosen;
        downloadActivityImage(m_imageUrl);
        return;
    }
    endWithoutPopup();
}

void PopupActivityManager::showPopup(const ChosenActivity& activity)
{
    emit popupActivityWidget(activity.openMode, activity.activityId, activity.activityName, activity.activityUrl);
    // Both flags are settled before hasProcessed goes out, so a slot that reads them there sees
    // the result of this decision. After setActivedBeforeTriggered, m_hasActived ends false
    // although the pop-up was announced.
    m_hasTriggered = true;
    m_hasActived = !m_activedBeforeTriggered;
    emit hasProcessed();
}

void PopupActivityManager::endWithoutPopup()
{
    m_hasTriggered = true;
    m_hasActived = false;
    emit hasProcessed();
}

bool PopupActivityManager::isPopupActivity(qint64 now)
{
    const quint64 uid = currentUid();
    const LocalDates dates;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A user not yet in the map gets an entry with time 0. That falls on a day around the start of
    // 1970, which differs from today, so a first pop-up is allowed.
    const quint32 latest = m_cache.lastPopupTimes[uid];
    const int curDate = dates.date(now);
    const int latestDate = dates.date(latest);
    // Calendar days are compared, not a span of 24 hours: a pop-up at 23:59 does not block one at
    // 00:01.
    if (curDate != latestDate)
        return true;
    ZOL_ENGINE_INFO(kSource) << "PopupActivityManager::isPopupActivity, curDate:" << curDate << "curTime:" << now
                             << "latestDate:" << latestDate << "latestTime:" << latest;
    return false;
}

bool PopupActivityManager::isLocalReaded(quint64 activityId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto user = m_cache.readActivities.find(currentUid());
    return user != m_cache.readActivities.end() && user->second.count(activityId) != 0;
}

// Uses up the user's pop-up for today and records the activity as seen, saving both at once. Until
// this is called, an announced pop-up does not count against the daily limit.
void PopupActivityManager::setLocalReaded(quint64 activityId)
{
    const qint64 now = currentTime();
    const quint64 uid = currentUid();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cache.lastPopupTimes[uid] = quint32(now);
    // The end time is that of the last chosen activity, not one looked up by activityId, so the
    // call must concern that activity. removeInvalidActivityInfo uses it to decide when the mark
    // may go.
    m_cache.readActivities[uid][activityId] = m_endTime;
    sync();
}

// --- pictures --------------------------------------------------------------------------------------

QString PopupActivityManager::getActivityImageFolder()
{
    const QString folder = ZolBaseUtils::getServer2path() + QStringLiteral("/activityimage");
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    return folder;
}

QString PopupActivityManager::getActivityImageFilePath(quint64 activityId)
{
    // Takes the first match in directory order, which is unambiguous only while an activity has a
    // single picture; onDownloadImageFinished removes the others for that reason.
    const QStringList files = pictureFiles(getActivityImageFolder()).value(QString::number(activityId));
    return files.isEmpty() ? QString() : files.first();
}

// True when the picture still has to be fetched. A picture counts as present only when the cache
// names the same address and the file exists; a file that fails this is deleted, so an outdated
// picture cannot be found later.
bool PopupActivityManager::isDownloadActivityImage(quint64 activityId, const QString& imageUrl)
{
    const QString folder = getActivityImageFolder();
    const QString file = getActivityImageFilePath(activityId);
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto image = m_cache.activityImages.find(activityId);
    const bool present = image != m_cache.activityImages.end() && image->second.imageUrl == imageUrl.toStdString()
                         && !file.isEmpty() && QFileInfo::exists(file);
    if (!present && !file.isEmpty())
        removePicture(folder, file);
    return !present;
}

void PopupActivityManager::downloadActivityImage(const QString& imageUrl)
{
    const QUrl url(ZolBaseUtils::urlSplicing({cdnStaticUrl(), imageUrl}));
    auto* downloader = new FileDownloader(url, this);
    m_downloader = downloader;
    downloader->setTimeout(downloadTimeoutMs());
    connect(downloader, &FileDownloader::finished, this, &PopupActivityManager::onDownloadImageFinished);
    connect(downloader, &FileDownloader::error, this, &PopupActivityManager::onDownloadImageError);
    // Started last, after the timeout and both connections are in place, so that no early result
    // is missed.
    downloader->startDownload();
}

void PopupActivityManager::stopImageDownload()
{
    if (FileDownloader* downloader = m_downloader.data()) {
        // Forgotten and disconnected before the abort, so an error signal raised by aborting
        // cannot reach onDownloadImageError and end the new decision without a pop-up. Deletion is
        // deferred, since this may run while the downloader's own code is on the stack.
        m_downloader.clear();
        downloader->disconnect(this);
        downloader->abortDownload();
        downloader->deleteLater();
    }
}

void PopupActivityManager::onDownloadImageFinished()
{
    FileDownloader* const downloader = qobject_cast<FileDownloader*>(sender());
    // A result counts only when it comes from the downloader now tracked; one that was replaced is
    // ignored.
    if (!downloader || downloader != m_downloader.data())
        return;
    m_downloader.clear();
    // deleteLater() waits for the event loop, so the address and the bytes can still be read from
    // the downloader below.
    downloader->deleteLater();
    const ChosenActivity activity = m_downloadActivity;

    const QString folder = getActivityImageFolder();
    const QString suffix = pictureSuffix(downloader->targetUrl());
    const QString idText = QString::number(activity.activityId);
    // Activity 42 with suffix png gives 42.png, and with no acceptable suffix just 42.
    // pictureFiles finds either one under 42.
    const QString fileName =
        folder + QLatin1Char('/') + idText + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    if (!writePicture(folder, fileName, downloader->downloadedData())) {
        ZOL_ENGINE_INFO(kSource) << "PopupActivityManager::onDownloadImageFinished, open file error, filename:"
                                 << fileName;
        endWithoutPopup();
        return;
    }
    // Another picture of the activity would hide this one.
    const QString written = QFileInfo(fileName).absoluteFilePath();
    // A picture saved as 42.jpg would survive beside a new 42.png. The comparison works because
    // pictureFiles returns absolute paths, the form that written has as well.
    for (const QString& other : pictureFiles(folder).value(idText)) {
        if (other != written)
            removePicture(folder, other);
    }
    {
        // The entry is made only after the file is in place, so the cache does not name a picture
        // that failed to be written. The lock ends before showPopup, because a slot that calls
        // setLocalReaded directly would otherwise wait for it forever.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cache.activityImages[activity.activityId] = ActivityImageInfo{activity.endTime, activity.imageUrl.toStdString()};
        sync();
    }
    ZOL_ENGINE_INFO(kSource) << "PopupActivityManager::onDownloadImageFinished, activityId:" << activity.activityId
                             << "fileName:" << fileName;
    showPopup(activity);
}

// The decision ends without a pop-up and the cache stays unchanged, so the next decision for this
// activity requests the picture again.
void PopupActivityManager::onDownloadImageError(int errorCode, const QString& errorString)
{
    FileDownloader* const downloader = qobject_cast<FileDownloader*>(sender());
    if (!downloader || downloader != m_downloader.data())
        return;
    m_downloader.clear();
    downloader->deleteLater();
    ZOL_ENGINE_WARNING(kSource) << "PopupActivityManager::onDownloadImageError"
                                << "download Popup Activity image error, errorCode:" << errorCode
                                << "errorString:" << errorString;
    endWithoutPopup();
}

// Removes ended activities from the picture and read maps, and deletes their pictures.
// lastPopupTimes is left alone, since the daily limit still needs it after the activity has ended.
void PopupActivityManager::removeInvalidActivityInfo()
{
    const qint64 now = currentTime();
    const QString folder = getActivityImageFolder();
    const QHash<QString, QStringList> files = pictureFiles(folder);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_cache.activityImages.begin(); it != m_cache.activityImages.end();) {
        if (qint64(it->second.endTime) >= now) {
            ++it;
            continue;
        }
        for (const QString& file : files.value(QString::number(it->first)))
            removePicture(folder, file);
        // erase() returns the following entry, which keeps the loop valid; advancing the erased
        // iterator would not be.
        it = m_cache.activityImages.erase(it);
    }
    for (auto user = m_cache.readActivities.begin(); user != m_cache.readActivities.end();) {
        auto& activities = user->second;
        for (auto it = activities.begin(); it != activities.end();)
            it = qint64(it->second) < now ? activities.erase(it) : std::next(it);
        // A user whose last mark has gone is dropped as well, so the map does not collect empty
        // entries.
        user = activities.empty() ? m_cache.readActivities.erase(user) : std::next(user);
    }
    sync();
}

// --- flags -----------------------------------------------------------------------------------------

bool PopupActivityManager::hasTriggered() const
{
    return m_hasTriggered;
}

bool PopupActivityManager::hasActived() const
{
    return m_hasActived;
}

bool PopupActivityManager::needProcess() const
{
    return m_needProcess;
}

void PopupActivityManager::setActived(bool actived)
{
    m_hasActived = actived;
}

// Must be called before the pop-up is announced to have an effect, because showPopup reads the
// flag at that moment.
void PopupActivityManager::setActivedBeforeTriggered()
{
    m_activedBeforeTriggered = true;
}

// --- subscription advertising and awards -----------------------------------------------------------

const SysMsgInfoPtr& PopupActivityManager::getSubscriptionVersionMsg() const
{
    return m_subscriptionVersionMsg;
}

const SysMsgInfoPtr& PopupActivityManager::getSubscriptionVersionAwardMsg() const
{
    return m_awardMsg;
}

// Advertising and awards are both withheld for any other value, including the 0 that means no
// version is known yet.
bool PopupActivityManager::isValidServiceVersion() const
{
    return m_serviceVersion == 1 || m_serviceVersion == 28;
}

// The one test behind the advertising signal and the three advertising getters, so they agree on
// what is valid. It writes to result only when the rule holds, which leaves a caller's empty
// object empty otherwise; result may be null.
bool PopupActivityManager::advertisingRule(const char* logPrefix, QJsonObject* result) const
{
    const qint64 now = currentTime();
    const SysMsgInfoPtr& msg = m_subscriptionVersionMsg;
    QJsonObject object;
    const bool parsed = msg && appendixObject(msg->appendix, object);
    const quint32 tag = msg ? msg->tag : 0;
    const quint64 pushChannel = unsignedValue(object, "pushChannel");
    const quint32 startTime = timeValue(object, "start_time");
    const quint32 endTime = timeValue(object, "end_time");
    // The start belongs to the period and the end does not: with 100 and 200, the times 100 to 199
    // are valid.
    const bool timeValid = qint64(startTime) <= now && now < qint64(endTime);
    const bool holds =
        parsed && tag == kActivityTag && pushChannel == kAdvertisingChannel && timeValid && isValidServiceVersion();
    ZOL_ENGINE_INFO(kSource) << QString::fromLatin1(logPrefix) + QStringLiteral("curTime:") << now
                             << ", isMsgNull:" << !msg << ", parse:" << parsed << ", tag:" << tag
                             << ", pushChannel:" << pushChannel
                             << ", content:" << (msg ? loggableAppendix(msg->appendix) : QString())
                             << ", startTime:" << startTime << ", endTime:" << endTime
                             << ", isTimeValid:" << timeValid << ", m_serviceVersion" << m_serviceVersion;
    if (holds && result)
        *result = object;
    return holds;
}

void PopupActivityManager::processSubscriptionVersionMsg()
{
    QJsonObject data;
    advertisingRule("process Subscription Version Msg, ", &data);
    // Sent in either case; an empty object tells the receivers that there is no advertising to
    // show.
    emit updateSubscriptionVersionAdvertising(data);
}

void PopupActivityManager::processSubscriptionVersionAwardMsg()
{
    const qint64 now = currentTime();
    QJsonObject data;
    ZOL_ENGINE_INFO(kSource) << "process Subscription VersionAward Msg, curtime:" << now
                             << ", isAwardMsgNull:" << !m_awardMsg;
    // While the service version is 0 the message stays unflagged, so that onSchoolInfoResponse can
    // still offer it once the version arrives. With any other version this call uses it up, even
    // when the period or version test below refuses it.
    if (m_awardMsg && m_awardMsg->tag == kAwardTag && m_awardMsg->msgFlags != kReadFlag) {
        // Offered in this decision or never.
        if (m_serviceVersion != 0)
            m_awardMsg->msgFlags = kReadFlag;
        QJsonObject object;
        if (appendixObject(m_awardMsg->appendix, object) && qint64(timeValue(object, "start_time")) <= now
            && now < qint64(timeValue(object, "end_time")) && isValidServiceVersion()) {
            ZOL_ENGINE_INFO(kSource) << "push to web Award Msg, msgID:" << m_awardMsg->msgId;
            data = object;
        }
    }
    emit updateSubscriptionVersionAwardInfo(data);
}

QJsonObject PopupActivityManager::getSubscriptionVersionAdvertisingData() const
{
    QJsonObject data;
    advertisingRule("process Subscription Version Advertising Data, ", &data);
    return data;
}

quint64 PopupActivityManager::getInviteActivityId() const
{
    QJsonObject data;
    // 0 stands for no valid advertising, and also for an appendix that gives no activity id.
    return advertisingRule("get Invite ActivityId, ", &data) ? unsignedValue(data, "activity_id") : 0;
}

quint32 PopupActivityManager::getActivityEndTime() const
{
    QJsonObject data;
    return advertisingRule("get activity endtime, ", &data) ? timeValue(data, "end_time") : 0;
}

void PopupActivityManager::informWebAdvertisingExpire()
{
    // Sends the same empty object as a failed rule. The stored message stays, so the getters keep
    // answering from advertisingRule.
    emit updateSubscriptionVersionAdvertising(QJsonObject());
}

// --- the school's service version ------------------------------------------------------------------

void PopupActivityManager::requestSchoolInfo()
{
    const QString url = cdnDynamicUrl() + QStringLiteral("/coreapi/app/getSchoolInfos");
    const QMap<QString, QVariant> form{{QStringLiteral("SID"), QVariant::fromValue(currentUid())}};
    const std::shared_ptr<ZolNetworkTask> task =
        ZolNetworkUtil::instance().postUrlEncoded(url, ZolNetworkUtil::RequestParams(form));
    // Without a task no reply will come, so the service version known so far stays in use.
    if (!task)
        return;
    task->run().then(QPointer<QObject>(this),
                     [this](std::shared_ptr<ZolNetworkResult> result) { onSchoolInfoResponse(std::move(result)); });
}

// A failed reply, or one without serviceVersion, changes nothing and sends no signal, so a version
// learned earlier survives a network error.
void PopupActivityManager::onSchoolInfoResponse(std::shared_ptr<ZolNetworkResult> result)
{
    if (!result || !result->isSuccess())
        return;
    const QJsonObject data = result->getDataJsonObject();
    if (!data.contains(QLatin1String("serviceVersion")))
        return;
    // Stored before the signals, because the rules behind them read it. Both steps run again here
    // since messages that came before the version was known had been refused.
    m_serviceVersion = data.value(QLatin1String("serviceVersion")).toVariant().toInt();
    emit updateAdvertising();
    ZOL_ENGINE_INFO(kSource) << "call processSubscriptionVersionMsg in requestSchoolInfo lambda";
    processSubscriptionVersionMsg();
    ZOL_ENGINE_INFO(kSource) << "call processSubscriptionVersionAwardMsg in requestSchoolInfo lambda";
    processSubscriptionVersionAwardMsg();
}

void PopupActivityManager::onLoginSucceed()
{
    // Asked again at each login, since the version belongs to the signed-in user, whereas the
    // subscription below is made only once.
    requestSchoolInfo();
    // The subscription is a child of the manager, so it is made on the
    // manager's thread whoever calls.
    QMetaObject::invokeMethod(this, [this]() { subscribeSchoolInfoChanged(); }, Qt::AutoConnection);
}

void PopupActivityManager::subscribeSchoolInfoChanged()
{
    // No lock is needed for this flag, as onLoginSucceed brings each call to the manager's thread.
    // Without it, every further login would add a listener and so one more request per notice.
    if (m_schoolInfoSubscribed)
        return;
    m_schoolInfoSubscribed = true;
    listen(this, &PopupActivityManager::onSchoolInfoChanged);
}

void PopupActivityManager::onSchoolInfoChanged(std::shared_ptr<SchoolInfoChangedInform> inform)
{
    // The user id is compared when the notice arrives, so the single subscription keeps working
    // after another user signs in, and notices for other ids are ignored.
    if (inform && inform->GetSID() == currentUid())
        requestSchoolInfo();
}
