// A 256 MiB file that the local server streams, downloaded through a
// download item (one file, into a temporary folder, until its status signal)
// and by a bare QNetworkAccessManager GET writing each chunk to a QFile. The
// two sides alternate, three rounds each; prints the medians, the throughput
// ratio (goal: at least 0.8) and the largest growth of the resident memory
// during the item's transfers (goal: at most 64 MiB).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "CoreEngine.h"
#include "FileDownloadObject.h"
#include "LocalHttpServer.h"

namespace {

constexpr qint64 kFileBytes = qint64(256) << 20;
constexpr int kRounds = 3;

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
    std::printf("download item/bare throughput ratio: %.2f\n", itemRate / bareRate);
    std::printf("download peak memory growth: %lld MiB\n", static_cast<long long>(growth >> 20));
    ZolEngine::CoreEngine::release();
    return 0;
}
