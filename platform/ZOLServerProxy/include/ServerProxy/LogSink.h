#pragma once

#include <functional>

#include "ServerProxy/LogStream.h"
#include "zolserverproxy_export.h"

// Process-wide receivers of finished log lines (tests, diagnostics).
// Handlers run on the thread that wrote the line, outside any lock of the sink.
class ZOLSERVERPROXY_EXPORT LogSink {
public:
    using Handler = std::function<void(const LogRecord&)>;

    // Returns an id for remove(). An empty handler is refused (returns 0).
    static int add(Handler handler);
    static void remove(int id);
    static void publish(const LogRecord& record);

    // Touches the sink's storage so that it outlives a caller's static.
    static void ensureCreated();
};
