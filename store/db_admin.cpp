/*
 * One helper checks the string, opens a connection, runs a piece of schema work on it and closes
 * it again; the two entry points differ only in the work they pass. Failures after the check carry
 * the database's shown name, so the work itself need not know it.
 */
#include "store/db_admin.h"

#include <libpq-fe.h>

#include <functional>
#include <memory>

#include "store/conninfo.h"
#include "store/db_schema.h"
#include "store/pg_session.h"

namespace velmir::store {
namespace {

std::string WithConnection(std::string_view conninfo,
                           const std::function<std::string(PgSession&)>& work) {
  const std::string shown = ShownDatabase(conninfo);
  if (std::string error = CheckConnInfo(conninfo); !error.empty()) return error;
  const std::string text(conninfo);
  const char* keywords[] = {"connect_timeout", "application_name", "client_encoding", "dbname",
                            nullptr};
  // The final argument 1 makes libpq expand dbname as a whole connection string, and later entries
  // win: connect_timeout=30 in the string replaces the 10 here because dbname comes last.
  const char* values[] = {"10", "velmir-db", "UTF8", text.c_str(), nullptr};
  const std::unique_ptr<PGconn, void (*)(PGconn*)> connection(
      PQconnectdbParams(keywords, values, 1), PQfinish);
  PgSession session(connection.get(), -1);
  if (PQstatus(connection.get()) != CONNECTION_OK) return session.Reason(shown);
  std::string error = work(session);
  return error.empty() ? error : shown + ": " + error;
}

}  // namespace

std::string InitDatabaseAt(std::string_view conninfo) {
  return WithConnection(conninfo, [](PgSession& session) { return InitDatabase(session); });
}

std::string AddStationAt(std::string_view conninfo, const std::string& station,
                         const std::string& login, std::string& notice) {
  return WithConnection(
      conninfo, [&](PgSession& session) { return AddStation(session, station, login, notice); });
}

}  // namespace velmir::store
