#include "store/db_schema.h"

#include <memory>

namespace velmir::store {
namespace {

using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;

Result Exec(PGconn* connection, const std::string& sql) {
  return Result(PQexec(connection, sql.c_str()), PQclear);
}

bool Ok(const Result& result) {
  const ExecStatusType status = PQresultStatus(result.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string Failure(PGconn* connection, const char* what) {
  std::string text = std::string(what) + ": " + PQerrorMessage(connection);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Any fixed number: stations that meet an empty database take turns to create the tables.
constexpr const char* kLock = "SELECT pg_advisory_xact_lock(7205311)";

std::string CreateTables() {
  std::string columns;
  for (std::string_view column : record::kColumnNames) {
    columns += "  \"" + StoreColumnOf(column) + "\" text,\n";
  }
  return "CREATE TABLE velmir_schema (version integer NOT NULL);\n"
         "INSERT INTO velmir_schema (version) VALUES (" +
         std::to_string(kSchemaVersion) +
         ");\n"
         "CREATE TABLE record_file (\n"
         "  station text NOT NULL,\n"
         "  file text NOT NULL,\n"
         "  header text NOT NULL,\n"
         "  PRIMARY KEY (station, file)\n"
         ");\n"
         "CREATE TABLE production_record (\n"
         "  station text NOT NULL,\n"
         "  file text NOT NULL,\n"
         "  line integer NOT NULL,\n" +
         columns +
         "  record text NOT NULL,\n"
         "  received_at timestamptz NOT NULL DEFAULT now(),\n"
         "  PRIMARY KEY (station, file, line)\n"
         ");\n";
}

}  // namespace

bool PermanentFailure(const PGresult* result) {
  const char* state = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (state == nullptr) return false;
  const std::string_view code(state);
  return code.starts_with("42") || code.starts_with("28");
}

std::string StoreColumnOf(std::string_view recordColumn) {
  return recordColumn == "station" ? "line_station" : std::string(recordColumn);
}

SchemaResult EnsureSchema(PGconn* connection) {
  SchemaResult result;
  if (!Ok(Exec(connection, "BEGIN")) || !Ok(Exec(connection, kLock))) {
    result.text = Failure(connection, "cannot open the database's tables");
    Exec(connection, "ROLLBACK");
    return result;
  }
  // Which of the names exist, in the schema that unqualified names reach.
  const Result found = Exec(connection,
                            "SELECT to_regclass('velmir_schema') IS NOT NULL, "
                            "to_regclass('record_file') IS NOT NULL, "
                            "to_regclass('production_record') IS NOT NULL");
  if (!Ok(found) || PQntuples(found.get()) != 1) {
    result.text = Failure(connection, "cannot look at the database's tables");
    Exec(connection, "ROLLBACK");
    return result;
  }
  const bool versionTable = std::string_view(PQgetvalue(found.get(), 0, 0)) == "t";
  const bool fileTable = std::string_view(PQgetvalue(found.get(), 0, 1)) == "t";
  const bool recordTable = std::string_view(PQgetvalue(found.get(), 0, 2)) == "t";
  if (!versionTable) {
    if (fileTable || recordTable) {
      result.outcome = SchemaOutcome::kRefused;
      result.text =
          "the database has tables named record_file or production_record without a schema "
          "version: they are not this program's, nothing is written";
      Exec(connection, "ROLLBACK");
      return result;
    }
    const Result created = Exec(connection, CreateTables());
    if (!Ok(created) || !Ok(Exec(connection, "COMMIT"))) {
      result.text = Failure(connection, "cannot create the tables");
      result.permanent = PermanentFailure(created.get());
      Exec(connection, "ROLLBACK");
      return result;
    }
    result.outcome = SchemaOutcome::kReady;
    return result;
  }
  const Result version = Exec(connection, "SELECT version FROM velmir_schema");
  if (!Ok(version)) {
    // The reason is taken before the transaction ends, which would clear it.
    result.text = Failure(connection, "cannot read the schema version");
    result.permanent = PermanentFailure(version.get());
    if (result.permanent) {
      result.text += " (the login needs SELECT on velmir_schema)";
    }
    Exec(connection, "ROLLBACK");
    return result;
  }
  Exec(connection, "COMMIT");
  if (PQntuples(version.get()) != 1 ||
      std::string_view(PQgetvalue(version.get(), 0, 0)) != std::to_string(kSchemaVersion)) {
    result.outcome = SchemaOutcome::kRefused;
    const std::string found = PQntuples(version.get()) == 1
                                  ? std::string(PQgetvalue(version.get(), 0, 0))
                                  : std::to_string(PQntuples(version.get())) + " rows";
    result.text = "the database's schema version " + found +
                  " is not known to this program (it knows version " +
                  std::to_string(kSchemaVersion) + "): nothing is written";
    return result;
  }
  result.outcome = SchemaOutcome::kReady;
  return result;
}

}  // namespace velmir::store
