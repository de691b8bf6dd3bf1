#pragma once

#include <string>

struct sqlite3;

namespace SQLite {
namespace detail {

// True for a statement that carries a key (PRAGMA key/rekey/hexkey/hexrekey, ATTACH):
// the engine's message for it may quote part of the statement, so it is not shown.
bool isKeyStatement(const char* sql);

// False for statements that leave the schema as it is (rows, transactions);
// true for anything else (CREATE, DROP, ALTER, PRAGMA, ATTACH, ...).
bool mayChangeSchema(const char* sql);

// The engine's message for rc on db, or a key-free stand-in for a key statement.
std::string errorText(sqlite3* db, int rc, bool keyStatement);

} // namespace detail
} // namespace SQLite
