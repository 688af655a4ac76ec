// velmir-cli's JSON events, written in one place on the JSON library: one object per line,
// "event" and "time" first, then the event's fields in the order the caller gives them (scripts
// and the examples in docs/cli.md read them in that order).
//
// Every text is valid UTF-8 in the output whatever bytes it held: well-formed UTF-8 passes
// through, and each byte that is not part of it becomes the four characters \xNN (upper-case
// hexadecimal), so a file name in another character set can still be told. Control characters
// are escaped as \n, \r, \t or \u00xx (lower-case), DEL as \u007f.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmir::cli {

// One field of an event: a text, a whole number (written unquoted) or true/false.
struct EventField {
  std::string key;
  std::variant<std::string, long long, bool> value;

  static EventField Number(const char* key, long long value);
  static EventField Text(const char* key, std::string_view value);
  static EventField Flag(const char* key, bool value);
};

// The event as one line of JSON, its line end included.
std::string JsonEventLine(std::string_view event, std::string_view time,
                          std::span<const EventField> fields);

// An event's "time": ISO 8601 in local time with milliseconds and the offset,
// 2026-12-15T10:00:00.109+01:00.
std::string EventTime(std::chrono::system_clock::time_point when);

// text as a JSON string literal, quotes included, escaped as the events escape it.
std::string JsonString(std::string_view text);

}  // namespace velmir::cli
