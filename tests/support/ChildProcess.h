#pragma once

// Work done in a forked copy of the test process: a save on a nearly full disk
// (a file size limit stands in for it), or a process that is killed mid-way.
// The child leaves through _exit, so no exit handler, static destructor or
// leak check of the copy runs. Fork only from a test with no other threads.

#include <QtGlobal>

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

} // namespace ChildProcess
