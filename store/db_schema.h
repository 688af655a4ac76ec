// The central store's tables and their version. A program creates them when they are
// missing and works only with the version it knows: a database made by another version (or
// by anything else under these names) is refused with a clear message, never written to.
//
//   velmir_schema(version)                       one row: the schema's version
//   velmir_station_login(station, login)         which login may store which station's lines
//   record_file(station, file_id, file, header)  each record file: its identity, name, header
//   production_record(station, file, file_id, line, <every record column as text>, record,
//                     line_sha256, received_at)
//                                                one row per record line; (station, file_id,
//                                                line) is unique, so a line sent twice is
//                                                stored once, and a file under a name that
//                                                another file had is a file of its own
//
// file_id is the SHA-256 of the file's header and first line as stored (the same file copied
// or renamed keeps it; another file under the same name has its own); line_sha256 that of the
// line, so that a key that holds another line is found out rather than passed over.
//
// The record's columns are kept as text, exactly as the station's CSV holds them: a line is
// never refused for its content, so one odd line cannot stop the lines behind it.
//
// Rights: made by a station's own login on first use, the tables let every login that can
// write them change every row. `velmir-cli db init` (as the database's owner) adds the group
// role velmir_station, which may only insert, and read what the idempotent insert needs, of
// the rows of the stations velmir_station_login maps to the login (row-level security).
#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>
#include <vector>

#include "record/record_columns.h"
#include "store/error.h"
#include "store/pg_session.h"

namespace velmir::store {

// 3: the record's job_name and job_id columns. A version 2 database is brought up to it by
// the first login that may alter its tables (its owner, or `db init`).
inline constexpr int kSchemaVersion = 3;

struct SchemaResult {
  Error error = Error::kUnavailable;  // kNone: ready; Refuses(error): refused
  std::string text;                   // why, when not ready
  // The failure will not go by itself (the login lacks a right): tried again rarely.
  bool permanent = false;
  bool created = false;   // this call made the tables
  bool upgraded = false;  // this call brought a version 2 database up to this version
  bool guarded = false;   // made safe by db init: each login stores only its stations' lines
};

// Whether a statement's failure is one that trying again soon cannot mend: the login lacks a
// right, or a table or column is missing (SQLSTATE classes 42 and 28).
bool PermanentFailure(const PGresult* result);

// Creates the tables when the database has none of them (under a lock, so that stations
// starting together create them once), and checks the version otherwise.
SchemaResult EnsureSchema(PgSession& session);

// In a guarded database, whether the login may store station's lines: kNone, or
// kStationNotMapped with the reason. Any login may in one that is not guarded.
SchemaResult CheckStation(PgSession& session, const std::string& station, bool guarded);

// As the database's owner: the tables (EnsureSchema), the group role velmir_station and its
// rights, row-level security. Run again, it sets the same rights. "" or what failed.
std::string InitDatabase(PgSession& session);
// As the database's owner: lets login store station's lines. "" or what failed; notice gets
// what the owner still has to do (the login is not yet in velmir_station).
std::string AddStation(PgSession& session, const std::string& station, const std::string& login,
                       std::string& notice);

// The column name of production_record for the record's column (the record's "station" is
// stored as "line_station": the key's station is the sender's).
std::string StoreColumnOf(std::string_view recordColumn);

// The columns of production_record a line fills, in the order the sender gives them: station,
// file, file_id, line, the record's columns (record::kColumnNames), record, line_sha256.
const std::vector<std::string>& LineColumns();

}  // namespace velmir::store
