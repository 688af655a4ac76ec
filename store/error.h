// What can fail in the central store, and its texts: the front ends show the text, and a
// caller that tells failures apart does so by the code, never by the words. A failure of the
// database itself (down, a statement refused) carries the server's reason instead, made by
// PgSession::Reason; its code is kUnavailable.
#pragma once

#include <string>

namespace velmir::store {

enum class Error {
  kNone,
  kUnavailable,       // the database cannot be reached or failed: the text is the server's
  kNotOurs,           // tables under the store's names without a schema version
  kUnknownSchema,     // a schema version this program does not know
  kOlderSchema,       // the tables were made by an earlier version of the program
  kUpgradeNeeded,     // an earlier version's tables this login may not bring up to date
  kStationNotMapped,  // the login may not store lines under the station's name
  kLineConflict,      // the key of a line already holds a different line: nothing overwritten
  kUnguarded,         // the tables were made without `db init`: every login may change them
};

// Whether trying again soon cannot mend it: nothing is written until someone changes the
// database (the front ends' state "refused").
bool Refuses(Error error);

// What the failure means for people. subject: the schema version found (kUnknownSchema,
// kOlderSchema), the station (kStationNotMapped), the line number (kLineConflict); login:
// the login in use. "" for kNone and kUnavailable, whose words are the server's.
std::string ErrorText(Error error, const std::string& subject = {}, const std::string& login = {});

}  // namespace velmir::store
