// What the database's owner does once for the central store, from velmir-cli db: make the
// tables and the stations' rights (db init), and say which login stores which station's lines
// (db add-station). Each connects with the string given, does its work and disconnects.
#pragma once

#include <string>
#include <string_view>

namespace velmir::store {

// "" or what failed (the database named as ShownDatabase() does, never the password).
std::string InitDatabaseAt(std::string_view conninfo);
// "" or what failed; notice gets what the owner still has to do, if anything.
std::string AddStationAt(std::string_view conninfo, const std::string& station,
                         const std::string& login, std::string& notice);

}  // namespace velmir::store
