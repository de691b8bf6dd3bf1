#pragma once

// Shared by the engine's source files: the log source name and the report
// of a failed reply.

#include <QMessageLogger>
#include <QString>

#include <memory>

namespace ZolEngine::detail {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/CoreEngineImpl";

template <class Message>
void logResponseFault(const std::shared_ptr<Message>& message, const char* function, int line)
{
    if (message && message->GetResponseCode() != 0)
        QMessageLogger(kLogFile, line, function).warning().noquote()
            << QStringLiteral("response fault: %1").arg(message->GetResponseCode());
}

} // namespace ZolEngine::detail

#define ZOL_LOG_RESPONSE_FAULT(message) ::ZolEngine::detail::logResponseFault(message, Q_FUNC_INFO, __LINE__)
