#pragma once

#include <QList>

#include <memory>

#include "ServerProxy/LogStream.h"
#include "zolserverproxy_export.h"

// Keeps every log line written in the process, from any thread, while it lives.
class ZOLSERVERPROXY_EXPORT LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<LogRecord> records() const;
    // Lines whose items contain `item` exactly.
    QList<LogRecord> withItem(const QString& item) const;
    void clear();

private:
    struct Store;
    std::shared_ptr<Store> m_store;
    int m_id = 0;
};
