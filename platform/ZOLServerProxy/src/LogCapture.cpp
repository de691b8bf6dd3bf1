#include "ServerProxy/LogCapture.h"

#include <mutex>

#include "ServerProxy/LogSink.h"

// Shared with the sink handler, which may still run on another thread while
// the capture is being destroyed.
struct LogCapture::Store {
    mutable std::mutex mutex; // guards records
    QList<LogRecord> records;
};

LogCapture::LogCapture() : m_store(std::make_shared<Store>())
{
    std::weak_ptr<Store> weak = m_store;
    m_id = LogSink::add([weak](const LogRecord& record) {
        if (const auto store = weak.lock()) {
            std::lock_guard<std::mutex> lock(store->mutex);
            store->records.append(record);
        }
    });
}

LogCapture::~LogCapture()
{
    LogSink::remove(m_id);
}

QList<LogRecord> LogCapture::records() const
{
    std::lock_guard<std::mutex> lock(m_store->mutex);
    return m_store->records;
}

QList<LogRecord> LogCapture::withItem(const QString& item) const
{
    QList<LogRecord> out;
    std::lock_guard<std::mutex> lock(m_store->mutex);
    for (const LogRecord& record : m_store->records) {
        if (record.items.contains(item))
            out.append(record);
    }
    return out;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(m_store->mutex);
    m_store->records.clear();
}
