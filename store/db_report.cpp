/*
 * Reads the store over one connection: the schema version first, then the list of files, then one
 * query per file for its lines. Each file is put together again as CSV text from its stored header
 * and lines and handed to the record parser along with the caller's set. A failure part of the way
 * through returns at once, after the earlier files have already been parsed.
 */
#include "store/db_report.h"

#include <libpq-fe.h>

#include <memory>

#include "store/conninfo.h"
#include "store/db_schema.h"

namespace velmir::store {
namespace {

using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;
using Connection = std::unique_ptr<PGconn, void (*)(PGconn*)>;

std::string Reason(PGconn* connection) {
  // libpq ends its messages with a newline, which would split the sentence this text is put into.
  std::string text = PQerrorMessage(connection);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string ReadStoredRecords(std::string_view conninfo, record::RecordSet& set) {
  const std::string shown = ShownDatabase(conninfo);
  if (std::string error = CheckConnInfo(conninfo); !error.empty()) return error;
  const std::string text(conninfo);
  const char* keywords[] = {"connect_timeout", "application_name", "client_encoding", "dbname",
                            nullptr};
  const char* values[] = {"10", "velmir-report", "UTF8", text.c_str(), nullptr};
  const Connection connection(PQconnectdbParams(keywords, values, 1), PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK) return shown + ": " + Reason(connection.get());
  PGconn* c = connection.get();

  const Result version(PQexec(c, "SELECT version FROM velmir_schema"), PQclear);
  if (PQresultStatus(version.get()) != PGRES_TUPLES_OK) {
    return shown + ": no production record in this database (" + Reason(c) + ")";
  }
  // Exactly one row is expected, compared as text. Version 2 is refused here as well, because
  // reading does not upgrade.
  if (PQntuples(version.get()) != 1 ||
      std::string_view(PQgetvalue(version.get(), 0, 0)) != std::to_string(kSchemaVersion)) {
    return shown +
           ": the database's schema version is not known to this program (it knows "
           "version " +
           std::to_string(kSchemaVersion) + ")";
  }
  const Result files(
      PQexec(c, "SELECT station, file, header, file_id FROM record_file ORDER BY file, station"),
      PQclear);
  if (PQresultStatus(files.get()) != PGRES_TUPLES_OK) return shown + ": " + Reason(c);
  for (int i = 0; i < PQntuples(files.get()); ++i) {
    // The lines are selected by file_id, not by name, so two files of one name at a station stay
    // apart. The pointers belong to files, which outlives the loop.
    const char* params[] = {PQgetvalue(files.get(), i, 0), PQgetvalue(files.get(), i, 3)};
    const Result lines(PQexecParams(c,
                                    "SELECT record FROM production_record WHERE station = $1 "
                                    "AND file_id = $2 ORDER BY line",
                                    2, nullptr, params, nullptr, nullptr, 0),
                       PQclear);
    if (PQresultStatus(lines.get()) != PGRES_TUPLES_OK) return shown + ": " + Reason(c);
    std::string csv = std::string(PQgetvalue(files.get(), i, 2)) + "\r\n";
    for (int k = 0; k < PQntuples(lines.get()); ++k) {
      csv.append(PQgetvalue(lines.get(), k, 0)).append("\r\n");
    }
    record::ParseProductionRecord(csv, std::string(params[0]) + "/" + PQgetvalue(files.get(), i, 1),
                                  set);
  }
  // The loop does nothing for zero rows, so tables that exist but hold no file are reported here
  // as a failure.
  if (PQntuples(files.get()) == 0) return shown + ": no production record in this database";
  return {};
}

}  // namespace velmir::store
