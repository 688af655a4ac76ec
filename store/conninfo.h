// The PostgreSQL connection string of the central store (--db, VELMIR_DB, the window's
// setting): checked before it is used, and shown only without its secrets.
#pragma once

#include <string>
#include <string_view>

namespace velmir::store {

// "" when libpq can read conninfo (keyword=value pairs or a postgresql:// URI); otherwise
// what is wrong with it, without repeating any of its values.
std::string CheckConnInfo(std::string_view conninfo);

// Whether conninfo carries a password (a settings file must not keep one in the clear).
bool ConnInfoHasPassword(std::string_view conninfo);

// What the database is, for messages and events: "user@host:port/dbname" from the fields
// that are set, never the password (nor any other field). "(invalid connection string)"
// when libpq cannot read it.
std::string ShownDatabase(std::string_view conninfo);

}  // namespace velmir::store
