#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "zolserverproxy_export.h"

namespace zol::serverproxy {

// One request as it left the process.
struct SentRequest {
    QString name;
    unsigned int messageId = 0;
    unsigned int sequence = 0;
    QVariantMap fields;
    QByteArray bytes;
    // Identity of the sending thread, for comparison only: it may be gone.
    QThread* thread = nullptr;
    QString threadName;
    qint64 sentAtMs = 0;
};

// The requests sent so far, newest last; the oldest are dropped beyond the
// capacity so that a long session does not grow without bound. Thread-safe.
class ZOLSERVERPROXY_EXPORT RequestJournal {
public:
    static constexpr int kDefaultCapacity = 10000;

    void record(SentRequest request);

    QList<SentRequest> requests() const;
    // Requests named `name`, in the order sent.
    QList<SentRequest> requests(const QString& name) const;
    // All requests, leaving the journal empty.
    QList<SentRequest> take();
    void clear();
    // Requests named `name`, or all of them for an empty name.
    int count(const QString& name = QString()) const;
    // The first request named `name` (any request for an empty name), waiting
    // up to timeoutMs for one to be recorded.
    std::optional<SentRequest> waitFor(const QString& name, int timeoutMs) const;

    void setCapacity(int capacity);

private:
    mutable std::mutex m_mutex; // guards m_requests and m_capacity
    mutable std::condition_variable m_recorded;
    std::deque<SentRequest> m_requests;
    int m_capacity = kDefaultCapacity;
};

} // namespace zol::serverproxy
