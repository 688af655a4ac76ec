/*
 * Turns a station's channel-to-unit assignment into text and back, and derives the key that
 * identifies a unit from its listed port. Loading reads the file into one string and hands it to
 * the parser, which works line by line and gives up at the first bad one, so a caller gets a
 * complete layout or none. Saving builds the text and passes it to the file writer. Slot i of the
 * keys stands for channel i + 1 throughout, and an empty slot means no unit.
 */
#include "gang/channel/station_layout.h"

#include <algorithm>
#include <charconv>

#include "files/input_file.h"
#include "files/safe_file.h"
#include "link/display_text.h"

namespace velmir::gang {
namespace {

constexpr std::uint64_t kMostLayoutBytes = 64 * 1024;

// Returns a view into the caller's text, not a copy. A trailing '\r' goes too, so files with CRLF
// line ends parse the same.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// A key is shown in the pane and written back to the file: printable text without blanks.
bool ValidKey(std::string_view key) {
  if (key.empty() || key.size() > 512) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

}  // namespace

// The prefix keeps a serial number and a path with the same text from comparing equal.
std::string UnitKey(const link::ListedPort& port) {
  if (!port.usb) return port.name.empty() ? std::string() : "port:" + port.name;
  if (!port.usb->serial.empty()) return "serial:" + link::EscapeForDisplay(port.usb->serial);
  if (!port.usb->path.empty()) return "path:" + link::EscapeForDisplay(port.usb->path);
  return {};
}

bool StationLayout::Empty() const {
  return std::all_of(keys.begin(), keys.end(), [](const std::string& k) { return k.empty(); });
}

int StationLayout::ChannelOf(std::string_view key) const {
  // Unassigned slots hold empty strings, so an empty key would otherwise match the first free
  // channel.
  if (key.empty()) return 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string StationLayoutText(const StationLayout& layout) {
  std::string text = "# channel  unit (serial:USB serial number, path:physical port, port:name)\n";
  for (std::size_t i = 0; i < layout.keys.size(); ++i) {
    if (!layout.keys[i].empty()) text += std::to_string(i + 1) + " " + layout.keys[i] + "\n";
  }
  return text;
}

std::optional<StationLayout> ParseStationLayout(std::string_view text, std::string* error) {
  StationLayout layout;
  int lineNumber = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++lineNumber;
    // A last line without '\n' makes find return npos, which min turns into the text's length; the
    // clamp below then empties text and ends the loop.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trimmed(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == '#') continue;
    const std::size_t blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos) return fail("expected \"<channel> <unit>\"");
    int channel = 0;
    const std::string_view number = line.substr(0, blank);
    // from_chars stops at the first non-digit, so "1x" parses as 1 and is refused because at falls
    // short of the end.
    const auto [at, ec] = std::from_chars(number.data(), number.data() + number.size(), channel);
    if (ec != std::errc() || at != number.data() + number.size() || channel < 1 ||
        channel > kChannelCount) {
      return fail("channel must be 1 to " + std::to_string(kChannelCount));
    }
    const std::string_view key = Trimmed(line.substr(blank));
    if (!ValidKey(key)) return fail("the unit must be printable text without blanks");
    std::string& slot = layout.keys[static_cast<std::size_t>(channel - 1)];
    if (!slot.empty()) return fail("channel " + std::to_string(channel) + " is given twice");
    // Must run before the slot is filled, or the search would find the key just stored.
    if (layout.ChannelOf(key) != 0) return fail("unit " + std::string(key) + " is given twice");
    slot = key;
  }
  return layout;
}

std::optional<StationLayout> LoadStationLayout(const std::filesystem::path& file,
                                               std::string* error) {
  files::InputFile input;
  std::string text;
  if (input.Open(file, kMostLayoutBytes)) {
    char buf[4096];
    for (;;) {
      const long long n = input.Read(buf, sizeof buf);
      // Zero ends the file; a negative count is a read error, and what was read so far is dropped.
      if (n <= 0) {
        if (n == 0) break;
        if (error) *error = input.Error();
        return std::nullopt;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
  } else {
    if (error) *error = input.Error();
    return std::nullopt;
  }
  std::string why;
  std::optional<StationLayout> layout = ParseStationLayout(text, &why);
  if (!layout && error) *error = file.string() + ": " + why;
  return layout;
}

std::string SaveStationLayout(const std::filesystem::path& file, const StationLayout& layout) {
  return files::WriteWholeFile(file, StationLayoutText(layout));
}

}  // namespace velmir::gang
