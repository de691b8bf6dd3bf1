#pragma once

#include <functional>

#include "zolbase_export.h"

// The end of the process for the engine and the libraries beside it: when the
// application object goes, every thread they started is stopped and joined in
// one fixed order, before Qt's own teardown, whether or not the client released
// anything itself. Qt runs its post routines last in, first out; this list
// runs by stage instead, so the order does not depend on which thread happened
// to start first.
namespace ZolProcessExit {

// Earlier stages stop first: what posts work before what it posts to.
enum Stage {
    Managers = 100,   // the engine's managers on their own threads
    Engine = 200,     // the engine and what it owns
    Workers = 300,    // worker pools (the avatar store)
    Network = 400,    // the web proxy's network thread
    Media = 500,      // the media threads
    ServerProxy = 600 // the server proxy's thread
};

// Adds a step, run once at the end of the process in stage order (steps of
// one stage in the order they were added). Safe from any thread. A step added
// once the end has begun runs at once, on the calling thread.
ZOLBASE_EXPORT void add(int stage, std::function<void()> step);

// Runs the steps now; later calls (and the application's end) find none left.
ZOLBASE_EXPORT void run();

// True from the moment the end begins.
ZOLBASE_EXPORT bool ending();

} // namespace ZolProcessExit
