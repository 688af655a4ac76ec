// The store's failures that name a line or a right, in one place: their texts are what the
// front ends show, and a caller that tells them apart does so by kind, not by text.
#pragma once

#include <string>

namespace velmir::store {

enum class StoreFailure {
  kLineConflict,      // the key of a line already holds a different line: nothing overwritten
  kStationNotMapped,  // the login may not store lines under the station's name
  kUnguarded,         // the tables were made without `db init`: every login may change them
  kOlderSchema,       // the tables were made by an earlier version of the program
};

// What the failure means for people. subject: the line number (kLineConflict), the station
// (kStationNotMapped), the schema version found (kOlderSchema); login: the login in use.
std::string StoreFailureText(StoreFailure failure, const std::string& subject = {},
                             const std::string& login = {});

}  // namespace velmir::store
