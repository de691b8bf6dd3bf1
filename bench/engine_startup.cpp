// Cost of the engine's start-up and shut-down.
//
// (a) from the first CoreEngine::instance() until init has run on the engine
//     thread (a blocking queued call queued behind it returns);
// (b) CoreEngine::release();
// beside the bare Qt work underneath: a QThread started, an object moved to
// it and one blocking queued call, then quit, wait and delete.
// The engine can be made once per process, so each engine run is a child
// process of this program (started with --child); the bare runs happen here.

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

#include "CoreEngine.h"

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

    std::vector<Lifetime> engine;
    for (int i = 0; i < kRuns; ++i) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            std::fprintf(stderr, "child run %d failed: %s\n", i, child.readAllStandardError().constData());
            return 1;
        }
        const QStringList fields =
            QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char('\n')).last().split(
                QLatin1Char(' '));
        if (fields.size() != 2) {
            std::fprintf(stderr, "child run %d printed no result\n", i);
            return 1;
        }
        engine.push_back({fields.at(0).toLongLong(), fields.at(1).toLongLong()});
    }

    std::vector<Lifetime> bare;
    for (int i = 0; i < kRuns; ++i)
        bare.push_back(bareLifetime());

    report("engine", engine);
    report("bare", bare);
    return 0;
}
