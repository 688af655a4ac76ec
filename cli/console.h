// Where velmir-cli's events go: the pane's lines on standard output exactly as the window's
// pane shows them, boxes as lines on standard error, and on a terminal one live progress
// line per unit redrawn in place; or, with --json, one JSON object per event on standard
// output and nothing else there.
//
// Contract:
//  - Standard output is flushed at once after every line, except while output is held
//    (HoldOutput(true): the program's event loop runs and calls Flush() on every tick of its
//    10 ms timer), so that production at the line's limit costs a write per tick, not per
//    line, and a pipe still sees each line within a tick. On a terminal every line goes out
//    at once. Standard error is flushed at once, after standard output.
//  - The progress lines are drawn on standard error, and only when it is a terminal that
//    takes cursor movements (not TERM=dumb): one line per unit that takes part, each cut to
//    the terminal's width so that none wraps, erased exactly before any other line is
//    written and drawn again after it, so they never end up in piped or logged output.
//  - Quiet: pane lines and progress are left out; results, counts, facts and boxes stay.
//  - JSON objects are written on one line each, with "event", "time" (ISO 8601, local time
//    with offset) and the event's fields (cli/json_events); see docs/cli.md.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/json_events.h"

namespace velmir::cli {

enum class BoxLevel { kInformation, kError, kPlain };

// A unit's progress, as the live line shows it.
struct UnitProgress {
  std::string phase;  // "download", "program", "read", "monitor", "upgrade", "verify"
  int position = 0;
  int maximum = 100;
  bool red = false;
  // Shown instead of the figures when set: what the unit does now (off-line production's
  // step and counts).
  std::string detail = {};
};

// The width of the terminal on fd in columns (TIOCGWINSZ); 0 when unknown.
int TerminalColumns(int fd);

// Whether progress lines may be drawn on fd: a terminal whose TERM takes cursor movements.
bool TakesCursorMovements(int fd);

// text cut to at most columns terminal cells (wide characters count two, control characters
// are dropped); columns 0 leaves it whole.
std::string FitToColumns(std::string_view text, int columns);

class Console {
 public:
  // out and err are normally stdout and stderr; live: draw progress lines (a terminal).
  Console(std::FILE* out, std::FILE* err, bool json, bool live);

  bool Json() const { return json_; }

  // Results and counts only: no pane lines, no progress.
  void SetQuiet(bool quiet);
  // The terminal's width; the progress lines are redrawn to fit it. 0: unknown (not cut).
  void SetColumns(int columns);
  // Follows the width of the terminal on fd: read now, and again after each SIGWINCH (the
  // handler only notes it; the lines are redrawn by the next output or Refresh()).
  void FollowTerminalWidth(int fd);
  // Redraws the progress lines when the terminal's width changed since the last drawing.
  void Refresh();

  void PaneLine(std::string_view line);
  void Box(BoxLevel level, std::string_view text);
  // A gauge moved. stepsPerKB: how many gauge steps make a KB (for the "KB done of KB"
  // figure); 0 when the gauge does not count KB.
  void Gauge(int channel, const UnitProgress& progress, int stepsPerKB);
  // The end of an operation on a unit.
  void UnitResult(int channel, std::string_view port, std::string_view unit, bool ok,
                  std::string_view phase);
  // The released job's job_id that every later `result` event names ("" for none).
  void SetJobId(std::string jobId) { jobId_ = std::move(jobId); }
  // Production counts of a unit (channel > 0) or of all units (channel 0).
  void Counts(int channel, long long ok, long long ng);
  // A fact for scripts: its fields in JSON mode (numbers unquoted), else text as a plain
  // line on standard output.
  using Field = EventField;
  void Record(std::string_view event, const std::vector<Field>& fields, std::string_view text);
  // An event for machines only: written in JSON mode, nothing otherwise (the pane's lines
  // and boxes already tell a person).
  void Event(std::string_view event, const std::vector<Field>& fields);
  // Clears the progress lines for good (the end of the run).
  void EndProgress();
  // Hands what standard output holds to the system.
  void Flush();
  // While held, lines wait for Flush(); letting go flushes.
  void HoldOutput(bool hold);
  ~Console();

 private:
  struct Live {
    UnitProgress progress;
    int stepsPerKB = 0;
    std::chrono::steady_clock::time_point started;
  };

  void Erase();
  void Draw();
  void WriteJson(std::string_view event, std::span<const Field> fields);
  void LineWritten();

  std::FILE* out_;
  std::FILE* err_;
  std::string jobId_;
  bool json_;
  bool live_;
  bool terminal_;  // standard output is a terminal
  bool held_ = false;
  std::map<int, Live> units_;
  bool quiet_ = false;
  int columns_ = 0;
  int widthFd_ = -1;  // the terminal whose width columns_ follows
  int drawn_ = 0;     // progress lines now on the terminal
  std::chrono::steady_clock::time_point lastDraw_{};
};

// Text from files, units or the database as it may reach a terminal: each line through
// link::EscapeForDisplay (control characters such as ESC, BEL and NUL, C1 controls and bytes
// that are not well-formed UTF-8 become \xNN, a backslash \\), the line breaks between
// lines kept. Every line velmir-cli prints goes through it, so no data can steer the
// terminal and a NUL cannot cut a message short.
std::string TerminalLines(std::string_view text);

// "velmir-cli: text" on err as one message: text through TerminalLines, its line breaks
// made spaces. For what is told before or without a Console.
void TellError(std::FILE* err, std::string_view text);

}  // namespace velmir::cli
