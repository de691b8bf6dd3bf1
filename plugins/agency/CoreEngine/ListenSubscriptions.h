#pragma once

class QObject;

namespace ZolEngine {

// Ends every listen() subscription held by `root` or one of its descendants:
// each hidden subscription object is deleted, which waits for a delivery
// still running through it on another thread. Run on root's thread.
void endListenSubscriptions(QObject* root);

} // namespace ZolEngine
