/*
 * Creates, checks and upgrades the store's tables, and sets which login may write which station's
 * rows. EnsureSchema does its work in one transaction under an advisory lock and reports through
 * SchemaResult; its guarded flag is what CheckStation takes to decide whether a mapping is needed
 * at all. InitDatabase runs EnsureSchema and then applies the rights in a second transaction, and
 * AddStation relies on the role and table those two steps leave behind. Error texts are read from
 * the session before a ROLLBACK, which would replace them.
 */
#include "store/db_schema.h"

#include "store/error.h"

namespace velmir::store {
namespace {

// Any fixed number: stations that meet an empty database take turns to create the tables.
constexpr const char* kLock = "SELECT pg_advisory_xact_lock(7205311)";

// Builds one script for all the tables, with a text column for each record column. The version row
// is part of it, so within EnsureSchema's transaction the tables and their version appear together
// or not at all.
std::string CreateTables() {
  std::string columns;
  for (std::string_view column : record::kColumnNames) {
    // The record's own "station" becomes "line_station" here; under its own name it would clash
    // with the key column station and the CREATE TABLE would fail.
    columns += "  \"" + StoreColumnOf(column) + "\" text,\n";
  }
  return "CREATE TABLE velmir_schema (version integer NOT NULL);\n"
         "INSERT INTO velmir_schema (version) VALUES (" +
         std::to_string(kSchemaVersion) +
         ");\n"
         "CREATE TABLE velmir_station_login (\n"
         "  station text PRIMARY KEY,\n"
         "  login name NOT NULL\n"
         ");\n"
         "CREATE TABLE record_file (\n"
         "  station text NOT NULL,\n"
         "  file_id text NOT NULL,\n"
         "  file text NOT NULL,\n"
         "  header text NOT NULL,\n"
         "  PRIMARY KEY (station, file_id)\n"
         ");\n"
         "CREATE TABLE production_record (\n"
         "  station text NOT NULL,\n"
         "  file text NOT NULL,\n"
         "  file_id text NOT NULL,\n"
         "  line integer NOT NULL,\n" +
         columns +
         "  record text NOT NULL,\n"
         "  line_sha256 text NOT NULL,\n"
         "  received_at timestamptz NOT NULL DEFAULT now(),\n"
         "  PRIMARY KEY (station, file_id, line)\n"
         ");\n";
}

// The rights of the stations' group role, set whole each time (db init run again mends them).
// A login reads and inserts only rows of the stations mapped to it; nobody but the owner may
// change or remove a row.
constexpr const char* kGuard =
    "DO $$ BEGIN\n"
    "  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'velmir_station') THEN\n"
    "    CREATE ROLE velmir_station NOLOGIN;\n"
    "  END IF;\n"
    "END $$;\n"
    "REVOKE ALL ON velmir_schema, velmir_station_login, record_file, production_record "
    "FROM PUBLIC, velmir_station;\n"
    "GRANT SELECT ON velmir_schema, velmir_station_login TO velmir_station;\n"
    "GRANT INSERT ON record_file, production_record TO velmir_station;\n"
    "GRANT SELECT (station, file_id) ON record_file TO velmir_station;\n"
    "GRANT SELECT (station, file_id, line, line_sha256) ON production_record TO velmir_station;\n"
    "ALTER TABLE velmir_station_login ENABLE ROW LEVEL SECURITY;\n"
    "ALTER TABLE record_file ENABLE ROW LEVEL SECURITY;\n"
    "ALTER TABLE production_record ENABLE ROW LEVEL SECURITY;\n"
    "DROP POLICY IF EXISTS own_login ON velmir_station_login;\n"
    "CREATE POLICY own_login ON velmir_station_login FOR SELECT TO velmir_station\n"
    "  USING (login = current_user);\n"
    "DROP POLICY IF EXISTS own_insert ON record_file;\n"
    "CREATE POLICY own_insert ON record_file FOR INSERT TO velmir_station WITH CHECK (station IN\n"
    "  (SELECT m.station FROM velmir_station_login m WHERE m.login = current_user));\n"
    "DROP POLICY IF EXISTS own_read ON record_file;\n"
    "CREATE POLICY own_read ON record_file FOR SELECT TO velmir_station USING (station IN\n"
    "  (SELECT m.station FROM velmir_station_login m WHERE m.login = current_user));\n"
    "DROP POLICY IF EXISTS own_insert ON production_record;\n"
    "CREATE POLICY own_insert ON production_record FOR INSERT TO velmir_station WITH CHECK\n"
    "  (station IN (SELECT m.station FROM velmir_station_login m WHERE m.login = current_user));\n"
    "DROP POLICY IF EXISTS own_read ON production_record;\n"
    "CREATE POLICY own_read ON production_record FOR SELECT TO velmir_station USING (station IN\n"
    "  (SELECT m.station FROM velmir_station_login m WHERE m.login = current_user));\n";

// PostgreSQL sends a boolean as "t" or "f" in text form. A failed result has no rows and an SQL
// NULL reads as an empty string, so both give false.
bool IsTrue(const PgResult& result, int column) {
  return PQntuples(result.get()) == 1 &&
         std::string_view(PQgetvalue(result.get(), 0, column)) == "t";
}

}  // namespace

// A result without an SQLSTATE, as when the connection drops, counts as temporary. 42501
// (insufficient privilege) gives true; 40001 (serialization failure) gives false.
bool PermanentFailure(const PGresult* result) {
  const char* state = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (state == nullptr) return false;
  const std::string_view code(state);
  return code.starts_with("42") || code.starts_with("28");
}

std::string StoreColumnOf(std::string_view recordColumn) {
  return recordColumn == "station" ? "line_station" : std::string(recordColumn);
}

// Built once, on the first call, and shared after that. Values bound for an insert must follow
// this order. received_at is left out because the table fills it by default.
const std::vector<std::string>& LineColumns() {
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> list{"station", "file", "file_id", "line"};
    for (std::string_view column : record::kColumnNames) list.push_back(StoreColumnOf(column));
    list.push_back("record");
    list.push_back("line_sha256");
    return list;
  }();
  return columns;
}

// result.error starts as kUnavailable and stays so on the paths through fail, so a caller can tell
// a database that could not be used just now from one that is refused. Each path out of here ends
// the transaction, which also releases the lock.
SchemaResult EnsureSchema(PgSession& session) {
  SchemaResult result;
  // Works on result by reference and also returns it. Without a failed statement passed in,
  // permanent stays false, as for BEGIN, the lock and COMMIT.
  auto fail = [&](const char* what, const PgResult* failed = nullptr) {
    // The reason is taken before the transaction ends, which would clear it.
    result.text = session.Reason(what);
    result.permanent = failed != nullptr && PermanentFailure(failed->get());
    session.Exec("ROLLBACK");
    return result;
  };
  // The lock lasts until the transaction ends. A second station starting at the same moment waits
  // here, and its look at the tables then finds those the first one committed.
  if (!PgSession::Ok(session.Exec("BEGIN")) || !PgSession::Ok(session.Exec(kLock))) {
    return fail("cannot open the database's tables");
  }
  // Which of the names exist, in the schema that unqualified names reach.
  const PgResult found = session.Exec(
      "SELECT to_regclass('velmir_schema') IS NOT NULL, "
      "to_regclass('record_file') IS NOT NULL, "
      "to_regclass('production_record') IS NOT NULL");
  if (!PgSession::Ok(found) || PQntuples(found.get()) != 1) {
    return fail("cannot look at the database's tables");
  }
  // to_regclass gives NULL for a name that does not exist, so no exception has to be handled.
  // Record tables without velmir_schema belong to something else and are left alone; with none of
  // the three present, the tables are made.
  if (!IsTrue(found, 0)) {
    if (IsTrue(found, 1) || IsTrue(found, 2)) {
      result.error = Error::kNotOurs;
      result.text = ErrorText(result.error);
      session.Exec("ROLLBACK");
      return result;
    }
    const PgResult created = session.Exec(CreateTables());
    if (!PgSession::Ok(created)) return fail("cannot create the tables", &created);
    if (!PgSession::Ok(session.Exec("COMMIT"))) return fail("cannot create the tables");
    result.error = Error::kNone;
    // guarded stays false: new tables have no row-level security until InitDatabase sets it.
    result.created = true;
    return result;
  }
  const PgResult version = session.Exec("SELECT version FROM velmir_schema");
  if (!PgSession::Ok(version)) {
    // The return value is not needed, since fail has filled result already; the hint is then added
    // to its text when the failure is permanent.
    fail("cannot read the schema version", &version);
    if (result.permanent) result.text += " (the login needs SELECT on velmir_schema)";
    return result;
  }
  if (PQntuples(version.get()) == 1 && std::string_view(PQgetvalue(version.get(), 0, 0)) == "2") {
    // Version 2 lacks only the last two record columns: added, the rows kept as they are.
    const PgResult upgraded = session.Exec(
        "ALTER TABLE production_record ADD COLUMN IF NOT EXISTS job_name text, "
        "ADD COLUMN IF NOT EXISTS job_id text; "
        "UPDATE velmir_schema SET version = " +
        std::to_string(kSchemaVersion));
    // An upgrade that fails, typically because the login does not own the table, rolls back both
    // the columns and the version number, so the database remains a whole version 2.
    if (!PgSession::Ok(upgraded)) {
      const std::string why = session.Reason("cannot add the job columns");
      session.Exec("ROLLBACK");
      result.error = Error::kUpgradeNeeded;
      result.text = ErrorText(result.error, "2") + " (" + why + ")";
      result.permanent = true;
      return result;
    }
    // version still holds the "2" read before the upgrade; this flag keeps the comparison below
    // from refusing the database for it.
    result.upgraded = true;
  }
  // Row-level security on production_record stands for the whole guard, because InitDatabase
  // switches it on for all the tables in one transaction.
  const PgResult guard = session.Exec(
      "SELECT relrowsecurity FROM pg_class WHERE oid = to_regclass('production_record')");
  session.Exec("COMMIT");
  if (!result.upgraded &&
      (PQntuples(version.get()) != 1 ||
       std::string_view(PQgetvalue(version.get(), 0, 0)) != std::to_string(kSchemaVersion))) {
    // A table without exactly one row is described by its count, such as "0 rows" or "2 rows".
    // Only "1" is reported as the older schema; "4" or a row count is unknown.
    const std::string found = PQntuples(version.get()) == 1
                                  ? std::string(PQgetvalue(version.get(), 0, 0))
                                  : std::to_string(PQntuples(version.get())) + " rows";
    result.error = found == "1" ? Error::kOlderSchema : Error::kUnknownSchema;
    result.text = ErrorText(result.error, found);
    return result;
  }
  result.guarded = PgSession::Ok(guard) && IsTrue(guard, 0);
  result.error = Error::kNone;
  return result;
}

SchemaResult CheckStation(PgSession& session, const std::string& station, bool guarded) {
  SchemaResult result;
  result.guarded = guarded;
  if (!guarded) {
    result.error = Error::kNone;
    return result;
  }
  // The station is passed as a parameter, not pasted into the SQL. current_user is fetched too, so
  // that a refusal can name the login the server really sees.
  const PgResult mapped = session.Exec(
      "SELECT current_user, EXISTS (SELECT 1 FROM velmir_station_login WHERE station = $1 AND "
      "login = current_user)",
      {station.c_str()});
  // error keeps its initial kUnavailable here: not being able to ask is different from being told
  // that the station is not mapped.
  if (!PgSession::Ok(mapped) || PQntuples(mapped.get()) != 1) {
    result.text = session.Reason("cannot read which stations the login may store");
    result.permanent = PermanentFailure(mapped.get());
    return result;
  }
  if (!IsTrue(mapped, 1)) {
    result.error = Error::kStationNotMapped;
    result.permanent = true;
    result.text = ErrorText(result.error, station, PQgetvalue(mapped.get(), 0, 0));
    return result;
  }
  result.error = Error::kNone;
  return result;
}

std::string InitDatabase(PgSession& session) {
  // The guard's "does not exist, skipping" notices are no news to the owner.
  session.Exec("SET client_min_messages = warning");
  // The rights name these tables, so they must exist, at the current version, before the guard
  // script runs.
  const SchemaResult schema = EnsureSchema(session);
  if (schema.error != Error::kNone) return schema.text;
  // EnsureSchema's lock ended with its transaction, so it is taken again for the rights.
  if (!PgSession::Ok(session.Exec("BEGIN")) || !PgSession::Ok(session.Exec(kLock))) {
    std::string text = session.Reason("cannot open the database's tables");
    session.Exec("ROLLBACK");
    return text;
  }
  // The script revokes everything before it grants, and drops each policy before creating it,
  // which is why it can be repeated. Inside the transaction other sessions do not see the moment
  // in between when the stations have no rights.
  const PgResult guarded = session.Exec(kGuard);
  if (!PgSession::Ok(guarded)) {
    std::string text = session.Reason("cannot set the stations' rights");
    session.Exec("ROLLBACK");
    return text;
  }
  if (!PgSession::Ok(session.Exec("COMMIT"))) return session.Reason("cannot set the rights");
  return {};
}

std::string AddStation(PgSession& session, const std::string& station, const std::string& login,
                       std::string& notice) {
  notice.clear();
  // The EXISTS makes a missing velmir_station give no row, where pg_has_role would otherwise raise
  // an error for the unknown role. No row therefore has two causes, told apart below.
  const PgResult role = session.Exec(
      "SELECT rolcanlogin, pg_has_role(oid, 'velmir_station', 'MEMBER') FROM pg_roles WHERE "
      "rolname = $1 AND EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'velmir_station')",
      {login.c_str()});
  if (!PgSession::Ok(role)) return session.Reason("cannot look at the login");
  if (PQntuples(role.get()) != 1) {
    const PgResult group = session.Exec("SELECT 1 FROM pg_roles WHERE rolname = 'velmir_station'");
    if (PQntuples(group.get()) != 1) {
      return "the database is not prepared for station logins: run velmir-cli db init first";
    }
    return "there is no login " + login + ": the database's owner makes it with CREATE ROLE " +
           login + " LOGIN";
  }
  // Not being in the group is only a notice: the mapping is still stored, and the GRANT can follow
  // later.
  if (!IsTrue(role, 1)) {
    notice = "the login " + login + " is not yet in velmir_station: GRANT velmir_station TO " +
             login + ";";
  }
  // RETURNING gives a row only when the insert took place; a station that is mapped already gives
  // none and no error. station alone is the key, so one login may hold several stations.
  const PgResult added = session.Exec(
      "INSERT INTO velmir_station_login (station, login) VALUES ($1, $2) ON CONFLICT (station) DO "
      "NOTHING RETURNING 1",
      {station.c_str(), login.c_str()});
  if (!PgSession::Ok(added)) return session.Reason("cannot map the station");
  if (PQntuples(added.get()) == 1) return {};
  const PgResult holder =
      session.Exec("SELECT login FROM velmir_station_login WHERE station = $1", {station.c_str()});
  const std::string held = PQntuples(holder.get()) == 1 ? PQgetvalue(holder.get(), 0, 0) : "";
  // Adding the same pair again is a success. If S1 belongs to login a, asking for S1 with a
  // returns "", while asking with b is refused and the mapping to a stays.
  if (held == login) return {};
  return "station " + station + " is mapped to the login " + held +
         " already: a station's lines come from one login";
}

}  // namespace velmir::store
