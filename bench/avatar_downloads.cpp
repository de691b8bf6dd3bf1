// Avatar downloads through the whole path against the bare work.
//
// Whole: downloadUserAvatar of the engine's AvatarManager for 200 distinct
// 64 x 64 PNG avatars on the chosen node (a local HTTP server), until every
// userAvatarChanged has reached the main thread. Bare: three plain threads that
// GET the same kind of files through ZolNetworkUtil, decode them, encode them
// as PNG and insert the row with the store's statement on bare SQLCipher with
// the store's pragmas. Each side fetches its own URLs; the sides alternate by
// round, over enough rounds that two runs agree within a few per cent.
// Printed: each side's time per avatar and the median of the rounds'
// whole/bare ratios, with its goal (at most 1.3).

#include <sqlcipher/sqlite3.h>

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "AvatarManager.h"
#include "CoreEngine.h"
#include "Goals.h"
#include "LocalHttpServer.h"
#include "LocalNode.h"
#include "SideBySide.h"
#include "ZolBaseUtils.h"
#include "ZolNetworkResult.h"
#include "ZolNetworkTask.h"
#include "ZolNetworkUtil.h"

namespace {

constexpr int kAvatars = 1200;
constexpr int kRounds = 20;
constexpr int kPerRound = kAvatars / kRounds;
constexpr int kThreads = 3;

const char* const kCreate =
    "create table if not exists UserHead(uid INTEGER PRIMARY KEY,time INTEGER,url TEXT,urlJson TEXT default '',"
    "avatar BLOB,avatarM BLOB default '',avatarL BLOB default '')";
const char* const kWrite = "insert or replace into UserHead (uid, time, url, avatar, urlJson, avatarM, avatarL)        "
                           "VALUES(:uid, :time, :url, :avatar, :urlJson, :avatarM, :avatarL)";

QByteArray avatarPng(int i)
{
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, qRgb((x * 3 + i) % 256, (y * 5 + i * 7) % 256, (x * y + i) % 256));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QString wholePath(int i)
{
    return QStringLiteral("/w/%1.png").arg(i);
}

QString barePath(int i)
{
    return QStringLiteral("/b/%1.png").arg(i);
}

// Whole path: first..last-1 through the store, until their signals arrived here.
qint64 runWhole(int first, int last)
{
    AvatarManager& manager = AvatarManager::instance();
    QEventLoop loop;
    int pending = last - first;
    const QMetaObject::Connection connection =
        QObject::connect(&manager, &AvatarManager::userAvatarChanged, &loop, [&](std::vector<quint64> users) {
            pending -= int(users.size());
            if (pending <= 0)
                loop.quit();
        });
    QElapsedTimer timer;
    timer.start();
    for (int i = first; i < last; ++i)
        manager.downloadUserAvatar(quint64(500000 + i), wholePath(i), {}, ZolBaseUtils::AvatarSmall, true);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    const qint64 elapsed = timer.nsecsElapsed();
    QObject::disconnect(connection);
    return pending <= 0 ? elapsed : -1;
}

// One GET waited for on this thread, as a worker of the store waits.
QByteArray fetch(const QString& address)
{
    std::shared_ptr<ZolNetworkTask> task = ZolNetworkUtil::instance().get(address, ZolNetworkUtil::RequestParams());
    task->setTimeout(300000);
    QEventLoop loop;
    std::shared_ptr<ZolNetworkResult> result;
    QObject::connect(task.get(), &ZolNetworkTask::sigTaskOver, &loop, [&](std::shared_ptr<ZolNetworkResult> over) {
        result = std::move(over);
        loop.quit();
    });
    task->run();
    loop.exec();
    return result && result->qtNetworkError() == 0 ? result->getBytesData() : QByteArray();
}

bool bareOne(sqlite3* db, const QString& address, int i)
{
    const QByteArray body = fetch(address);
    QImage image;
    if (!image.loadFromData(body))
        return false;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    const QByteArray url = barePath(i).toUtf8();
    const char empty = 0;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, kWrite, -1, &s, nullptr);
    const auto at = [s](const char* name) { return sqlite3_bind_parameter_index(s, name); };
    sqlite3_bind_int64(s, at(":uid"), sqlite3_int64(600000 + i));
    sqlite3_bind_int64(s, at(":time"), QDateTime::currentDateTime().toSecsSinceEpoch());
    sqlite3_bind_text(s, at(":url"), url.constData(), url.size(), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, at(":avatar"), png.constData(), png.size(), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, at(":urlJson"), url.constData(), url.size(), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, at(":avatarM"), &empty, 0, SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, at(":avatarL"), &empty, 0, SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    return ok;
}

// Bare work: first..last-1 on three plain threads, each with its own
// connection, opened once and kept as the store keeps its own.
qint64 runBare(const QString& base, const std::vector<sqlite3*>& connections, int first, int last)
{
    std::atomic<int> next{first};
    std::atomic<bool> ok{true};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, db = connections[t]] {
            for (int i = next++; i < last; i = next++) {
                if (!bareOne(db, base + barePath(i), i))
                    ok = false;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return ok ? timer.nsecsElapsed() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "minimal");
    qputenv("ZOL_WEBPROXY_LOOPBACK_ONLY", "1");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    ZolBaseUtils::setServer2path(dir.path());

    LocalHttpServer http;
    // The last kWarmUp of each side are fetched before the count.
    constexpr int kWarmUp = 6;
    for (int i = 0; i < kAvatars + kWarmUp; ++i) {
        http.setRoute("GET", QStringLiteral("/static") + wholePath(i), LocalHttpServer::Reply::file(avatarPng(i)));
        http.setRoute("GET", QStringLiteral("/static") + barePath(i),
                      LocalHttpServer::Reply::file(avatarPng(i + 1000)));
    }
    ZolEngine::CoreEngine* engine = ZolEngine::CoreEngine::instance();
    if (!engine || !localnode::chooseLocalNode(engine, http)) {
        std::printf("no chosen node\n");
        return 1;
    }
    const QString base = engine->cdnStaticUrl();
    const QString bareFile = dir.path() + QStringLiteral("/bare.db");
    std::vector<sqlite3*> connections;
    for (int t = 0; t < kThreads; ++t)
        connections.push_back(bench::openLikeStore(bareFile, kCreate));
    // Connections, caches and the network thread warmed up on both sides.
    if (runWhole(kAvatars, kAvatars + kWarmUp) < 0 || runBare(base, connections, kAvatars, kAvatars + kWarmUp) < 0) {
        std::printf("warm-up failed\n");
        return 1;
    }

    qint64 whole = 0;
    qint64 bare = 0;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        const int first = round * kPerRound;
        const int last = first + kPerRound;
        qint64 w = 0;
        qint64 b = 0;
        if (round % 2 == 0) {
            w = runWhole(first, last);
            b = runBare(base, connections, first, last);
        } else {
            b = runBare(base, connections, first, last);
            w = runWhole(first, last);
        }
        if (w < 0 || b < 0) {
            std::printf("round %d failed\n", round);
            return 1;
        }
        whole += w;
        bare += b;
        ratios.push_back(double(w) / double(b));
    }
    std::printf("%d avatars a side in %d rounds; whole path: %.1f us per avatar; bare work: %.1f us per avatar\n",
                kAvatars, kRounds, whole / 1000.0 / kAvatars, bare / 1000.0 / kAvatars);
    bench::Goals goals;
    goals.atMost("avatar downloads whole/bare", bench::median(ratios), 1.3);
    for (sqlite3* db : connections)
        sqlite3_close(db);
    AvatarManager::instance().stop();
    ZolEngine::CoreEngine::release();
    return goals.exitCode();
}
