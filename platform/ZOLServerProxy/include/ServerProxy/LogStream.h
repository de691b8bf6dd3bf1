#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

#include "zolserverproxy_export.h"

// One finished log line: where it was written and its items in order.
struct ZOLSERVERPROXY_EXPORT LogRecord {
    int level = 0;
    QString file;
    int line = 0;
    QString function;
    QStringList items;

    // The line as written to Qt's logger: the items joined by single spaces.
    QString message() const { return items.join(QLatin1Char(' ')); }
};

// Builds one log line and writes it when destroyed, to Qt's message logger
// and to every LogSink handler. appendSeparator() starts a new item; text
// streamed after it goes into that item.
// Levels: 0 error (critical), 1 warning, 2 info, 3 and above debug.
class ZOLSERVERPROXY_EXPORT LogStream {
public:
    enum Level { Error = 0, Warning = 1, Info = 2, Debug = 3 };

    LogStream(int level, const char* file, int line, const char* function);
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    LogStream& appendSeparator();

    LogStream& operator<<(const char* text);
    LogStream& operator<<(const std::string& text);
    LogStream& operator<<(const QString& text);
    LogStream& operator<<(const QByteArray& text);
    LogStream& operator<<(char c);
    LogStream& operator<<(bool value);
    LogStream& operator<<(int value);
    LogStream& operator<<(unsigned int value);
    LogStream& operator<<(long value);
    LogStream& operator<<(unsigned long value);
    LogStream& operator<<(long long value);
    LogStream& operator<<(unsigned long long value);
    LogStream& operator<<(double value);

private:
    QString& current();

    LogRecord m_record;
    bool m_newItem = true;
};
