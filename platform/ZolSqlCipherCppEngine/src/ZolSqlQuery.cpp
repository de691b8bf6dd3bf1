#include "ZolSQLite/ZolSqlQuery.h"

#include <sqlcipher/sqlite3.h>

#include <cstring>

#include "ErrorText.h"
#include "StatementCache.h"

namespace ZolSQLite {

namespace {

const QString kNoConnection = QStringLiteral("no database connection");
const QString kNoStatement = QStringLiteral("no statement prepared");

// Whether the engine's UTF-8 name equals name, case-insensitive; ASCII
// names compare without a conversion.
bool sameName(const char* utf8, const QString& name)
{
    if (!utf8)
        return false;
    const QChar* chars = name.constData();
    const int size = name.size();
    for (int i = 0;; ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (i == size)
            return c == 0;
        const ushort u = chars[i].unicode();
        if (c >= 0x80 || u >= 0x80)
            break;
        if (c == 0)
            return false;
        const unsigned char folded = c | 0x20;
        if (c != u && !(folded >= 'a' && folded <= 'z' && folded == (u | 0x20)))
            return false;
    }
    return QString::fromUtf8(utf8).compare(name, Qt::CaseInsensitive) == 0;
}

// The first column named `column` (case-insensitive); -1 when there is none.
int columnIndex(sqlite3_stmt* statement, const QString& column)
{
    const int count = statement ? sqlite3_column_count(statement) : 0;
    for (int i = 0; i < count; ++i) {
        if (sameName(sqlite3_column_name(statement, i), column))
            return i;
    }
    return -1;
}

// Looks name up with an ASCII copy on the stack when it fits.
int bindIndex(sqlite3_stmt* statement, const QString& name)
{
    char buffer[64];
    const int size = name.size();
    if (size < int(sizeof buffer)) {
        const QChar* chars = name.constData();
        int i = 0;
        for (; i < size && chars[i].unicode() < 0x80; ++i)
            buffer[i] = char(chars[i].unicode());
        if (i == size) {
            buffer[size] = 0;
            return sqlite3_bind_parameter_index(statement, buffer);
        }
    }
    return sqlite3_bind_parameter_index(statement, name.toUtf8().constData());
}

} // namespace

ZolSqlQuery::ZolSqlQuery(std::shared_ptr<SQLite::Database> database)
    : m_database(std::move(database))
{
}

ZolSqlQuery::~ZolSqlQuery()
{
    // Runs before m_database is released, because SQLite will not close a connection that still
    // has statements.
    finalize();
}

void ZolSqlQuery::finalize()
{
    if (m_statement && !m_sql.isNull() && m_database)
        m_database->m_statements->keep(m_sql, m_statement);
    else
        sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_sql = QString();
    m_hasRow = false;
    m_keyStatement = false;
}

void ZolSqlQuery::fail(const QString& what)
{
    // The code comes from the connection, so fail() must run before another call on it replaces
    // the error.
    sqlite3* db = m_database ? m_database->getHandle() : nullptr;
    const int rc = db ? sqlite3_extended_errcode(db) : SQLITE_MISUSE;
    m_lastError = QStringLiteral("%1: %2 (code %3)")
                      .arg(what, QString::fromStdString(SQLite::detail::errorText(db, rc, m_keyStatement)))
                      .arg(rc);
}

bool ZolSqlQuery::prepare(const QString& sql)
{
    finalize();
    m_lastError.clear();
    if (!m_database || !m_database->getHandle()) {
        m_lastError = kNoConnection;
        return false;
    }
    if ((m_statement = m_database->m_statements->take(sql))) {
        m_sql = sql;
        return true;
    }
    const QByteArray text = sql.toUtf8();
    m_keyStatement = SQLite::detail::isKeyStatement(text.constData());
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_database->getHandle(), text.constData(), text.size() + 1, &m_statement, &tail);
    if (rc != SQLITE_OK) {
        fail(QStringLiteral("prepare failed"));
        finalize();
        return false;
    }
    if (!m_statement) {
        m_lastError = QStringLiteral("prepare failed: empty statement");
        return false;
    }
    for (; tail && *tail; ++tail) {
        if (*tail != ';' && *tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n') {
            finalize();
            m_lastError = QStringLiteral("prepare failed: more than one statement");
            return false;
        }
    }
    // A key statement's text holds the key: never kept.
    if (!m_keyStatement)
        m_sql = sql.isNull() ? QString(QLatin1String("")) : sql;
    return true;
}

int ZolSqlQuery::parameterIndex(const QString& name)
{
    if (!m_statement) {
        m_lastError = m_database ? kNoStatement : kNoConnection;
        return 0;
    }
    // A statement that has run takes new values only after a reset.
    sqlite3_reset(m_statement);
    m_hasRow = false;
    const int index = bindIndex(m_statement, name);
    if (index == 0)
        m_lastError = QStringLiteral("bind failed: no parameter %1").arg(name);
    return index;
}

void ZolSqlQuery::bindValue(const QString& name, const QString& value)
{
    if (const int index = parameterIndex(name)) {
        const QByteArray utf8 = value.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, since utf8 is gone when this block
        // ends. A null QString is bound as empty text; NULL needs bindNull().
        sqlite3_bind_text(m_statement, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
}

void ZolSqlQuery::bindValue(const QString& name, const char* value)
{
    if (!value)
        bindNull(name);
    else
        bindValue(name, QString::fromUtf8(value));
}

void ZolSqlQuery::bindValue(const QString& name, const QUrl& value)
{
    bindValue(name, value.toString());
}

void ZolSqlQuery::bindValue(const QString& name, const QByteArray& value)
{
    // A zero-length pointer would bind NULL; an empty array is an empty BLOB.
    static const char empty = 0;
    if (const int index = parameterIndex(name))
        sqlite3_bind_blob(m_statement, index, value.isEmpty() ? &empty : value.constData(), value.size(),
                          SQLITE_TRANSIENT);
}

void ZolSqlQuery::bindValue(const QString& name, int value)
{
    bindValue(name, qint64(value));
}

void ZolSqlQuery::bindValue(const QString& name, unsigned int value)
{
    // Every unsigned int fits in a qint64, so 4294967295 stays positive.
    bindValue(name, qint64(value));
}

void ZolSqlQuery::bindValue(const QString& name, qint64 value)
{
    if (const int index = parameterIndex(name))
        sqlite3_bind_int64(m_statement, index, value);
}

void ZolSqlQuery::bindValue(const QString& name, quint64 value)
{
    // Bit for bit, so that values above the signed range keep their INTEGER key.
    qint64 bits;
    // 18446744073709551615 is stored as -1, so SQL comparisons and sorting see it below 0.
    std::memcpy(&bits, &value, sizeof bits);
    bindValue(name, bits);
}

void ZolSqlQuery::bindValue(const QString& name, long value)
{
    bindValue(name, qint64(value));
}

void ZolSqlQuery::bindValue(const QString& name, unsigned long value)
{
    // unsigned long is 32 or 64 bits wide depending on the platform; quint64 holds both.
    bindValue(name, quint64(value));
}

void ZolSqlQuery::bindValue(const QString& name, double value)
{
    if (const int index = parameterIndex(name))
        sqlite3_bind_double(m_statement, index, value);
}

void ZolSqlQuery::bindNull(const QString& name)
{
    if (const int index = parameterIndex(name))
        sqlite3_bind_null(m_statement, index);
}

bool ZolSqlQuery::step()
{
    const int rc = sqlite3_step(m_statement);
    // Reaching the end is a success without a row, so callers needing a row must check m_hasRow as
    // well.
    m_hasRow = rc == SQLITE_ROW;
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return true;
    fail(QStringLiteral("exec failed"));
    // Leaves no read or write transaction open behind a failure.
    sqlite3_reset(m_statement);
    return false;
}

bool ZolSqlQuery::exec()
{
    m_hasRow = false;
    if (!m_statement) {
        if (m_lastError.isEmpty() || !m_database)
            m_lastError = m_database ? kNoStatement : kNoConnection;
        return false;
    }
    m_lastError.clear();
    sqlite3_reset(m_statement);
    const bool ok = step();
    // Kept statements compiled against the old schema would show its columns
    // until their next step.
    if (!sqlite3_stmt_readonly(m_statement) && SQLite::detail::mayChangeSchema(sqlite3_sql(m_statement)))
        m_database->m_statements->clear();
    return ok;
}

bool ZolSqlQuery::exec(const QString& sql)
{
    // Preparing discards earlier bindings, so any parameters in sql run as NULL here.
    return prepare(sql) && exec();
}

bool ZolSqlQuery::next()
{
    // Stepping a finished statement again would make SQLite restart it from the first row, so the
    // end has to be remembered here.
    if (!m_statement || !m_hasRow) {
        m_hasRow = false;
        return false;
    }
    return step() && m_hasRow;
}

QVariant ZolSqlQuery::value(int index) const
{
    // m_hasRow is true only while a statement exists, so this test also guards the column calls.
    if (!m_hasRow || index < 0 || index >= sqlite3_column_count(m_statement))
        return QVariant();
    switch (sqlite3_column_type(m_statement, index)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_statement, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, index));
    case SQLITE_TEXT: {
        // The text is fetched before its length, so that sqlite3_column_bytes() counts the UTF-8
        // form. Passing the length keeps any zero bytes inside the text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(m_statement, index)));
    }
    case SQLITE_BLOB: {
        // An empty BLOB comes back as a null pointer with length 0, which still gives a valid
        // QVariant holding an empty array, unlike NULL.
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, index));
        return QVariant(QByteArray(data, sqlite3_column_bytes(m_statement, index)));
    }
    default:
        return QVariant();
    }
}

QVariant ZolSqlQuery::value(const QString& column) const
{
    const int index = columnIndex(m_statement, column);
    return index < 0 ? QVariant() : value(index);
}

bool ZolSqlQuery::hasColumn(const QString& column) const
{
    return columnIndex(m_statement, column) >= 0;
}

int ZolSqlQuery::columnCount() const
{
    return m_statement ? sqlite3_column_count(m_statement) : 0;
}

QString ZolSqlQuery::columnName(int index) const
{
    // columnCount() is 0 without a statement, so every index is turned away then.
    if (index < 0 || index >= columnCount())
        return QString();
    return QString::fromUtf8(sqlite3_column_name(m_statement, index));
}

int ZolSqlQuery::numRowsAffected() const
{
    // SQLite counts per connection: this is the latest INSERT, UPDATE or DELETE finished there,
    // possibly by another query.
    return m_database && m_database->getHandle() ? sqlite3_changes(m_database->getHandle()) : 0;
}

qint64 ZolSqlQuery::lastInsertId() const
{
    // Also kept per connection, so read it before another insert runs there.
    return m_database && m_database->getHandle() ? sqlite3_last_insert_rowid(m_database->getHandle()) : 0;
}

} // namespace ZolSQLite
