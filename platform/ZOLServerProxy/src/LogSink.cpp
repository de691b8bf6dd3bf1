#include "ServerProxy/LogSink.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {
struct SinkStorage {
    std::mutex mutex; // guards handlers and nextId
    std::vector<std::pair<int, std::shared_ptr<const LogSink::Handler>>> handlers;
    int nextId = 1;
};

// Never destroyed: lines may still be written while other statics go away.
SinkStorage& storage()
{
    static SinkStorage* s = new SinkStorage;
    return *s;
}
} // namespace

int LogSink::add(Handler handler)
{
    if (!handler)
        return 0;
    SinkStorage& s = storage();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int id = s.nextId++;
    s.handlers.emplace_back(id, std::make_shared<const Handler>(std::move(handler)));
    return id;
}

void LogSink::remove(int id)
{
    SinkStorage& s = storage();
    std::shared_ptr<const Handler> removed; // destroyed outside the lock
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.handlers.begin(); it != s.handlers.end(); ++it) {
        if (it->first == id) {
            removed = std::move(it->second);
            s.handlers.erase(it);
            break;
        }
    }
}

void LogSink::publish(const LogRecord& record)
{
    SinkStorage& s = storage();
    std::vector<std::shared_ptr<const Handler>> handlers;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.handlers.empty())
            return;
        handlers.reserve(s.handlers.size());
        for (const auto& entry : s.handlers)
            handlers.push_back(entry.second);
    }
    for (const auto& handler : handlers)
        (*handler)(record);
}

void LogSink::ensureCreated()
{
    storage();
}
