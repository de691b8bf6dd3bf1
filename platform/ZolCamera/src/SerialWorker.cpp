/*
 * Queues each job as an event to m_context, which lives on the worker thread.
 */
#include "SerialWorker.h"

namespace zolmedia {

SerialWorker::SerialWorker(const QString& name)
{
    m_thread.setObjectName(name);
    m_context.moveToThread(&m_thread);
    m_thread.start();
}

SerialWorker::~SerialWorker()
{
    stop();
}

void SerialWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(&m_context, std::move(job), Qt::QueuedConnection);
}

void SerialWorker::stop()
{
    m_thread.quit();
    // Blocks until the running job returns, so the members outlive it.
    m_thread.wait();
}

} // namespace zolmedia
