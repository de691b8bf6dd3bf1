#pragma once

#include "SerialWorker.h"

namespace zolmedia {

// The library's two worker threads, made on first use and stopped when the
// application object goes: edits, and frames (the open video's frame
// requests and every player's work).
SerialWorker& editThread();
SerialWorker& frameThread();
// True once the threads are stopping: edits in progress give up.
bool stopping();

} // namespace zolmedia
