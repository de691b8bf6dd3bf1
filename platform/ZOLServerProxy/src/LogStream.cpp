#include "ServerProxy/LogStream.h"

#include <QLoggingCategory>
#include <QMessageLogger>

#include "ServerProxy/LogSink.h"

namespace {
const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// Never destroyed: lines written while statics are torn down still find it.
const QLoggingCategory& category()
{
    static const QLoggingCategory* const instance = new QLoggingCategory("zol.serverproxy");
    return *instance;
}
} // namespace

LogStream::LogStream(int level, const char* file, int line, const char* function)
{
    m_record.level = level;
    m_record.file = QString::fromUtf8(orEmpty(file));
    m_record.line = line;
    m_record.function = QString::fromUtf8(orEmpty(function));
}

LogStream::~LogStream()
{
    const QByteArray file = m_record.file.toUtf8();
    const QByteArray function = m_record.function.toUtf8();
    const QByteArray text = m_record.message().toUtf8();
    QMessageLogger logger(file.constData(), m_record.line, function.constData());
    switch (m_record.level) {
    case Error:
        logger.critical(category(), "%s", text.constData());
        break;
    case Warning:
        logger.warning(category(), "%s", text.constData());
        break;
    case Info:
        logger.info(category(), "%s", text.constData());
        break;
    default:
        if (m_record.level < Error)
            logger.critical(category(), "%s", text.constData());
        else
            logger.debug(category(), "%s", text.constData());
        break;
    }
    try {
        LogSink::publish(m_record);
    } catch (...) {
        // A failing sink must not take the process down from a destructor.
    }
}

LogStream& LogStream::appendSeparator()
{
    m_newItem = true;
    return *this;
}

QString& LogStream::current()
{
    if (m_newItem || m_record.items.isEmpty()) {
        m_record.items.append(QString());
        m_newItem = false;
    }
    return m_record.items.last();
}

LogStream& LogStream::operator<<(const char* text)
{
    current() += QString::fromUtf8(orEmpty(text));
    return *this;
}

LogStream& LogStream::operator<<(const std::string& text)
{
    current() += QString::fromStdString(text);
    return *this;
}

LogStream& LogStream::operator<<(const QString& text)
{
    current() += text;
    return *this;
}

LogStream& LogStream::operator<<(const QByteArray& text)
{
    current() += QString::fromUtf8(text);
    return *this;
}

LogStream& LogStream::operator<<(char c)
{
    current() += QLatin1Char(c);
    return *this;
}

LogStream& LogStream::operator<<(bool value)
{
    current() += value ? QStringLiteral("true") : QStringLiteral("false");
    return *this;
}

LogStream& LogStream::operator<<(int value)
{
    current() += QString::number(value);
    return *this;
}

LogStream& LogStream::operator<<(unsigned int value)
{
    current() += QString::number(value);
    return *this;
}

LogStream& LogStream::operator<<(long value)
{
    current() += QString::number(value);
    return *this;
}

LogStream& LogStream::operator<<(unsigned long value)
{
    current() += QString::number(value);
    return *this;
}

LogStream& LogStream::operator<<(long long value)
{
    current() += QString::number(value);
    return *this;
}

LogStream& LogStream::operator<<(unsigned long long value)
{
    current() += QString::number(value);
    return *this;
}

LogStream& LogStream::operator<<(double value)
{
    current() += QString::number(value, 'g', 15);
    return *this;
}
