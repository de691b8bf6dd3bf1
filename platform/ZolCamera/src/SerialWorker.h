#pragma once

#include <QObject>
#include <QThread>

#include <functional>

namespace zolmedia {

// A thread running an event loop that runs posted jobs one at a time, in the
// order they were posted.
class SerialWorker
{
public:
    explicit SerialWorker(const QString& name);
    ~SerialWorker();

    void post(std::function<void()> job);
    // Finishes the job in progress, drops the rest and ends the thread.
    void stop();
    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
    QObject m_context;
};

} // namespace zolmedia
