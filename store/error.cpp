/*
 * Sorts the store's errors into those that refuse the database or station and those that do not,
 * and words them for the user. Both functions switch over the values without a default label, so a
 * compiler that checks enum switches can point out a value added later but not handled.
 */
#include "store/error.h"

#include "store/db_schema.h"

namespace velmir::store {

bool Refuses(Error error) {
  switch (error) {
    case Error::kNotOurs:
    case Error::kUnknownSchema:
    case Error::kOlderSchema:
    case Error::kUpgradeNeeded:
    case Error::kStationNotMapped:
      return true;
    // kUnavailable is no refusal, since the database may answer on a later try; kLineConflict
    // concerns a single line, and kUnguarded describes how the tables were made.
    case Error::kNone:
    case Error::kUnavailable:
    case Error::kLineConflict:
    case Error::kUnguarded:
      return false;
  }
  return false;
}

// What subject holds depends on the error: a schema version, a station or a line. login is used
// for kStationNotMapped alone.
std::string ErrorText(Error error, const std::string& subject, const std::string& login) {
  switch (error) {
    case Error::kNone:
    // No fixed text fits here: EnsureSchema and CheckStation take the reason from the session
    // instead.
    case Error::kUnavailable:
      return {};
    case Error::kNotOurs:
      return "the database has tables named record_file or production_record without a schema "
             "version: they are not this program's, nothing is written";
    case Error::kUnknownSchema:
      return "the database's schema version " + subject +
             " is not known to this program (it knows version " + std::to_string(kSchemaVersion) +
             "): nothing is written";
    case Error::kOlderSchema:
      return "the database's tables were made by an earlier version of the program (schema "
             "version " +
             subject +
             "), which keys lines without their file's identity: nothing is written; move them "
             "aside (ALTER TABLE ... RENAME) and let this version make its own";
    // EnsureSchema appends the server's own reason in brackets, so this text ends without a full
    // stop.
    case Error::kUpgradeNeeded:
      return "the database's tables are of schema version " + subject +
             ", without the record's job_name and job_id columns, and this login may not add "
             "them: nothing is written, the lines wait; the database's owner adds them with "
             "velmir-cli db init";
    // The station comes first and the login second, though the sentence names them the other way
    // round.
    case Error::kStationNotMapped:
      return "the login " + login + " may not store lines of station " + subject +
             " (the database's owner maps it with velmir-cli db add-station " + subject +
             " --login " + login + "): nothing is stored, the lines wait";
    case Error::kLineConflict:
      return "line " + subject +
             " is stored already with other content under this file's key: it was not stored, "
             "and what is stored was left as it is";
    case Error::kUnguarded:
      return "the tables were made without velmir-cli db init: every login that can write them "
             "may change every row";
  }
  return {};
}

}  // namespace velmir::store
