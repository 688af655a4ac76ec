// The shift report across stations: the production records that the stations' senders
// stored in the central store, read back as the report reads a station's files.
#pragma once

#include <string>
#include <string_view>

#include "record/record_reader.h"

namespace velmir::store {

// Reads every stored record file into set, one per station and file ("<station>/<file>" in
// the report's messages), its lines in order. "" or what failed: the database cannot be
// reached, has none of the tables, or has a schema version this program does not know.
// Nothing is created or written.
std::string ReadStoredRecords(std::string_view conninfo, record::RecordSet& set);

}  // namespace velmir::store
