#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>

#include "SQLite/Database.h"
#include "zolsqlciphercppengine_export.h"

struct sqlite3_stmt;

namespace ZolSQLite {

// One statement on a connection, with named parameters (":uid") and the current
// row. Every operation on an empty or failed connection fails with lastError()
// set; none throws. A statement compiled before on the same connection with the
// same text is reused, reset and without bindings; it goes back to the
// connection when the query prepares another one or is destroyed.
class ZOLSQLCIPHERCPPENGINE_EXPORT ZolSqlQuery
{
public:
    explicit ZolSqlQuery(std::shared_ptr<SQLite::Database> database);
    ~ZolSqlQuery();

    ZolSqlQuery(const ZolSqlQuery&) = delete;
    ZolSqlQuery& operator=(const ZolSqlQuery&) = delete;

    // Compiles one statement; text after it (other than blanks and ";") is refused.
    bool prepare(const QString& sql);

    // Binds by name, ending the rows of an earlier exec(); a name the statement
    // lacks sets lastError() and is ignored. Parameters never bound are NULL.
    void bindValue(const QString& name, const QString& value);
    void bindValue(const QString& name, const char* value);
    void bindValue(const QString& name, const QUrl& value);        // its text
    void bindValue(const QString& name, const QByteArray& value);  // a BLOB
    void bindValue(const QString& name, int value);
    void bindValue(const QString& name, unsigned int value);
    void bindValue(const QString& name, qint64 value);
    void bindValue(const QString& name, quint64 value);  // the 64 bits as a signed integer
    void bindValue(const QString& name, long value);
    void bindValue(const QString& name, unsigned long value);  // as quint64
    void bindValue(const QString& name, double value);
    void bindNull(const QString& name);

    // Runs the prepared statement (again, with the same bindings) and stands on
    // its first row when there is one.
    bool exec();
    // prepare(sql), then exec().
    bool exec(const QString& sql);
    // Steps to the following row; false at the end or on failure.
    bool next();

    bool hasRow() const { return m_hasRow; }

    // Columns of the current row: INTEGER as qlonglong, REAL as double, TEXT as
    // QString, BLOB as QByteArray, NULL (or no row, or no such column) as an
    // invalid QVariant. A quint64 reads back through toULongLong().
    QVariant value(int index) const;
    QVariant value(const QString& column) const;

    // Column names of the prepared statement; known before any row.
    bool hasColumn(const QString& column) const;
    int columnCount() const;
    QString columnName(int index) const;

    int numRowsAffected() const;
    qint64 lastInsertId() const;

    // The latest failure (empty when the latest operation succeeded); never the key.
    QString lastError() const { return m_lastError; }

private:
    // Gives the statement back to the connection's cache, or finalizes it.
    void finalize();
    int parameterIndex(const QString& name);
    bool step();
    void fail(const QString& what);

    std::shared_ptr<SQLite::Database> m_database;
    sqlite3_stmt* m_statement = nullptr;
    QString m_sql;  // the text m_statement was kept under; empty when it is not kept
    bool m_hasRow = false;
    bool m_keyStatement = false;
    QString m_lastError;
};

} // namespace ZolSQLite
