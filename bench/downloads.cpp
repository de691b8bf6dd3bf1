// A 256 MiB file that the local server streams, downloaded through a
// download item (one file, into a temporary folder, until its status signal)
// and by a bare QNetworkAccessManager GET writing each chunk to a QFile. The
// two sides alternate, seven rounds each; prints the medians, the throughput
// ratio (goal: at least 0.8) and the largest growth of the resident memory
// during the item's transfers (goal: at most 64 MiB).
//
// Then the download list: adds through the transfer hub while the size limit
// holds (so nothing starts and every add runs its start check), timed when
// the list holds 100 entries and when it holds 10000, and deletes of 100
// entries at both sizes. Goal: an add and a delete at 10000 cost at most 1.5
// times what they cost at 100.
//
// Last, small files end to end: 1000, 3000 and 10000 files of 2 KiB, each
// into its own file, ordered through the hub until every item reported its
// status, against a bare QNetworkAccessManager downloading the same files
// into files (medians of five rounds at 1000, three at 3000 and 10000). The
// list starts each item in the check of its own add, so the bare side asks
// for every file at once as well. Goals: 10000 files through
// the list cost at most 2.5 times the bare downloads, and a file costs at
// 10000 at most 1.5 times what it costs at 1000.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "CoreEngine.h"
#include "FileDownloadManager.h"
#include "FileDownloadObject.h"
#include "FileTransferState.h"
#include "Goals.h"
#include "LocalHttpServer.h"
#include "ZolSettings.h"

namespace {

constexpr qint64 kFileBytes = qint64(256) << 20;
constexpr int kRounds = 7;

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Seconds for the item's download; *growth gets the largest resident growth seen.
double timeItem(const QString& url, const QString& path, qint64* growth)
{
    const qint64 baseline = residentBytes();
    qint64 peak = baseline;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentBytes()); });
    sampler.start(10);

    FileDownloadObject item(FileDownloadObject::SingleFile, QString());
    item.setDownloadInfo(url, path, QString());
    QEventLoop loop;
    bool ok = false;
    qulonglong total = 0;
    QObject::connect(&item, &FileDownloadObject::updateDownloadStatusSignal, &loop,
                     [&](bool success, qulonglong bytes) {
                         ok = success;
                         total = bytes;
                         loop.quit();
                     });
    QElapsedTimer timer;
    timer.start();
    item.startDownload();
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    peak = std::max(peak, residentBytes());
    *growth = std::max(*growth, peak - baseline);
    if (!ok || qint64(total) != kFileBytes || QFile(path).size() != kFileBytes) {
        std::fprintf(stderr, "item download failed\n");
        std::exit(1);
    }
    return seconds;
}

double timeBare(QNetworkAccessManager& manager, const QString& url, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    QElapsedTimer timer;
    timer.start();
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    file.write(reply->readAll());
    file.close();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool ok = reply->error() == QNetworkReply::NoError && file.size() == kFileBytes;
    reply->deleteLater();
    if (!ok) {
        std::fprintf(stderr, "bare download failed\n");
        std::exit(1);
    }
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

constexpr int kTimedOps = 250;
constexpr int kListRounds = 7;
constexpr int kSmallList = 100;
constexpr int kLargeList = 10000;

// Adds through the hub until the list holds `entries`.
void fillList(FileDownloadManager& list, const QString& url, const QTemporaryDir& folder, int entries)
{
    while (list.downloadTaskCount() < entries) {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        emit FileTransferState::instance()->signalAddDownloadFile(url, folder.filePath(uuid), uuid);
    }
}

struct ListCosts
{
    double addUs = 0;
    double deleteUs = 0;
};

// Microseconds per add of kTimedOps adds onto `entries` entries, then per
// delete of the kTimedOps newest entries.
ListCosts listCosts(FileDownloadManager& list, const QString& url, const QTemporaryDir& folder, int entries)
{
    fillList(list, url, folder, entries);
    ListCosts costs;
    QElapsedTimer timer;
    timer.start();
    fillList(list, url, folder, entries + kTimedOps);
    costs.addUs = timer.nsecsElapsed() / 1000.0 / kTimedOps;
    const QList<QPointer<FileDownloadObject>> items = list.getDownloadObjects();
    timer.restart();
    for (int i = items.size() - kTimedOps; i < items.size(); ++i)
        items.at(i)->deleteDownloadItem();
    costs.deleteUs = timer.nsecsElapsed() / 1000.0 / kTimedOps;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return costs;
}

constexpr int kSmallFileBytes = 2048;
const int kFileCounts[] = {1000, 3000, 10000};

QString smallFileUrl(const LocalHttpServer& server, int index)
{
    return server.url(QStringLiteral("/small.bin?n=%1").arg(index));
}

void checkSmallFiles(const QTemporaryDir& folder, int files, const char* side)
{
    const QStringList names = QDir(folder.path()).entryList(QDir::Files);
    int whole = 0;
    for (const QString& name : names)
        whole += QFileInfo(folder.filePath(name)).size() == kSmallFileBytes ? 1 : 0;
    if (whole != files) {
        std::fprintf(stderr, "%s: %d of %d small files whole\n", side, whole, files);
        std::exit(1);
    }
}

// Seconds from the first add until every item reported its status.
double timeListFiles(const LocalHttpServer& server, int files)
{
    QTemporaryDir folder;
    FileDownloadManager& list = FileDownloadManager::instance();
    QEventLoop loop;
    int finished = 0;
    int failed = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < files; ++i) {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        emit FileTransferState::instance()->signalAddDownloadFile(smallFileUrl(server, i),
                                                                  folder.filePath(uuid + ".bin"), uuid);
    }
    const QList<QPointer<FileDownloadObject>> items = list.getDownloadObjects();
    int started = 0;
    for (const QPointer<FileDownloadObject>& item : items) {
        started += item->isDownloadStart() ? 1 : 0;
        QObject::connect(item, &FileDownloadObject::updateDownloadStatusSignal, &loop, [&](bool success) {
            failed += success ? 0 : 1;
            if (++finished == files)
                loop.quit();
        });
    }
    if (finished < files)
        loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (items.size() != files || started != files || failed) {
        std::fprintf(stderr, "list: %d items, %d started at their add, %d failed\n", int(items.size()), started,
                     failed);
        std::exit(1);
    }
    checkSmallFiles(folder, files, "list");
    for (const QPointer<FileDownloadObject>& item : items)
        item->deleteDownloadItem();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return seconds;
}

double timeBareFiles(QNetworkAccessManager& manager, const LocalHttpServer& server, int files)
{
    QTemporaryDir folder;
    QEventLoop loop;
    int finished = 0;
    int failed = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < files; ++i) {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto* file = new QFile(folder.filePath(uuid + ".bin"));
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file->fileName()));
            std::exit(1);
        }
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(smallFileUrl(server, i))));
        file->setParent(reply);
        QObject::connect(reply, &QNetworkReply::readyRead, [reply, file] { file->write(reply->readAll()); });
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, file] {
            file->write(reply->readAll());
            file->close();
            failed += reply->error() == QNetworkReply::NoError ? 0 : 1;
            reply->deleteLater();
            if (++finished == files)
                loop.quit();
        });
    }
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (failed) {
        std::fprintf(stderr, "bare: %d of %d failed\n", failed, files);
        std::exit(1);
    }
    checkSmallFiles(folder, files, "bare");
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    // The engine's settings and data go to a private home.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    QCoreApplication app(argc, argv);

    LocalHttpServer server;
    server.setRoute("GET", "/big.bin", LocalHttpServer::Reply::streamed(kFileBytes));
    const QString url = server.url("/big.bin");
    QTemporaryDir folder;
    const QString itemPath = folder.filePath("item.bin");
    const QString barePath = folder.filePath("bare.bin");
    ZolEngine::CoreEngine::instance();

    QNetworkAccessManager manager;
    std::vector<double> itemSeconds;
    std::vector<double> bareSeconds;
    qint64 growth = 0;
    for (int round = 0; round < 2 * kRounds; ++round) {
        const bool item = round % 2 == (round / 2) % 2; // item, bare; bare, item; item, bare
        if (item)
            itemSeconds.push_back(timeItem(url, itemPath, &growth));
        else
            bareSeconds.push_back(timeBare(manager, url, barePath));
        QFile::remove(item ? itemPath : barePath);
    }

    const double mib = double(kFileBytes) / (1 << 20);
    const double itemRate = mib / median(itemSeconds);
    const double bareRate = mib / median(bareSeconds);
    std::printf("download item median: %.3f s (%.1f MiB/s)\n", median(itemSeconds), itemRate);
    std::printf("bare download median: %.3f s (%.1f MiB/s)\n", median(bareSeconds), bareRate);

    // The list: nothing starts while the limit holds.
    ZolSettings::instance()->setSetting(QStringLiteral("WebProxy/DownloadingSizeLimit"), 0);
    FileDownloadManager& list = FileDownloadManager::instance();
    const QString waitingUrl = server.url("/waiting.bin");
    listCosts(list, waitingUrl, folder, kSmallList); // warm-up
    std::vector<double> smallAdds, largeAdds, smallDeletes, largeDeletes;
    for (int round = 0; round < kListRounds; ++round) {
        const ListCosts small = listCosts(list, waitingUrl, folder, kSmallList);
        smallAdds.push_back(small.addUs);
        smallDeletes.push_back(small.deleteUs);
    }
    QElapsedTimer timer;
    timer.start();
    fillList(list, waitingUrl, folder, kLargeList);
    const double fillSeconds = timer.nsecsElapsed() / 1e9;
    for (int round = 0; round < kListRounds; ++round) {
        const ListCosts large = listCosts(list, waitingUrl, folder, kLargeList);
        largeAdds.push_back(large.addUs);
        largeDeletes.push_back(large.deleteUs);
    }
    const QList<QPointer<FileDownloadObject>> items = list.getDownloadObjects();
    timer.restart();
    for (const QPointer<FileDownloadObject>& item : items) {
        if (item)
            item->deleteDownloadItem();
    }
    const double emptySeconds = timer.nsecsElapsed() / 1e9;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ZolSettings::instance()->setSetting(QStringLiteral("WebProxy/DownloadingSizeLimit"), QVariant());

    std::printf("download list add: %.1f us at %d entries, %.1f us at %d; delete: %.1f us at %d, %.1f us at %d\n",
                median(smallAdds), kSmallList, median(largeAdds), kLargeList, median(smallDeletes), kSmallList,
                median(largeDeletes), kLargeList);
    std::printf("download list filled to %d entries in %.2f s, emptied in %.2f s\n", kLargeList, fillSeconds,
                emptySeconds);
    // Small files end to end; the two sides alternate.
    server.setRoute("GET", "/small.bin", LocalHttpServer::Reply::text(QByteArray(kSmallFileBytes, 'z'),
                                                                      200, "application/octet-stream"));
    timeListFiles(server, 200); // warm-up
    timeBareFiles(manager, server, 200);
    std::vector<double> listPerFile, barePerFile;
    for (const int files : kFileCounts) {
        std::vector<double> listSeconds, bareSeconds;
        const int rounds = files <= 1000 ? 5 : 3;
        for (int round = 0; round < rounds; ++round) {
            server.clearRequests();
            if (round % 2 == 0) {
                listSeconds.push_back(timeListFiles(server, files));
                bareSeconds.push_back(timeBareFiles(manager, server, files));
            } else {
                bareSeconds.push_back(timeBareFiles(manager, server, files));
                listSeconds.push_back(timeListFiles(server, files));
            }
        }
        listPerFile.push_back(median(listSeconds) * 1e6 / files);
        barePerFile.push_back(median(bareSeconds) * 1e6 / files);
        std::printf("%d small files: list %.3f s (%.1f us a file), bare %.3f s (%.1f us a file)\n", files,
                    median(listSeconds), listPerFile.back(), median(bareSeconds), barePerFile.back());
    }
    server.clearRequests();

    bench::Goals goals;
    goals.atLeast("download item/bare throughput", itemRate / bareRate, 0.8);
    goals.atMost("download peak memory growth (MiB)", double(growth >> 20), 64);
    goals.atMost("download list add at 10000/at 100", median(largeAdds) / median(smallAdds), 1.5);
    goals.atMost("download list delete at 10000/at 100", median(largeDeletes) / median(smallDeletes), 1.5);
    std::printf("download list 1000 small files/bare: %.3f\n", listPerFile[0] / barePerFile[0]);
    std::printf("download list 3000 small files/bare: %.3f\n", listPerFile[1] / barePerFile[1]);
    goals.atMost("download list 10000 small files/bare", listPerFile[2] / barePerFile[2], 2.5);
    goals.atMost("download list cost a file at 10000/at 1000", listPerFile[2] / listPerFile[0], 1.5);
    ZolEngine::CoreEngine::release();
    return goals.exitCode();
}
