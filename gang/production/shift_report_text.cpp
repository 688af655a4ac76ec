/*
 * Lays the report's figures out as aligned plain text. ShiftReportText writes a summary line, then
 * the unit, failure and job sections in that order, building each table in a Table that is turned
 * into text only after its last row is in, because column widths depend on every row. FigureCells
 * supplies the same seven cells to unit, total and job rows, so its order has to match the tail of
 * both headings.
 */
#include "gang/production/shift_report_text.h"

#include <array>
#include <cstdio>
#include <vector>

namespace velmir::gang {
namespace {

// One decimal, rounded by printf: 97.46 gives "97.5". The buffer ends in a null whatever the
// value, so it can be returned as a string.
std::string Fixed1(double value) {
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%.1f", value);
  return text.data();
}

// Columns padded to the widest cell, numbers to the right.
class Table {
 public:
  explicit Table(std::vector<bool> rightAligned) : right_(std::move(rightAligned)) {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  std::string Text() const {
    // The alignment flags fix the number of columns: cells beyond them are left out, and a shorter
    // row simply ends early.
    std::vector<std::size_t> width(right_.size(), 0);
    for (const auto& row : rows_) {
      for (std::size_t i = 0; i < row.size() && i < width.size(); ++i) {
        width[i] = std::max(width[i], row[i].size());
      }
    }
    std::string text;
    for (const auto& row : rows_) {
      // This space and the one before each cell indent the table by two, in line with the "  none"
      // of an empty section. Padding after the last cell is trimmed again.
      std::string line = " ";
      for (std::size_t i = 0; i < row.size() && i < width.size(); ++i) {
        // Cannot go below zero, since the first pass took the maximum over these same cells. Under
        // the heading "cycles" (6) a cell "12" gets four spaces.
        const std::string pad(width[i] - row[i].size(), ' ');
        line += " " + (right_[i] ? pad + row[i] : row[i] + pad);
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      text += line + "\n";
    }
    return text;
  }

 private:
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> rows_;
};

// A unit without a first or last time shows "-", as a missing yield or rate does, so no figure
// column is left blank.
std::vector<std::string> FigureCells(const Figures& f) {
  return {std::to_string(f.cycles),
          std::to_string(f.ok),
          std::to_string(f.ng),
          YieldText(f),
          ChipsPerHourText(f),
          f.firstTime.empty() ? "-" : f.firstTime,
          f.lastTime.empty() ? "-" : f.lastTime};
}

}  // namespace

std::string YieldText(const Figures& figures) {
  // Yield() is a fraction or nothing, hence the factor: 0.975 becomes "97.5%".
  const auto yield = figures.Yield();
  return yield ? Fixed1(*yield * 100.0) + "%" : "-";
}

std::string ChipsPerHourText(const Figures& figures) {
  const auto rate = figures.ChipsPerHour();
  return rate ? Fixed1(*rate) : "-";
}

std::string JobText(const JobKey& job) {
  // Only a key with all five parts empty counts as unknown. A partly filled key keeps its
  // separating spaces, so the position still tells which part is missing.
  const auto& [chip, size, crc, sum, boot] = job;
  if (chip.empty() && size.empty() && crc.empty() && sum.empty() && boot.empty()) {
    return "(no job known)";
  }
  return chip + " " + size + " " + crc + " " + sum + " " + boot;
}

std::string ShiftReportText(const ShiftReport& report, const record::RecordSet& set) {
  std::string text = "Production report: " + std::to_string(set.filesRead) + " file(s), " +
                     std::to_string(report.total.cycles) + " cycle(s), " +
                     std::to_string(set.ProblemCount()) + " problem(s)\n\n";

  // One flag per heading below, true for right-aligned; a new column needs a flag, a heading and a
  // cell in each row, the total included.
  Table units({true, false, false, true, true, true, true, true, false, false});
  units.Add({"channel", "port", "unit", "cycles", "OK", "NG", "yield", "chips/h", "first", "last"});
  for (const ChannelFigures& channel : report.channels) {
    std::vector<std::string> row = {std::to_string(channel.channel), channel.port, channel.unit};
    for (std::string& cell : FigureCells(channel.figures)) row.push_back(std::move(cell));
    units.Add(std::move(row));
  }
  // The two empty cells stand under port and unit, so that the total's figures start in the cycles
  // column.
  std::vector<std::string> total = {"Total", "", ""};
  for (std::string& cell : FigureCells(report.total)) total.push_back(std::move(cell));
  units.Add(std::move(total));
  text += units.Text();

  text += "\nFailure codes, most frequent first:\n";
  if (report.total.failures.empty()) {
    text += "  none\n";
  } else {
    Table failures({true, true, true, false, false});
    failures.Add({"code", "count", "share", "channels", "text"});
    for (const FailureCount& failure : report.total.failures) {
      std::string where;
      // Lists the channels that had this code, each with its own count: three on channel 1 and two
      // on channel 4 read "1:3 4:2".
      for (const ChannelFigures& channel : report.channels) {
        for (const FailureCount& own : channel.figures.failures) {
          if (own.code != failure.code) continue;
          where += (where.empty() ? "" : " ") + std::to_string(channel.channel) + ":" +
                   std::to_string(own.count);
        }
      }
      // The share is of the failed cycles, not of all cycles: 3 of 12 NG gives "25.0%". The casts
      // keep the division from being done in integers, where it would yield 0.
      failures.Add({std::to_string(failure.code), std::to_string(failure.count),
                    Fixed1(100.0 * static_cast<double>(failure.count) /
                           static_cast<double>(report.total.ng)) +
                        "%",
                    where, failure.text});
    }
    text += failures.Text();
  }

  text += "\nJobs (chip, data_size, image_crc, image_sum, boot_crc):\n";
  if (report.jobs.empty()) {
    text += "  none\n";
  } else {
    Table jobs({false, false, true, true, true, true, true, false, false});
    jobs.Add({"job", "channels", "cycles", "OK", "NG", "yield", "chips/h", "first", "last"});
    // A job with an id reads as its quoted name, up to eight characters of the id and the key in
    // brackets; one without an id shows the key alone. Its channels are joined as "1,3".
    for (const JobFigures& job : report.jobs) {
      std::string channels;
      for (int channel : job.channels) {
        channels += (channels.empty() ? "" : ",") + std::to_string(channel);
      }
      // A released job is named as its operators know it: its name and short id.
      std::vector<std::string> row = {
          job.jobId.empty()
              ? JobText(job.job)
              : "\"" + job.jobName + "\" " + job.jobId.substr(0, 8) + " (" + JobText(job.job) + ")",
          channels};
      for (std::string& cell : FigureCells(job.figures)) row.push_back(std::move(cell));
      jobs.Add(std::move(row));
    }
    text += jobs.Text();
  }
  return text;
}

}  // namespace velmir::gang
