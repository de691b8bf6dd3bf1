// Cost of the engine's start-up and shut-down.
//
// (a) from the first CoreEngine::instance() until init has run on the engine
//     thread (a blocking queued call queued behind it returns);
// (b) CoreEngine::release();
// beside the floor of its start, a bare SQLCipher open of a file of the
// store's kind with the same key and pragmas and one statement (the key is
// derived there), and, for scale, a bare QThread started with one blocking
// queued call, then quit, wait and delete.
// The engine can be made once per process, so each engine run is a child
// process of this program (started with --child); so is each bare open
// (--bare-open FILE), the two alternating; the thread runs happen here.
// Printed: engine start over bare open, the median of the pairs' ratios.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sqlcipher/sqlite3.h>

#include <QTemporaryDir>

#include "CoreEngine.h"
#include "Goals.h"
#include "SideBySide.h"

namespace {

constexpr int kRuns = 15;

struct Lifetime
{
    qint64 startNs = 0;
    qint64 releaseNs = 0;
};

Lifetime engineLifetime()
{
    Lifetime result;
    QElapsedTimer timer;
    timer.start();
    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    QMetaObject::invokeMethod(engine, [] {}, Qt::BlockingQueuedConnection);
    result.startNs = timer.nsecsElapsed();
    timer.restart();
    ZolEngine::CoreEngine::release();
    result.releaseNs = timer.nsecsElapsed();
    return result;
}

Lifetime bareLifetime()
{
    Lifetime result;
    QElapsedTimer timer;
    timer.start();
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("bench-bare"));
    auto* object = new QObject;
    object->moveToThread(thread);
    thread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(object, [] {}, Qt::BlockingQueuedConnection);
    result.startNs = timer.nsecsElapsed();
    timer.restart();
    thread->quit();
    thread->wait();
    delete thread;
    delete object;
    result.releaseNs = timer.nsecsElapsed();
    return result;
}

// A bare open of an existing file as the store opens its own.
qint64 bareOpen(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3* db = bench::openLikeStore(path, "create table if not exists HandyDataBaseService(key TEXT,value TEXT,PRIMARY KEY(key))");
    sqlite3_stmt* s = nullptr;
    const bool ok = sqlite3_prepare_v2(db, "select count(*) from HandyDataBaseService", -1, &s, nullptr) == SQLITE_OK
                    && sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    const qint64 elapsed = timer.nsecsElapsed();
    sqlite3_close(db);
    return ok ? elapsed : -1;
}

// One child run: its last line of output, split.
QStringList childRun(const QStringList& arguments)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(120000) || child.exitCode() != 0) {
        std::fprintf(stderr, "child run failed: %s\n", child.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char('\n')).last().split(
        QLatin1Char(' '));
}

double medianUs(std::vector<qint64> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return double(values[values.size() / 2]) / 1000.0;
}

void report(const char* name, const std::vector<Lifetime>& runs)
{
    std::vector<qint64> starts;
    std::vector<qint64> releases;
    for (const Lifetime& run : runs) {
        starts.push_back(run.startNs);
        releases.push_back(run.releaseNs);
    }
    std::printf("%-8s start: %10.1f us   release: %10.1f us   (median of %zu)\n", name, medianUs(starts),
                medianUs(releases), runs.size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    if (app.arguments().contains(QStringLiteral("--child"))) {
        const Lifetime run = engineLifetime();
        std::printf("%lld %lld\n", static_cast<long long>(run.startNs), static_cast<long long>(run.releaseNs));
        return 0;
    }

    const int bareAt = app.arguments().indexOf(QStringLiteral("--bare-open"));
    if (bareAt >= 0) {
        const qint64 ns = bareOpen(app.arguments().value(bareAt + 1));
        std::printf("%lld\n", static_cast<long long>(ns));
        return ns < 0 ? 1 : 0;
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString bareFile = dir.filePath(QStringLiteral("MiscS.db"));
    if (bareOpen(bareFile) < 0)
        return 1;

    std::vector<Lifetime> engine;
    std::vector<qint64> opens;
    std::vector<double> ratios;
    for (int i = 0; i < kRuns; ++i) {
        QStringList fields;
        QStringList open;
        if (i % 2 == 0) {
            fields = childRun({QStringLiteral("--child")});
            open = childRun({QStringLiteral("--bare-open"), bareFile});
        } else {
            open = childRun({QStringLiteral("--bare-open"), bareFile});
            fields = childRun({QStringLiteral("--child")});
        }
        if (fields.size() != 2 || open.size() != 1) {
            std::fprintf(stderr, "run %d printed no result\n", i);
            return 1;
        }
        engine.push_back({fields.at(0).toLongLong(), fields.at(1).toLongLong()});
        opens.push_back(open.at(0).toLongLong());
        ratios.push_back(double(engine.back().startNs) / double(opens.back()));
    }

    std::vector<Lifetime> bare;
    for (int i = 0; i < kRuns; ++i)
        bare.push_back(bareLifetime());

    report("engine", engine);
    report("thread", bare);
    std::printf("bare open start: %10.1f us   (median of %zu)\n", medianUs(opens), opens.size());
    bench::Goals goals;
    goals.atMost("engine start/bare open", bench::median(ratios), 1.3);
    return goals.exitCode();
}
