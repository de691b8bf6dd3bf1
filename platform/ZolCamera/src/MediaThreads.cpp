#include "MediaThreads.h"

#include <QCoreApplication>

#include "ZolProcessExit.h"

#include <atomic>

namespace zolmedia {

namespace {

std::atomic<bool> g_stopping{false};

struct Threads
{
    SerialWorker edit{QStringLiteral("ZolMedia-edit")};
    SerialWorker frames{QStringLiteral("ZolMedia-frames")};

    Threads()
    {
        // Jobs must not outlive the application object they emit through.
        ZolProcessExit::add(ZolProcessExit::Media, &Threads::shutdown);
    }

    static void shutdown();
};

// Never destroyed: other static objects may still post at exit.
Threads* threads()
{
    static Threads* const t = new Threads;
    return t;
}

void Threads::shutdown()
{
    g_stopping = true;
    threads()->edit.stop();
    threads()->frames.stop();
}

} // namespace

SerialWorker& editThread()
{
    return threads()->edit;
}

SerialWorker& frameThread()
{
    return threads()->frames;
}

bool stopping()
{
    return g_stopping.load();
}

} // namespace zolmedia
