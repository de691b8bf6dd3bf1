#pragma once

// Work done in a forked copy of the test process: a save on a nearly full disk
// (a file size limit stands in for it), or a process that is killed mid-way.
// The child leaves through _exit, so no exit handler, static destructor or
// leak check of the copy runs. Fork only from a test with no other threads.

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ChildProcess {

// The child's exit status, or -1 when it did not exit by itself.
inline int waitFor(pid_t pid)
{
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    return rc == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts `body` in a child; its return value becomes the exit status.
inline pid_t start(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return pid;
}

// Runs `body` in a child in which no file may grow past `limit` bytes: a write
// beyond it fails with EFBIG (SIGXFSZ is ignored), as on a disk with `limit`
// bytes free for the file. Returns what waitFor gives.
inline int runWithFileSizeLimit(qint64 limit, const std::function<int()>& body)
{
    const pid_t pid = start([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{};
        if (::getrlimit(RLIMIT_FSIZE, &r) != 0)
            return 125;
        r.rlim_cur = rlim_t(limit);
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0)
            return 125;
        return body();
    });
    return pid < 0 ? -1 : waitFor(pid);
}

// Rows "level" and "offset" of a table of free space around the sizes of the
// file before and after a save; roomFor() turns a row into bytes.
enum FillLevel { Nothing, OldSize, HalfNewSize, NewSize };

inline void addFillLevelRows()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("offset");
    QTest::newRow("no room") << int(Nothing) << 0;
    QTest::newRow("one byte") << int(Nothing) << 1;
    QTest::newRow("old size - 1") << int(OldSize) << -1;
    QTest::newRow("old size") << int(OldSize) << 0;
    QTest::newRow("old size + 100") << int(OldSize) << 100;
    QTest::newRow("half the new size") << int(HalfNewSize) << 0;
    QTest::newRow("new size - 1") << int(NewSize) << -1;
    QTest::newRow("new size") << int(NewSize) << 0;
    QTest::newRow("new size + 1") << int(NewSize) << 1;
}

inline qint64 roomFor(int level, int offset, qint64 oldSize, qint64 newSize)
{
    const qint64 sizes[] = {0, oldSize, newSize / 2, newSize};
    return sizes[level] + offset;
}

} // namespace ChildProcess
