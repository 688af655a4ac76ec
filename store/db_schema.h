// The central store's tables and their version. A program creates them when they are
// missing and works only with the version it knows: a database made by a newer program (or
// by anything else under these names) is refused with a clear message, never written to.
//
//   velmir_schema(version)                       one row: the schema's version
//   record_file(station, file, header)           each record file's header line
//   production_record(station, file, line, <every record column as text>, record,
//                     received_at)               one row per record line; (station, file,
//                                                line) is unique, so a line sent twice is
//                                                stored once
//
// The record's columns are kept as text, exactly as the station's CSV holds them: a line is
// never refused for its content, so one odd line cannot stop the lines behind it.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>

#include "record/record_columns.h"

namespace velmir::store {

inline constexpr int kSchemaVersion = 1;

// production_record has a column for each of the record's columns (record::kColumnNames), in
// the record's order.

enum class SchemaOutcome { kReady, kRefused, kFailed };

struct SchemaResult {
  SchemaOutcome outcome = SchemaOutcome::kFailed;
  std::string text;  // why, when not ready
  // The failure will not go by itself (the login lacks a right): tried again rarely.
  bool permanent = false;
};

// Whether a statement's failure is one that trying again soon cannot mend: the login lacks a
// right, or a table or column is missing (SQLSTATE classes 42 and 28).
bool PermanentFailure(const PGresult* result);

// Creates the tables when the database has none of them (under a lock, so that stations
// starting together create them once), and checks the version otherwise.
SchemaResult EnsureSchema(PGconn* connection);

// The column name of production_record for the record's column (the record's "station" is
// stored as "line_station": the key's station is the sender's).
std::string StoreColumnOf(std::string_view recordColumn);

}  // namespace velmir::store
