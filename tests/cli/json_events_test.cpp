// velmir-cli's JSON events as scripts read them: the examples docs/cli.md shows are what the
// program writes for the same values, byte for byte; every text, whatever its bytes, makes a
// line a strict parser takes; the time has the documented form.
#include "cli/json_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/line_events.h"
#include "store/record_sender.h"

namespace velmir::cli {
namespace {

using Json = nlohmann::ordered_json;

// A FILE* whose text the test reads back.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* get() { return file_; }
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

// The example lines of the documentation's code blocks that are events.
std::vector<std::string> DocumentedEvents() {
  std::ifstream doc(VELMIR_SOURCE_DIR "/docs/cli.md");
  std::vector<std::string> events;
  bool inBlock = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.starts_with("```")) {
      inBlock = !inBlock;
    } else if (inBlock && line.starts_with("{\"event\":")) {
      events.push_back(line);
    }
  }
  return events;
}

// The events' time is the clock's; the documented one is put in its place.
std::string WithTime(std::string line, const std::string& time) {
  const std::string key = "\"time\":\"";
  const std::size_t from = line.find(key);
  if (from == std::string::npos) return line;
  const std::size_t start = from + key.size();
  const std::size_t end = line.find('"', start);
  return line.replace(start, end - start, time);
}

store::DbState StateNamed(const std::string& name) {
  for (const store::DbState state : {store::DbState::kConnecting, store::DbState::kUp,
                                     store::DbState::kDown, store::DbState::kRefused}) {
    if (name == store::DbStateName(state)) return state;
  }
  ADD_FAILURE() << "no database state " << name;
  return store::DbState::kDown;
}

// Writes the event described by a documented object through the code that writes it in a run,
// where the event has its own function; otherwise through the writer, field by field. Returns
// how many lines it had to write before (a unit is found before it stalls).
int Emit(const Json& doc, Console& console, LineEvents& line) {
  const std::string event = doc.at("event");
  auto text = [&](const char* key) { return doc.at(key).get<std::string>(); };
  auto number = [&](const char* key) { return doc.at(key).get<long long>(); };
  if (event == "lost" || event == "found" || event == "stall") {
    // As the core tells a channel's change of state.
    gang::ChannelTile tile;
    tile.port = "not the port the run names";
    tile.unit = text("unit");
    const shell::GaugeView gauge;
    const int channel = static_cast<int>(number("channel"));
    const auto stallAfter = std::chrono::seconds(doc.value("silent_s", 10));
    int before = 0;
    if (event == "stall") {
      tile.state = gang::TileState::kProgramming;
      line.Channel({channel, gang::kStateChanged, tile, gauge}, text("port"), stallAfter);
      before = 1;
    }
    tile.state = event == "lost"    ? gang::TileState::kLost
                 : event == "found" ? gang::TileState::kIdle
                                    : gang::TileState::kStalled;
    line.Channel({channel, gang::kStateChanged | gang::kStepChanged, tile, gauge}, text("port"),
                 stallAfter);
    return before;
  }
  if (event == "line") {
    console.PaneLine(text("text"));
  } else if (event == "box") {
    const std::map<std::string, BoxLevel> levels = {{"information", BoxLevel::kInformation},
                                                    {"error", BoxLevel::kError},
                                                    {"plain", BoxLevel::kPlain}};
    console.Box(levels.at(text("kind")), text("text"));
  } else if (event == "gauge") {
    console.Gauge(static_cast<int>(number("channel")),
                  {text("phase"), static_cast<int>(number("position")),
                   static_cast<int>(number("maximum")), doc.at("red").get<bool>()},
                  1);
  } else if (event == "result") {
    console.SetJobId(text("job_id"));
    console.UnitResult(static_cast<int>(number("channel")), text("port"), text("unit"),
                       doc.at("ok").get<bool>(), text("phase"));
  } else if (event == "counts") {
    console.Counts(static_cast<int>(number("channel")), number("ok"), number("ng"));
  } else if (event == "chip") {
    record::ProductionEntry entry;
    entry.channel = static_cast<int>(number("channel"));
    entry.port = text("port");
    entry.unitName = text("unit");
    entry.usbSerial = text("serial");
    entry.resultCode = static_cast<std::uint8_t>(number("result_code"));
    entry.resultText = text("result_text");
    entry.channelOk = static_cast<std::int32_t>(number("channel_ok"));
    entry.channelNg = static_cast<std::int32_t>(number("channel_ng"));
    entry.totalOk = static_cast<std::int32_t>(number("total_ok"));
    entry.totalNg = static_cast<std::int32_t>(number("total_ng"));
    record::JobFingerprint job;
    job.sha256 = text("job_sha256");
    job.jobId = text("job_id");
    if (doc.contains("sn_start")) {
      job.snStart = static_cast<std::uint32_t>(number("sn_start"));
      job.snIncrement = static_cast<std::uint16_t>(number("sn_increment"));
    }
    entry.job = job;
    line.Chip(entry);
  } else if (event == "db") {
    store::DbEvent db;
    db.state = StateNamed(text("state"));
    db.text = text("text");
    db.linesStored = static_cast<std::uint64_t>(number("lines_stored"));
    line.Db(db, text("database"));
  } else if (event == "record_error" && text("what") == "record") {
    line.RecordWarning(text("text"));
  } else if (event == "record_error" && text("what") == "damaged_line") {
    line.RecordNotice(text("text"));
  } else if (event == "record_error" && text("what") == "unsent") {
    store::DbEvent db;
    db.text = text("text");
    db.file = text("path");
    db.line = static_cast<int>(number("line"));
    line.Db(db, "");
  } else {
    std::vector<Console::Field> fields;
    for (const auto& [key, value] : doc.items()) {
      if (key == "event" || key == "time") continue;
      if (value.is_boolean()) {
        fields.push_back(EventField::Flag(key.c_str(), value.get<bool>()));
      } else if (value.is_number_integer()) {
        fields.push_back(EventField::Number(key.c_str(), value.get<long long>()));
      } else {
        fields.push_back(EventField::Text(key.c_str(), value.get<std::string>()));
      }
    }
    console.Event(event, fields);
  }
  return 0;
}

TEST(JsonEvents, DocumentedExamplesAreWhatTheProgramWrites) {
  const std::vector<std::string> documented = DocumentedEvents();
  ASSERT_FALSE(documented.empty()) << "no example events found in docs/cli.md";
  for (const std::string& example : documented) {
    SCOPED_TRACE(example);
    const Json doc = Json::parse(example);
    Capture out;
    Capture err;
    Console console(out.get(), err.get(), /*json=*/true, /*live=*/false);
    LineEvents line(console);
    const int before = Emit(doc, console, line);
    std::string written = out.Text();
    for (int n = 0; n < before; ++n) written.erase(0, written.find('\n') + 1);
    EXPECT_EQ(WithTime(written, doc.at("time")), example + "\n");
    EXPECT_EQ(err.Text(), "");
  }
}

// Texts from units, files and the database: every one makes an event a strict parser takes,
// and reads back as it was when it was well-formed UTF-8, or with each stray byte as \xNN.
struct TextCase {
  const char* name;
  std::string text;
  std::string readBack;
};

class JsonEventText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonEventText, ParsesBackStrictly) {
  const TextCase& c = GetParam();
  const EventField fields[] = {EventField::Text("text", c.text), EventField::Number("n", -7),
                               EventField::Flag("ok", false)};
  const std::string line = JsonEventLine("line", "2026-12-15T10:00:00.101+00:00", fields);
  ASSERT_TRUE(line.ends_with("}\n")) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per event";
  Json parsed;
  ASSERT_NO_THROW(parsed = Json::parse(line)) << line;
  EXPECT_EQ(parsed.at("text").get<std::string>(), c.readBack);
  EXPECT_EQ(parsed.at("n").get<long long>(), -7);
  EXPECT_EQ(parsed.at("ok").get<bool>(), false);
  // Nothing raw that a terminal would act on: control characters only as escapes.
  for (const char byte : line.substr(0, line.size() - 1)) {
    const auto b = static_cast<unsigned char>(byte);
    EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "raw byte " << +b << " in " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonEventText,
    ::testing::Values(TextCase{"Plain", "Velmir200-MT V14", "Velmir200-MT V14"},
                      TextCase{"Chinese", "成功 Successed!", "成功 Successed!"},
                      TextCase{"TerminalSteering", "a\x1b]0;owned\x07 b\x1b[2J\x7f",
                               "a\x1b]0;owned\x07 b\x1b[2J\x7f"},
                      TextCase{"Nul", std::string("x\0y", 3), std::string("x\0y", 3)},
                      TextCase{"BackspaceFormFeed", "\b\f\\b\\f", "\b\f\\b\\f"},
                      TextCase{"GbkFileName", "\xB3\xC9.hex", "\\xB3\\xC9.hex"},
                      TextCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                      TextCase{"OverlongSlash", "\xC0\xAF", "\\xC0\\xAF"},
                      TextCase{"PastLastCodePoint", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                      TextCase{"CutAtTheEnd", "ok \xE6\x88", "ok \\xE6\\x88"},
                      TextCase{"BackslashBeforeStrayByte", "\\\xFF", "\\\\xFF"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Every single byte, alone and between letters: a text never breaks the line or the parser.
TEST(JsonEvents, EveryByteMakesAValidEvent) {
  for (int b = 0; b < 256; ++b) {
    const std::string text = "a" + std::string(1, static_cast<char>(b)) + "b";
    const EventField fields[] = {EventField::Text("text", text)};
    const std::string line = JsonEventLine("line", "t", fields);
    Json parsed;
    ASSERT_NO_THROW(parsed = Json::parse(line)) << "byte " << b << ": " << line;
    char stray[8];
    std::snprintf(stray, sizeof stray, "\\x%02X", b);
    EXPECT_EQ(parsed.at("text").get<std::string>(),
              b < 0x80 ? text : "a" + std::string(stray) + "b")
        << "byte " << b;
  }
}

// Fields keep the order they are given in, whatever their names, and "event" and "time" come
// first: scripts that compare lines, and the documented examples, rely on it.
TEST(JsonEvents, FieldsKeepTheirOrder) {
  const EventField fields[] = {EventField::Number("zeta", 1), EventField::Text("alpha", "x"),
                               EventField::Flag("middle", true), EventField::Number("big", -1)};
  EXPECT_EQ(JsonEventLine("e", "t", fields),
            "{\"event\":\"e\",\"time\":\"t\",\"zeta\":1,\"alpha\":\"x\",\"middle\":true,"
            "\"big\":-1}\n");
  EXPECT_EQ(JsonEventLine("e", "t", {}), "{\"event\":\"e\",\"time\":\"t\"}\n");
  const EventField large[] = {EventField::Number("n", 9223372036854775807LL)};
  EXPECT_EQ(JsonEventLine("e", "t", large),
            "{\"event\":\"e\",\"time\":\"t\",\"n\":9223372036854775807}\n");
}

// Events of one shape follow each other thousands of times a run, mixed with other shapes and
// with the same names carrying other kinds of value: each line holds its own values only.
TEST(JsonEvents, EachLineHoldsOnlyItsOwnValues) {
  auto line = [](std::string_view event, std::initializer_list<EventField> fields) {
    return JsonEventLine(event, "t", std::span<const EventField>(fields.begin(), fields.size()));
  };
  EXPECT_EQ(line("line", {EventField::Text("text", "a long first line of the pane")}),
            "{\"event\":\"line\",\"time\":\"t\",\"text\":\"a long first line of the pane\"}\n");
  EXPECT_EQ(line("gauge", {EventField::Number("channel", 2), EventField::Flag("red", true)}),
            "{\"event\":\"gauge\",\"time\":\"t\",\"channel\":2,\"red\":true}\n");
  EXPECT_EQ(line("line", {EventField::Text("text", "b")}),
            "{\"event\":\"line\",\"time\":\"t\",\"text\":\"b\"}\n");
  EXPECT_EQ(line("gauge", {EventField::Text("channel", "x"), EventField::Flag("red", false)}),
            "{\"event\":\"gauge\",\"time\":\"t\",\"channel\":\"x\",\"red\":false}\n");
  EXPECT_EQ(line("gauge", {EventField::Number("channel", 3)}),
            "{\"event\":\"gauge\",\"time\":\"t\",\"channel\":3}\n");
  EXPECT_EQ(line("gauge", {EventField::Number("channel", 2), EventField::Flag("red", false)}),
            "{\"event\":\"gauge\",\"time\":\"t\",\"channel\":2,\"red\":false}\n");
  // More shapes than are kept: the first ones are made again, right.
  for (int n = 0; n < 40; ++n) {
    const std::string key = "k" + std::to_string(n);
    const EventField fields[] = {EventField::Number(key.c_str(), n)};
    EXPECT_EQ(JsonEventLine("many", "t", fields),
              "{\"event\":\"many\",\"time\":\"t\",\"" + key + "\":" + std::to_string(n) + "}\n");
  }
  EXPECT_EQ(line("line", {EventField::Text("text", "\xB3")}),
            "{\"event\":\"line\",\"time\":\"t\",\"text\":\"\\\\xB3\"}\n");
}

// The time as the documentation shows it, local time with the zone's offset as +hh:mm.
struct TimeCase {
  const char* zone;  // a POSIX TZ value that needs no zone files
  const char* shown;
};

class JsonEventTime : public ::testing::TestWithParam<TimeCase> {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", GetParam().zone, 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_P(JsonEventTime, IsLocalWithOffset) {
  using namespace std::chrono;
  const system_clock::time_point when =
      sys_days{year{2026} / December / 15} + hours{10} + milliseconds{109};
  EXPECT_EQ(EventTime(when), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Zones, JsonEventTime,
                         ::testing::Values(TimeCase{"UTC0", "2026-12-15T10:00:00.109+00:00"},
                                           TimeCase{"CET-1", "2026-12-15T11:00:00.109+01:00"},
                                           TimeCase{"NST3:30", "2026-12-15T06:30:00.109-03:30"}));

}  // namespace
}  // namespace velmir::cli
