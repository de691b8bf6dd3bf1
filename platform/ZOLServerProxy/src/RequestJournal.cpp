#include "ServerProxy/RequestJournal.h"

#include <chrono>
#include <utility>

namespace zol::serverproxy {

namespace {
bool matches(const SentRequest& request, const QString& name)
{
    return name.isEmpty() || request.name == name;
}
} // namespace

void RequestJournal::record(SentRequest request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(std::move(request));
        while (int(m_requests.size()) > m_capacity)
            m_requests.pop_front();
    }
    m_recorded.notify_all();
}

QList<SentRequest> RequestJournal::requests() const
{
    return requests(QString());
}

QList<SentRequest> RequestJournal::requests(const QString& name) const
{
    QList<SentRequest> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const SentRequest& request : m_requests) {
        if (matches(request, name))
            out.append(request);
    }
    return out;
}

QList<SentRequest> RequestJournal::take()
{
    std::deque<SentRequest> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        taken.swap(m_requests);
    }
    QList<SentRequest> out;
    for (SentRequest& request : taken)
        out.append(std::move(request));
    return out;
}

void RequestJournal::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

int RequestJournal::count(const QString& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const SentRequest& request : m_requests)
        n += matches(request, name) ? 1 : 0;
    return n;
}

std::optional<SentRequest> RequestJournal::waitFor(const QString& name, int timeoutMs) const
{
    std::optional<SentRequest> found;
    const auto lookup = [&] {
        for (const SentRequest& request : m_requests) {
            if (matches(request, name)) {
                found = request;
                return true;
            }
        }
        return false;
    };
    std::unique_lock<std::mutex> lock(m_mutex);
    m_recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), lookup);
    return found;
}

void RequestJournal::setCapacity(int capacity)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_capacity = capacity < 1 ? 1 : capacity;
    while (int(m_requests.size()) > m_capacity)
        m_requests.pop_front();
}

} // namespace zol::serverproxy
