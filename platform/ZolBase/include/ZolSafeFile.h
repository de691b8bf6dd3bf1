#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "zolbase_export.h"

// Whole-file replacement that never leaves a cut file in place of a good one.
//
// The bytes go to a temporary copy beside the file ("<name>.XXXXXX", six
// letters or digits, as QSaveFile names it), written unbuffered, flushed and
// synced with every step checked, and only then renamed over the file.
// QSaveFile::commit() alone would rename a copy whose last buffered write
// failed (a full disk, a file size limit), so nothing here relies on it to
// notice.
//
// A symbolic link at the file name is refused: write() fails, and what the
// link names is never written.
//
// A save that is killed can leave such a copy behind. Saves of one file hold
// a lock meanwhile: a mutex within the process and the lock file
// "<name>.lock" between processes (QLockFile's, the one QSettings takes for
// its files; taken the same way, but not synced to disk). Whoever holds both knows that no copy beside the file belongs to
// a save still running, and removes them: every successful write does, and
// removeStaleCopies() does for readers.
//
// Every member may be called from any thread.
class ZOLBASE_EXPORT ZolSafeFile
{
public:
    // Replaces the file at path by `size` bytes at `data`. False when any step
    // failed or path is a symbolic link; the file then keeps its previous
    // content (or stays absent) and `error`, when given, says why.
    static bool write(const QString& path, const char* data, qint64 size, QString* error = nullptr);
    static bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);

    // Takes `size` bytes at `data` as the next part of the new content; false
    // once a write failed (the producer should stop then).
    using Sink = std::function<bool(const char* data, qint64 size)>;
    // Gives the whole new content to the sink, in parts and in order; false
    // when it could not (nothing is renamed then).
    using Producer = std::function<bool(const Sink& sink)>;

    // Replaces the file at path by what `produce` streams, with the same
    // guarantees as the write above: the file is replaced only when produce
    // returned true and every write and the sync succeeded. An exception from
    // produce leaves the file as it was and passes on.
    static bool write(const QString& path, const Producer& produce, QString* error = nullptr);

    // Removes the temporary copies that unfinished saves left beside path.
    // Does nothing while a save of that file is running here or in another
    // process; never waits for one.
    static void removeStaleCopies(const QString& path);

    // Whether `name` is the name of a temporary copy of a file named `fileName`.
    static bool isTemporaryCopyName(const QString& fileName, const QString& name);

    // For tests: called on the writing thread before each write() replaces a
    // file, with its path. Null (the default) for none.
    using WriteObserver = void (*)(const QString& path);
    static void setWriteObserver(WriteObserver observer);
};
