/*
 * Builds the message for a store failure by joining fixed text with the caller's subject and
 * login, which go in unchecked and unchanged.
 */
#include "store/store_failure.h"

namespace velmir::store {

std::string StoreFailureText(StoreFailure failure, const std::string& subject,
                             const std::string& login) {
  switch (failure) {
    case StoreFailure::kLineConflict:
      return "line " + subject +
             " is stored already with other content under this file's key: it was not stored, "
             "and what is stored was left as it is";
    case StoreFailure::kStationNotMapped:
      // The station goes in twice, in the sentence and in the command to type: S1 with login op
      // gives "add-station S1 --login op".
      return "the login " + login + " may not store lines of station " + subject +
             " (the database's owner maps it with velmir-cli db add-station " + subject +
             " --login " + login + "): nothing is stored, the lines wait";
    case StoreFailure::kUnguarded:
      return "the tables were made without velmir-cli db init: every login that can write them "
             "may change every row";
    case StoreFailure::kOlderSchema:
      return "the database's tables were made by an earlier version of the program (schema "
             "version " +
             subject +
             "), which keys lines without their file's identity: nothing is written; move them "
             "aside (ALTER TABLE ... RENAME) and let this version make its own";
  }
  // Each case returns, so only a value without a case gets here; a kind added without one would
  // yield an empty message.
  return {};
}

}  // namespace velmir::store
