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
    Engine = 100,     // the engine and what it owns
    Managers = 200,   // managers that outlive it (system messages, state store, downloads)
    Workers = 300,    // worker pools (the avatar store)
    Network = 400,    // the web proxy's network thread
    Media = 500,      // the media threads
    ServerProxy = 600 // the server proxy's thread
};

// Adds a step, run once at the end of the process in stage order (steps of
// one stage in the order they were added). Safe from any thread, also from a
// step: a step added while the steps run is run by that same pass. Never runs
// the step itself, so a caller may hold locks.
ZOLBASE_EXPORT void add(int stage, std::function<void()> step);

// Runs the steps now, on the calling thread, until none is left. The
// application's end runs those added later.
ZOLBASE_EXPORT void run();

} // namespace ZolProcessExit
