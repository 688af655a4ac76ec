#include "cli/json_events.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/utf8.h"

namespace velmir::cli {
namespace {

using Json = nlohmann::ordered_json;

// text with every byte that is not part of well-formed UTF-8 spelled \xNN. The library would
// refuse such a text (or replace it by U+FFFD, losing the byte); a script can still tell
// which byte a file name held from the spelled form.
std::string Readable(std::string_view text) {
  // Most texts are plain ASCII (pane lines, names, times): taken whole.
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  out.append(text.substr(0, i));
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    const std::size_t length = base::Utf8SequenceAt(text, i);
    if (length == 0) {
      char spelled[8];
      std::snprintf(spelled, sizeof spelled, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += spelled;
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// The library writes backspace and form feed as \b and \f and passes DEL unescaped; the events
// have always carried \u0008, \u000c and \u007f, and a DEL stays out of a terminal that shows
// the stream. In the library's output a backslash only starts an escape and DEL only stands
// inside a text, so this pass changes nothing else.
void SpellControlsAsBefore(std::string& line) {
  // Two scans for one byte each: far cheaper than one scan for either of two.
  if (line.find('\\') == std::string::npos && line.find('\x7f') == std::string::npos) return;
  std::string out;
  out.reserve(line.size() + 12);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\x7f') {
      out += "\\u007f";
    } else if (c == '\\' && i + 1 < line.size()) {
      const char escaped = line[++i];
      if (escaped == 'b') {
        out += "\\u0008";
      } else if (escaped == 'f') {
        out += "\\u000c";
      } else {
        out += c;
        out += escaped;
      }
    } else {
      out += c;
    }
  }
  line.swap(out);
}

std::string Dump(const Json& value) {
  // Readable() leaves only well-formed UTF-8; should a text still slip through ill-formed,
  // a replacement character is better than an exception that ends the run.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  SpellControlsAsBefore(text);
  return text;
}

}  // namespace

EventField EventField::Number(const char* key, long long value) {
  return {key, value};
}

EventField EventField::Text(const char* key, std::string_view value) {
  return {key, std::string(value)};
}

EventField EventField::Flag(const char* key, bool value) {
  return {key, value};
}

std::string JsonEventLine(std::string_view event, std::string_view time,
                          std::span<const EventField> fields) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(fields.size() + 2);
  object.emplace("event", Readable(event));
  object.emplace("time", Readable(time));
  for (const EventField& field : fields) {
    std::visit(
        [&](const auto& value) {
          using Value = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, std::string>) {
            object.emplace(Readable(field.key), Readable(value));
          } else {
            object.emplace(Readable(field.key), value);
          }
        },
        field.value);
  }
  std::string line = Dump(object);
  line += '\n';
  return line;
}

std::string EventTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
      1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[40];
  char zone[8];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  char out[64];
  // %z is +hhmm; ISO 8601 extended form wants +hh:mm.
  std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", stamp, static_cast<int>(ms), zone, zone + 3);
  return out;
}

std::string JsonString(std::string_view text) {
  return Dump(Json(Readable(text)));
}

}  // namespace velmir::cli
