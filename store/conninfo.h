// The PostgreSQL connection string of the central store (--db, VELMIR_DB, the window's
// setting): checked before it is used, and shown only without its secrets.
#pragma once

#include <string>
#include <string_view>

namespace velmir::store {

// "" when libpq can read conninfo (keyword=value pairs or a postgresql:// URI); otherwise
// what is wrong with it, without repeating any of its values.
std::string CheckConnInfo(std::string_view conninfo);

// CheckConnInfo() for a string given on a command line, which every user of the machine can
// read in the process list for as long as the program runs: a password in it is refused too,
// with where to keep it instead (~/.pgpass, the file PGPASSFILE names, or the whole string in
// VELMIR_DB: a process's environment is its user's own).
std::string CheckCommandLineConnInfo(std::string_view conninfo);

// Whether conninfo carries a password (a settings file must not keep one in the clear).
bool ConnInfoHasPassword(std::string_view conninfo);

// What the database is, for messages and events: "user@host:port/dbname" from the fields
// that are set, never the password (nor any other field). "(invalid connection string)"
// when libpq cannot read it.
std::string ShownDatabase(std::string_view conninfo);

}  // namespace velmir::store
