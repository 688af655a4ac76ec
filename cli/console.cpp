/*
 * Writes a run's output either as JSON event lines or as text with live progress lines below it.
 * Text and JSON go to out_; progress lines and boxes go to err_. Since both may be the same
 * terminal, a method that prints while progress is showing first calls Erase(), writes, and then
 * calls Draw() to put the progress back underneath. drawn_ ties the two together: it holds how
 * many lines Erase() must climb over. A window resize only raises a flag, which the next Draw()
 * turns into a new width.
 */
#include "cli/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "link/display_text.h"
#include "link/port_table.h"

namespace velmir::cli {

namespace {

// Redrawing more often than this only costs the terminal time.
constexpr std::chrono::milliseconds kRedrawEvery{100};

// Written by the signal handler and cleared by Draw(); volatile sig_atomic_t is the type the
// standard lets a handler write to.
volatile sig_atomic_t g_resized = 0;

// A terminal that does not tell its width (0 columns) is taken as the classic 80.
int ColumnsOrDefault(int columns) {
  return columns > 0 ? columns : 80;
}

// Only raises the flag, because stdio must not be used inside a signal handler; the redraw is left
// to Refresh() or the next Draw().
extern "C" void NoteResize(int) {
  g_resized = 1;
}

const char* LevelName(BoxLevel level) {
  switch (level) {
    case BoxLevel::kInformation:
      return "information";
    case BoxLevel::kError:
      return "error";
    case BoxLevel::kPlain:
      return "plain";
  }
  return "plain";
}

// The cells a code point takes: two for the wide East Asian ranges, else one.
int CellsOf(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

}  // namespace

// 0 means the width is unknown, either because the query failed or because the terminal itself
// reports 0.
int TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool TakesCursorMovements(int fd) {
  if (::isatty(fd) != 1) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// Cuts UTF-8 text by terminal cells rather than bytes and drops control characters on the way. A
// columns value of 0 or less sets no limit.
std::string FitToColumns(std::string_view text, int columns) {
  std::string out;
  int used = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC0 ? 2
                                              : 1;
    char32_t c = lead;
    if (length > 1 && i + length <= text.size()) {
      // Keeps the payload bits of the lead byte, then adds six from each following byte: E6 97 A5
      // gives 6, then 0x197, then 0x65E5, a wide character of two cells.
      c = lead & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
    }
    if (c < 0x20 || c == 0x7F || (length > 1 && i + length > text.size())) {
      i += length;  // nothing that moves the cursor, and no cut character
      continue;
    }
    const int cells = CellsOf(c);
    // A wide character that would only half fit ends the text, so the result may be one cell short
    // of the limit.
    if (columns > 0 && used + cells > columns) break;
    out.append(text.substr(i, length));
    used += cells;
    i += length;
  }
  return out;
}

Console::Console(std::FILE* out, std::FILE* err, bool json, bool live)
    : out_(out), err_(err), json_(json), live_(live), terminal_(::isatty(::fileno(out)) == 1) {}

Console::~Console() {
  Flush();
}

void Console::Flush() {
  std::fflush(out_);
}

void Console::HoldOutput(bool hold) {
  // A terminal is never held, since there the order of text and progress lines depends on prompt
  // flushing. Releasing the hold flushes what has gathered.
  held_ = hold && !terminal_;
  if (!held_) Flush();
}

void Console::LineWritten() {
  if (!held_) std::fflush(out_);
}

void Console::SetQuiet(bool quiet) {
  quiet_ = quiet;
  // Also switches live progress off for good; SetQuiet(false) does not bring it back.
  if (quiet) EndProgress();
}

void Console::SetColumns(int columns) {
  if (columns == columns_) return;
  // The lines are taken down and drawn again so that they are cut to the new width.
  Erase();
  columns_ = columns;
  Draw();
}

void Console::FollowTerminalWidth(int fd) {
  widthFd_ = fd;
  // No SA_RESTART: a resize wakes the poll loop, which then calls Refresh().
  struct sigaction action {};
  action.sa_handler = NoteResize;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);
  // Read after the handler is in place, so a resize between the two steps still raises the flag.
  SetColumns(ColumnsOrDefault(TerminalColumns(fd)));
}

// Leaves the flag alone, because Draw() needs it to see that the width must be read again.
void Console::Refresh() {
  if (g_resized == 0 || widthFd_ < 0) return;
  Erase();
  Draw();
}

void Console::WriteJson(std::string_view event, std::span<const Field> fields) {
  const std::string line =
      JsonEventLine(event, EventTime(std::chrono::system_clock::now()), fields);
  Erase();
  std::fwrite(line.data(), 1, line.size(), out_);
  LineWritten();
  Draw();
}

// Escapes each line separately so that the line breaks themselves survive; a trailing break is
// kept too.
std::string TerminalLines(std::string_view text) {
  std::string shown;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    shown +=
        link::EscapeForDisplay(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return shown;
    shown += '\n';
    at = end + 1;
  }
}

namespace {

// A message stays one line where it is shown.
std::string OneLine(std::string_view text) {
  std::string line(text);
  // Breaks become spaces before the escaping, as TerminalLines() would let them through.
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  return TerminalLines(line);
}

}  // namespace

void TellError(std::FILE* err, std::string_view text) {
  const std::string line = "velmir-cli: " + OneLine(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
}

void Console::PaneLine(std::string_view text) {
  if (json_) {
    const Field fields[] = {Field::Text("text", text)};
    WriteJson("line", fields);
    return;
  }
  if (quiet_) return;
  const std::string line = TerminalLines(text);
  Erase();
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  LineWritten();
  Draw();
}

void Console::Box(BoxLevel level, std::string_view text) {
  if (json_) {
    const Field fields[] = {Field::Text("kind", LevelName(level)), Field::Text("text", text)};
    WriteJson("box", fields);
    return;
  }
  Erase();
  std::fflush(out_);  // what came before the box stays before it where both are shown
  // A box's text may hold line breaks; on standard error it stays one line per box.
  TellError(err_, text);
  Draw();
}

void Console::Gauge(int channel, const UnitProgress& progress, int stepsPerKB) {
  if (json_) {
    const Field fields[] = {Field::Number("channel", channel), Field::Text("phase", progress.phase),
                            Field::Number("position", progress.position),
                            Field::Number("maximum", progress.maximum),
                            Field::Flag("red", progress.red)};
    WriteJson("gauge", fields);
    return;
  }
  if (!live_ || quiet_) return;
  // A channel's first gauge creates its entry here, and the entry stays until EndProgress().
  Live& live = units_[channel];
  // A new phase or a gauge that falls back starts the clock again, so the KB/s figure covers the
  // current pass only.
  if (live.progress.phase != progress.phase || progress.position < live.progress.position) {
    live.started = std::chrono::steady_clock::now();
  }
  live.progress = progress;
  live.stepsPerKB = stepsPerKB;
  const auto now = std::chrono::steady_clock::now();
  // The values are already stored, so a skipped redraw loses nothing: the next one shows them. A
  // full gauge is drawn at once, since no later event may follow to show it.
  if (now - lastDraw_ < kRedrawEvery && progress.position != progress.maximum) return;
  Erase();
  Draw();
}

void Console::UnitResult(int channel, std::string_view port, std::string_view unit, bool ok,
                         std::string_view phase) {
  if (json_) {
    const Field fields[] = {Field::Number("channel", channel),
                            Field::Text("port", port),
                            Field::Text("unit", unit),
                            Field::Text("phase", phase),
                            Field::Flag("ok", ok),
                            Field::Text("job_id", jobId_)};
    WriteJson("result", fields);
    return;
  }
  // Without the pane's lines a quiet run still says how each unit ended.
  if (!quiet_) return;
  // No Erase() or Draw() is needed around this, because going quiet has already taken the progress
  // lines down.
  std::string line = "Device " + std::to_string(channel) + "  " + std::string(port);
  if (!unit.empty()) line += "  " + std::string(unit);
  line += ": " + std::string(phase) + (ok ? " OK" : " failed") + "\n";
  line = TerminalLines(line);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void Console::Counts(int channel, long long ok, long long ng) {
  if (json_) {
    const Field fields[] = {Field::Number("channel", channel), Field::Number("ok", ok),
                            Field::Number("ng", ng)};
    WriteJson("counts", fields);
    return;
  }
  // Channel 0 stands for the sum over the units and prints as "Total".
  std::string line = channel == 0 ? std::string("Total") : "Device " + std::to_string(channel);
  line += ": OK=" + std::to_string(ok) + ", NG=" + std::to_string(ng);
  Erase();
  std::fprintf(out_, "%s\n", line.c_str());
  LineWritten();
  Draw();
}

void Console::Record(std::string_view event, const std::vector<Field>& fields,
                     std::string_view text) {
  // JSON output carries the fields and leaves the text out; the plain console does the reverse,
  // and prints it even in a quiet run.
  if (json_) {
    WriteJson(event, fields);
    return;
  }
  const std::string shown = TerminalLines(text);
  Erase();
  std::fwrite(shown.data(), 1, shown.size(), out_);
  std::fputc('\n', out_);
  LineWritten();
  Draw();
}

void Console::Event(std::string_view event, const std::vector<Field>& fields) {
  if (json_) Record(event, fields, {});
}

void Console::EndProgress() {
  // Must come before live_ is cleared, as Erase() does nothing once it is false.
  Erase();
  units_.clear();
  live_ = false;
}

void Console::Erase() {
  // With nothing drawn there must be no cursor movement: terminals take a count of 0 as 1 and
  // would climb into ordinary output.
  if (!live_ || drawn_ == 0) return;
  // Up to the first progress line, then clear to the end of the screen.
  std::fprintf(err_, "\r\x1b[%dA\x1b[J", drawn_);
  std::fflush(err_);
  drawn_ = 0;
}

void Console::Draw() {
  if (widthFd_ >= 0 && g_resized != 0) {
    // Cleared before the width is read, so a resize arriving in between raises it again for the
    // next draw.
    g_resized = 0;
    columns_ = ColumnsOrDefault(TerminalColumns(widthFd_));
  }
  if (!live_ || quiet_ || units_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [channel, live] : units_) {
    const UnitProgress& p = live.progress;
    char line[512];
    if (live.stepsPerKB > 0) {
      const double done = static_cast<double>(p.position) / live.stepsPerKB;
      const double total = static_cast<double>(p.maximum) / live.stepsPerKB;
      const double seconds = std::chrono::duration<double>(now - live.started).count();
      // In the first 50 ms the rate shows as 0.0, as dividing by almost no time would give a wild
      // figure. Later, 64 KB done in 2 seconds shows 32.0 KB/s.
      const double rate = seconds > 0.05 ? done / seconds : 0.0;
      std::snprintf(line, sizeof line, "Device %d  %-9s %6.1f of %6.1f KB  %6.1f KB/s%s", channel,
                    p.phase.c_str(), done, total, rate, p.red ? "  failed" : "");
    } else if (!p.detail.empty()) {
      std::snprintf(line, sizeof line, "Device %d  %-9s %s%s", channel, p.phase.c_str(),
                    p.detail.c_str(), p.red ? "  failed" : "");
    } else {
      std::snprintf(line, sizeof line, "Device %d  %-9s %d of %d%s", channel, p.phase.c_str(),
                    p.position, p.maximum, p.red ? "  failed" : "");
    }
    // One cell short of the width: a line that fills the last column would leave the cursor
    // waiting to wrap, and the erase would then miss a line.
    const std::string fitted = FitToColumns(line, columns_ > 1 ? columns_ - 1 : 0);
    std::fprintf(err_, "%s\x1b[K\n", fitted.c_str());
    // Counted line by line for Erase(); a caller must have erased the previous lines first, or the
    // count would add up over both sets.
    ++drawn_;
  }
  std::fflush(err_);
  lastDraw_ = now;
}

}  // namespace velmir::cli
