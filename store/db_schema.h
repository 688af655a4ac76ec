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

#include <array>
#include <string>
#include <string_view>

namespace velmir::store {

inline constexpr int kSchemaVersion = 1;

// The record's columns that production_record has, in the record's order.
inline constexpr std::array<std::string_view, 22> kRecordColumns = {
    "time",       "channel",    "port",     "unit",        "result_code", "result_text",
    "channel_ok", "channel_ng", "total_ok", "total_ng",    "chip",        "data_size",
    "image_crc",  "image_sum",  "boot_crc", "station",     "operator",    "work_order",
    "job_sha256", "usb_serial", "sn_start", "sn_increment"};

enum class SchemaOutcome { kReady, kRefused, kFailed };

struct SchemaResult {
  SchemaOutcome outcome = SchemaOutcome::kFailed;
  std::string text;  // why, when not ready
};

// Creates the tables when the database has none of them (under a lock, so that stations
// starting together create them once), and checks the version otherwise.
SchemaResult EnsureSchema(PGconn* connection);

// The column name of production_record for the record's column (the record's "station" is
// stored as "line_station": the key's station is the sender's).
std::string StoreColumnOf(std::string_view recordColumn);

}  // namespace velmir::store
