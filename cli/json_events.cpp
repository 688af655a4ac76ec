#include "cli/json_events.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace velmir::cli {
namespace {

using Json = nlohmann::ordered_json;

// text with every byte that is not part of well-formed UTF-8 spelled \xNN. The library would
// refuse such a text (or replace it by U+FFFD, losing the byte); a script can still tell
// which byte a file name held from the spelled form.
void ReadableInto(std::string& out, std::string_view text) {
  // Most texts are plain ASCII (pane lines, names, times): taken whole.
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  out.assign(text.substr(0, i));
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
}

std::string Readable(std::string_view text) {
  std::string out;
  ReadableInto(out, text);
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

namespace {

// Whether shape is an event object with these keys, in this order, and values of these kinds.
bool SameShape(const Json& shape, std::span<const EventField> fields) {
  const Json::object_t& members = shape.get_ref<const Json::object_t&>();
  if (members.size() != fields.size() + 2) return false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& [key, value] = members.begin()[i + 2];
    const EventField& field = fields[i];
    if (key != field.key) return false;
    const bool kind = std::holds_alternative<std::string>(field.value) ? value.is_string()
                      : std::holds_alternative<long long>(field.value) ? value.is_number_integer()
                                                                       : value.is_boolean();
    if (!kind) return false;
  }
  return true;
}

// The object for an event of these fields. A run writes events of a few shapes only, over and
// over: each shape's object is kept, and the next event of that shape writes its texts into
// the memory of the last one instead of allocating its own.
Json& ShapeFor(std::string_view event, std::span<const EventField> fields) {
  constexpr std::size_t kShapesKept = 32;
  thread_local std::vector<Json> shapes;
  for (Json& shape : shapes) {
    if (shape.front().get_ref<const std::string&>() == event && SameShape(shape, fields)) {
      return shape;
    }
  }
  if (shapes.size() == kShapesKept) shapes.erase(shapes.begin());
  Json shape = Json::object();
  shape.get_ref<Json::object_t&>().reserve(fields.size() + 2);
  shape.emplace("event", std::string(event));
  shape.emplace("time", std::string());
  for (const EventField& field : fields) {
    std::visit([&](const auto& value) { shape.emplace(Readable(field.key), value); }, field.value);
  }
  shapes.push_back(std::move(shape));
  return shapes.back();
}

}  // namespace

std::string JsonEventLine(std::string_view event, std::string_view time,
                          std::span<const EventField> fields) {
  Json& object = ShapeFor(event, fields);
  Json::object_t& members = object.get_ref<Json::object_t&>();
  ReadableInto(members.begin()[0].second.get_ref<std::string&>(), event);
  ReadableInto(members.begin()[1].second.get_ref<std::string&>(), time);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Json& member = members.begin()[i + 2].second;
    std::visit(
        [&](const auto& value) {
          using Value = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, std::string>) {
            ReadableInto(member.get_ref<std::string&>(), value);
          } else {
            member = value;
          }
        },
        fields[i].value);
  }
  std::string line = Dump(object);
  line += '\n';
  return line;
}

std::string EventTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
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
