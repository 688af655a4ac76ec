/*
 * Runs one database preparation through the store functions and reports it on the console; an
 * empty error string means success, and an error returns before a success record is written.
 */
#include "cli/db_command.h"

#include <string>

#include "cli/exit_codes.h"
#include "store/conninfo.h"
#include "store/db_admin.h"

namespace velmir::cli {

int RunDb(const CliOptions& options, Console& console) {
  const std::string database = store::ShownDatabase(options.db);
  std::string notice;
  // Any action other than "init" takes the add-station path, so a new action needs its own branch
  // here and in the report below.
  const bool init = options.dbAction == "init";
  const std::string error =
      init ? store::InitDatabaseAt(options.db)
           : store::AddStationAt(options.db, options.dbStation, options.dbLogin, notice);
  if (!error.empty()) {
    console.Box(BoxLevel::kError, error);
    console.Flush();
    return kExitFileError;
  }
  if (init) {
    console.Record("db", {},
                   "The central store in " + database +
                       " is ready: station logins join the group role velmir_station "
                       "(GRANT velmir_station TO login) and are mapped with db add-station");
  } else {
    console.Record("db", {},
                   "The login " + options.dbLogin + " stores the lines of station " +
                       options.dbStation + " in " + database);
    // A notice accompanies a success: it follows the record as an information box and leaves the
    // status at 0.
    if (!notice.empty()) console.Box(BoxLevel::kInformation, notice);
  }
  console.Flush();
  return kExitSuccess;
}

}  // namespace velmir::cli
