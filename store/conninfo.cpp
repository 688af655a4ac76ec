/*
 * Each function hands the connection string to libpq's own parser and works on the option list
 * that comes back, so nothing is split by hand and no connection is made. Parse returns that list
 * with its deleter, so it is freed on every path. A string libpq cannot read gives a null list,
 * which is tested before any entry is looked at.
 */
#include "store/conninfo.h"

#include <libpq-fe.h>

#include <memory>

namespace velmir::store {
namespace {

using Options = std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)>;

Options Parse(std::string_view conninfo, std::string* error) {
  char* message = nullptr;
  // libpq needs a NUL-terminated string, which a string_view does not promise, hence the copy.
  const std::string text(conninfo);
  Options options(PQconninfoParse(text.c_str(), &message), PQconninfoFree);
  if (!options && error != nullptr) {
    // libpq's message may quote the string, password included: only its gist is kept.
    *error = "the connection string cannot be read (keyword=value pairs or a postgresql:// URI)";
  }
  if (message != nullptr) PQfreemem(message);
  return options;
}

}  // namespace

std::string CheckConnInfo(std::string_view conninfo) {
  std::string error;
  if (!Parse(conninfo, &error)) return error;
  return {};
}

std::string CheckCommandLineConnInfo(std::string_view conninfo) {
  if (std::string error = CheckConnInfo(conninfo); !error.empty()) return error;
  if (!ConnInfoHasPassword(conninfo)) return {};
  return "the connection string carries a password, which every user of this machine can read "
         "in the process list: keep it in ~/.pgpass (or the file PGPASSFILE names), or give the "
         "string in VELMIR_DB";
}

bool ConnInfoHasPassword(std::string_view conninfo) {
  const Options options = Parse(conninfo, nullptr);
  if (!options) return false;
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    // An option that was not given has a null val, and an empty one counts as no password:
    // "password=" alone gives false.
    if (std::string_view(o->keyword) == "password" && o->val != nullptr && *o->val != '\0') {
      return true;
    }
  }
  return false;
}

std::string ShownDatabase(std::string_view conninfo) {
  const Options options = Parse(conninfo, nullptr);
  if (!options) return "(invalid connection string)";
  std::string host, port, dbname, user;
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    const std::string_view key = o->keyword;
    // host wins over hostaddr in either order: host overwrites, hostaddr only fills an empty slot.
    // "user=op host=db1 port=5433" is shown as op@db1:5433/(default).
    if (key == "host" || (key == "hostaddr" && host.empty())) host = o->val;
    if (key == "port") port = o->val;
    if (key == "dbname") dbname = o->val;
    if (key == "user") user = o->val;
  }
  std::string shown;
  if (!user.empty()) shown += user + "@";
  shown += host.empty() ? "localhost" : host;
  if (!port.empty()) shown += ":" + port;
  shown += "/" + (dbname.empty() ? std::string("(default)") : dbname);
  return shown;
}

}  // namespace velmir::store
