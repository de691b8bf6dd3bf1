#include "ErrorText.h"

#include <sqlcipher/sqlite3.h>

#include <cctype>
#include <cstring>

namespace SQLite {
namespace detail {

namespace {

const char* skipBlanks(const char* p)
{
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// Consumes word (case-insensitive) when it stands at p as a whole word.
bool takeWord(const char*& p, const char* word)
{
    const size_t n = std::strlen(word);
    if (sqlite3_strnicmp(p, word, static_cast<int>(n)) != 0)
        return false;
    // Without this test "key" would also match the start of a longer name such as "key_x".
    const unsigned char after = static_cast<unsigned char>(p[n]);
    if (std::isalnum(after) || after == '_')
        return false;
    p += n;
    return true;
}

} // namespace

bool isKeyStatement(const char* sql)
{
    if (!sql)
        return false;
    const char* p = skipBlanks(sql);
    if (takeWord(p, "attach"))
        return true;
    if (!takeWord(p, "pragma"))
        return false;
    p = skipBlanks(p);
    // An optional schema name: "main.key".
    const char* name = p;
    while (*p && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '"' || *p == '`' || *p == '['
                  || *p == ']'))
        ++p;
    // For "main.key" p moves past the dot to "key"; for "key = 1" there is no dot, so p returns to
    // the start of the name.
    const char* dot = skipBlanks(p);
    if (*dot == '.')
        p = skipBlanks(dot + 1);
    else
        p = name;
    return takeWord(p, "key") || takeWord(p, "rekey") || takeWord(p, "hexkey") || takeWord(p, "hexrekey");
}

bool mayChangeSchema(const char* sql)
{
    if (!sql)
        return false;
    const char* p = skipBlanks(sql);
    for (const char* word : {"insert", "update", "delete", "replace", "select", "with", "begin", "commit", "end",
                             "rollback", "savepoint", "release"}) {
        const char* q = p;
        if (takeWord(q, word))
            return false;
    }
    return true;
}

std::string errorText(sqlite3* db, int rc, bool keyStatement)
{
    // sqlite3_errstr() depends on the code alone, so it cannot quote the SQL.
    if (keyStatement)
        return std::string("key statement failed: ") + sqlite3_errstr(rc);
    if (db)
        return sqlite3_errmsg(db);
    return sqlite3_errstr(rc);
}

} // namespace detail
} // namespace SQLite
