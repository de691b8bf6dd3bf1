#pragma once

class QObject;

namespace ZolEngine {

// Ends every listen() subscription held by `root` or one of its descendants:
// each hidden subscription object is deleted, which waits for a delivery
// still running through it on another thread. Runs on root's thread: called
// from elsewhere while that thread runs, it blocks until done there.
void endListenSubscriptions(QObject* root);

} // namespace ZolEngine
