#pragma once

// Shared by the engine's source files: the log source name, the report of a
// failed reply and two readings of JSON (appendices, unsigned numbers).

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMessageLogger>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

#include "EngineLog.h"

namespace ZolEngine::detail {

constexpr char kLogFile[] = "plugins/agency/CoreEngine/CoreEngineImpl";

template <class Message>
void logResponseFault(const std::shared_ptr<Message>& message, const char* function, int line,
                      const char* compiledFile = kLogFile)
{
    if (message && message->GetResponseCode() != 0)
        QMessageLogger(kLogFile, line, function).warning(ZolEngine::log::categoryOf(kLogFile, compiledFile)).noquote()
            << QStringLiteral("response fault: %1").arg(message->GetResponseCode());
}

// The appendix as a JSON object; false when it does not parse or is no object.
inline bool appendixObject(const QByteArray& appendix, QJsonObject& object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(appendix, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    object = document.object();
    return true;
}

// A number or numeric text as an unsigned 64-bit value; 0 when it does not
// convert (negative, out of range, other text or type).
inline quint64 jsonUnsigned(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        return number >= 0 && number < 18446744073709551616.0 ? quint64(number) : 0;
    }
    if (value.isString()) {
        bool ok = false;
        const quint64 number = value.toString().trimmed().toULongLong(&ok);
        return ok ? number : 0;
    }
    return 0;
}

// For an init slot that runs once, on its object's own thread, however often
// and wherever it is called: true when the caller is that first run. Called
// elsewhere, it queues the slot `method` there.
inline bool firstRunOnOwnThread(QObject* object, const char* method, bool& done)
{
    if (QThread::currentThread() != object->thread()) {
        QMetaObject::invokeMethod(object, method, Qt::QueuedConnection);
        return false;
    }
    if (done)
        return false;
    done = true;
    return true;
}

} // namespace ZolEngine::detail

#define ZOL_LOG_RESPONSE_FAULT(message) ::ZolEngine::detail::logResponseFault(message, Q_FUNC_INFO, __LINE__, __FILE__)
