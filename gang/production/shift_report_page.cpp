/*
 * Turns a tallied ShiftReport and the reader's RecordSet into one HTML page, returned as a string
 * with its styles and SVG charts inline. ShiftReportPage appends the sections from top to bottom
 * and calls LineChart and ParetoChart for the drawings and FigureCells for the columns that the
 * units and jobs tables share. Text taken from the records goes through Escaped, and coordinates
 * through Num or std::to_string. The charts over time need at least one cycle; the other sections
 * also stand for an empty report.
 */
#include "gang/production/shift_report_page.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "gang/production/shift_report_text.h"

namespace velmir::gang {
namespace {

// One colour and one dash pattern per channel, so that the lines differ without colour too.
constexpr std::array<const char*, 9> kColours = {"#222222", "#1f77b4", "#d62728",
                                                 "#2ca02c", "#9467bd", "#ff7f0e",
                                                 "#8c564b", "#e377c2", "#17becf"};
// Shares its index with kColours: 0 for all units, 1 to 8 for the channels. A further channel
// needs an entry in both arrays. An empty pattern draws a solid line.
constexpr std::array<const char*, 9> kDashes = {"",    "",    "6 3", "2 2",    "8 3 2 3",
                                                "1 3", "9 4", "4 4", "3 3 1 3"};

// Covers both quote characters as well, so the result fits into element text and into quoted
// attributes. Each input character is looked at once, so the ampersand of a replacement is not
// escaped again. Other bytes pass unchanged, which keeps UTF-8 sequences whole.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Used for SVG coordinates as well as for shown numbers. snprintf takes the decimal mark from the
// C locale, and the coordinates need a point there, because a comma separates x from y.
std::string Num(double value) {
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%.1f", value);
  return text.data();
}

// The offset of the records' first time ("+01:00"), so the charts' times read as the
// records' own.
long long OffsetOf(std::string_view isoTime) {
  // An offset of 0 makes the labels read as UTC; that is the result for text too short to hold an
  // offset.
  if (isoTime.size() < 6) return 0;
  const std::string_view tail = isoTime.substr(isoTime.size() - 6);
  // The last six characters must have a sign first and a colon in fourth place. A time ending in Z
  // fails this test and also gets 0.
  if ((tail[0] != '+' && tail[0] != '-') || tail[3] != ':') return 0;
  const long long hours = (tail[1] - '0') * 10 + (tail[2] - '0');
  const long long minutes = (tail[4] - '0') * 10 + (tail[5] - '0');
  // The sign applies to hours and minutes together: -03:30 gives -(10800 + 1800) = -12600 seconds.
  return (hours * 3600 + minutes * 60) * (tail[0] == '-' ? -1 : 1);
}

// Gives month-day hour:minute in the records' own offset, without the year. Epoch 0 with an offset
// of 3600 reads 01-01 01:00.
std::string TimeLabel(long long epoch, long long offset) {
  long long local = epoch + offset;
  // Rounds down also before 1970, where plain division would round towards zero: local -1 gives
  // day -1, and secondOfDay becomes 86399 instead of a negative number.
  long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const long long secondOfDay = local - days * 86400;
  // Civil date from days since 1970 (the inverse of the reader's).
  days += 719468;
  // The shift above moved day 0 to 1 March of year 0, so that a leap day comes last in its year.
  // An era is 400 years, or 146097 days; the adjustment for negative days again makes the division
  // round down.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March here: mp 0 is March, 10 is January and 11 is February. This is why the
  // month below adds 3 up to mp 9 and subtracts 9 from there on.
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  std::array<char, 64> text{};  // wide enough for any long long, as -Wformat-truncation asks
  std::snprintf(text.data(), text.size(), "%02lld-%02lld %02lld:%02lld", month, day,
                secondOfDay / 3600, secondOfDay / 60 % 60);
  return text.data();
}

// One line of a chart. values[i] belongs to the report's period i, so its length must match the
// periods of index 0, from which LineChart takes its x scale. An empty value interrupts the line.
struct Series {
  std::string label;
  int colour = 0;  // index into kColours and kDashes
  std::vector<std::optional<double>> values;
};

// The margins leave LineChart a plot of 554 by 206. kRight makes room for the legend, kBottom for
// the time labels and the unit text; ParetoChart has no legend and takes 60 at the right instead.
constexpr int kWidth = 760, kHeight = 260, kLeft = 56, kRight = 150, kTop = 14, kBottom = 40;

// A line chart over the report's periods: axes with ticks, one polyline per series (a gap
// where a period has no value), a legend at the right.
std::string LineChart(const std::string& title, const std::string& unitText, double yMax,
                      const std::vector<Series>& series, const ShiftReport& report,
                      long long offset) {
  // at() throws when the report has no entry for index 0, so the caller draws this chart only when
  // there are cycles.
  const auto& periods = report.periods.at(0);
  const int plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  const std::size_t n = periods.size();
  // Spreads the periods over the full plot width, first at the left edge and last at the right. A
  // single period goes to the middle, x = 333, since n - 1 would be a zero divisor.
  auto x = [&](std::size_t i) {
    return kLeft + (n <= 1 ? plotW / 2.0 : plotW * static_cast<double>(i) / (n - 1.0));
  };
  // SVG's y grows downwards, hence the subtraction. Values above yMax are held at the top edge,
  // and yMax must be above zero. With yMax 100 a value of 50 lands at 14 + 206 - 103 = 117.
  auto y = [&](double v) { return kTop + plotH - plotH * std::min(v, yMax) / yMax; };
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"" +
                    Escaped(title) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
                    std::to_string(kHeight) + "\" width=\"" + std::to_string(kWidth) +
                    "\" height=\"" + std::to_string(kHeight) + "\"><title>" + Escaped(title) +
                    "</title>";
  // Axes and grid.
  for (int tick = 0; tick <= 4; ++tick) {
    const double v = yMax * tick / 4.0;
    svg += "<line x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(kLeft + plotW) +
           "\" y1=\"" + Num(y(v)) + "\" y2=\"" + Num(y(v)) + "\" stroke=\"#ddd\"/>";
    svg += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + Num(y(v) + 4) +
           "\" text-anchor=\"end\" font-size=\"11\">" + Num(v) + "</text>";
  }
  svg += "<line x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(kLeft) + "\" y1=\"" +
         std::to_string(kTop) + "\" y2=\"" + std::to_string(kTop + plotH) + "\" stroke=\"#000\"/>";
  svg += "<line x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(kLeft + plotW) +
         "\" y1=\"" + std::to_string(kTop + plotH) + "\" y2=\"" + std::to_string(kTop + plotH) +
         "\" stroke=\"#000\"/>";
  // At most five time labels, so they don't run into each other however many periods there are.
  const std::size_t labels = std::min<std::size_t>(n, 5);
  for (std::size_t l = 0; l < labels; ++l) {
    // Spaces the labels evenly by index and includes both ends: 60 periods give 0, 14, 29, 44 and
    // 59. A single label takes index 0, which avoids dividing by zero.
    const std::size_t i = labels <= 1 ? 0 : l * (n - 1) / (labels - 1);
    svg += "<text x=\"" + Num(x(i)) + "\" y=\"" + std::to_string(kTop + plotH + 16) +
           "\" text-anchor=\"middle\" font-size=\"11\">" + TimeLabel(periods[i].start, offset) +
           "</text>";
  }
  svg += "<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kHeight - 4) +
         "\" font-size=\"11\">" + Escaped(unitText) + "</text>";
  // The lines, then the legend.
  int legendRow = 0;
  for (const Series& s : series) {
    std::string points;
    // Ends the current run of points as a polyline of its own, so that a gap is not bridged. With
    // several gaps in a row points is empty and nothing is drawn.
    auto flush = [&] {
      if (points.empty()) return;
      svg += std::string("<polyline fill=\"none\" stroke-width=\"2\" stroke=\"") +
             kColours[s.colour] + "\" stroke-dasharray=\"" + kDashes[s.colour] + "\" points=\"" +
             points + "\"/>";
      points.clear();
    };
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      if (!s.values[i]) {
        flush();
        continue;
      }
      points += Num(x(i)) + "," + Num(y(*s.values[i])) + " ";
      // A point between two gaps draws no line: its mark shows it.
      const bool alone =
          (i == 0 || !s.values[i - 1]) && (i + 1 == s.values.size() || !s.values[i + 1]);
      if (alone) {
        svg += "<circle cx=\"" + Num(x(i)) + "\" cy=\"" + Num(y(*s.values[i])) +
               "\" r=\"3\" fill=\"" + kColours[s.colour] + "\"/>";
      }
    }
    // The last run has no gap after it to end it.
    flush();
    // Rows are 18 apart from y = 24; all units and eight channels end at y = 168, still inside the
    // picture.
    const int ly = kTop + 10 + legendRow * 18;
    svg += std::string("<line x1=\"") + std::to_string(kWidth - kRight + 10) + "\" x2=\"" +
           std::to_string(kWidth - kRight + 40) + "\" y1=\"" + std::to_string(ly) + "\" y2=\"" +
           std::to_string(ly) + "\" stroke-width=\"2\" stroke=\"" + kColours[s.colour] +
           "\" stroke-dasharray=\"" + kDashes[s.colour] + "\"/>";
    svg += "<text x=\"" + std::to_string(kWidth - kRight + 46) + "\" y=\"" +
           std::to_string(ly + 4) + "\" font-size=\"12\">" + Escaped(s.label) + "</text>";
    ++legendRow;
  }
  return svg + "</svg>\n";
}

std::string ParetoChart(const Figures& total) {
  constexpr std::size_t kBars = 12;
  std::vector<std::pair<std::string, long long>> bars;
  long long other = 0;
  // Relies on failures being sorted most frequent first: the first twelve codes get a bar each,
  // and the rest are summed into one bar named "other".
  for (std::size_t i = 0; i < total.failures.size(); ++i) {
    if (i < kBars) {
      bars.emplace_back(std::to_string(total.failures[i].code), total.failures[i].count);
    } else {
      other += total.failures[i].count;
    }
  }
  if (other > 0) bars.emplace_back("other", other);
  const int plotW = kWidth - kLeft - 60, plotH = kHeight - kTop - kBottom;
  const long long top = bars.empty() ? 1 : std::max<long long>(bars.front().second, 1);
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"Failure Pareto\" "
      "viewBox=\"0 0 " +
      std::to_string(kWidth) + " " + std::to_string(kHeight) + "\" width=\"" +
      std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) +
      "\"><title>Failure Pareto</title>";
  svg += "<line x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(kLeft + plotW) +
         "\" y1=\"" + std::to_string(kTop + plotH) + "\" y2=\"" + std::to_string(kTop + plotH) +
         "\" stroke=\"#000\"/>";
  // Without failures the axis and a note are the whole chart; returning here also keeps the slot
  // width from being divided by zero bars.
  if (bars.empty()) {
    return svg + "<text x=\"" + std::to_string(kLeft + 10) + "\" y=\"" +
           std::to_string(kTop + plotH / 2) + "\" font-size=\"14\">no failures</text></svg>\n";
  }
  // The plot is 644 wide, so 13 bars get about 49.5 each. A bar fills 70% of its slot with 15%
  // free on either side, and bx + slot * 0.35 is its centre.
  const double slot = static_cast<double>(plotW) / static_cast<double>(bars.size());
  long long running = 0;
  std::string cumulative;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const double h = plotH * static_cast<double>(bars[i].second) / static_cast<double>(top);
    const double bx = kLeft + slot * static_cast<double>(i) + slot * 0.15;
    svg += "<rect data-code=\"" + bars[i].first + "\" x=\"" + Num(bx) + "\" y=\"" +
           Num(kTop + plotH - h) + "\" width=\"" + Num(slot * 0.7) + "\" height=\"" + Num(h) +
           "\" fill=\"#d62728\"/>";
    svg += "<text x=\"" + Num(bx + slot * 0.35) + "\" y=\"" + Num(kTop + plotH - h - 3) +
           "\" text-anchor=\"middle\" font-size=\"11\">" + std::to_string(bars[i].second) +
           "</text>";
    svg += "<text x=\"" + Num(bx + slot * 0.35) + "\" y=\"" + std::to_string(kTop + plotH + 16) +
           "\" text-anchor=\"middle\" font-size=\"11\">" + bars[i].first + "</text>";
    running += bars[i].second;
    // The share is of all NG chips, so the line reaches 100% at the last bar when the failure
    // counts add up to total.ng. Counts of 6, 3 and 1 with ng 10 give 0.6, 0.9 and 1.0.
    const double share = static_cast<double>(running) / static_cast<double>(total.ng);
    cumulative += Num(bx + slot * 0.35) + "," + Num(kTop + plotH - plotH * share) + " ";
  }
  svg += "<polyline fill=\"none\" stroke=\"#000\" stroke-dasharray=\"4 2\" points=\"" + cumulative +
         "\"/>";
  svg += "<text x=\"" + std::to_string(kLeft + plotW + 4) + "\" y=\"" + std::to_string(kTop + 4) +
         "\" font-size=\"11\">100%</text>";
  svg += "<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kHeight - 4) +
         "\" font-size=\"11\">result code: failed chips (bars), cumulative share (dashed "
         "line)</text>";
  return svg + "</svg>\n";
}

// Makes seven cells in the order of kFigureHeads. A column added or moved here must be changed
// there too, or the values stand under the wrong heading in both the units and the jobs table.
// Missing times show as a dash.
std::string FigureCells(const Figures& f) {
  auto cell = [](const char* name, const std::string& value) {
    return std::string("<td data-figure=\"") + name + "\">" + Escaped(value) + "</td>";
  };
  return cell("cycles", std::to_string(f.cycles)) + cell("ok", std::to_string(f.ok)) +
         cell("ng", std::to_string(f.ng)) + cell("yield", YieldText(f)) +
         cell("chips-per-hour", ChipsPerHourText(f)) +
         cell("first", f.firstTime.empty() ? "-" : f.firstTime) +
         cell("last", f.lastTime.empty() ? "-" : f.lastTime);
}

constexpr const char* kFigureHeads =
    "<th>cycles</th><th>OK</th><th>NG</th><th>yield</th><th>chips/h</th><th>first</th>"
    "<th>last</th>";

}  // namespace

std::string ShiftReportPage(const ShiftReport& report, const record::RecordSet& set) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Production report</title><style>"
      "body{font-family:sans-serif;margin:1.5em;color:#111}"
      "table{border-collapse:collapse;margin:.5em 0 1.5em}"
      "th,td{border:1px solid #aaa;padding:.25em .6em;text-align:right;white-space:nowrap}"
      "th{background:#eee}td.text{text-align:left}tr.total td{font-weight:bold}"
      "svg{display:block;margin:.5em 0 1.5em;max-width:100%;height:auto}"
      "</style></head><body>\n<h1>Production report</h1>\n";
  page += "<p id=\"summary\">" + std::to_string(set.filesRead) + " file(s), " +
          std::to_string(report.total.cycles) + " cycle(s), " + std::to_string(set.ProblemCount()) +
          " problem(s)";
  // An empty report has no first and last time to name.
  if (report.total.cycles > 0) {
    page += ", from " + Escaped(report.total.firstTime) + " to " + Escaped(report.total.lastTime);
  }
  page +=
      "</p>\n<h2>Units</h2>\n<table id=\"units\"><thead><tr><th>channel</th><th>port</th>"
      "<th>unit</th>" +
      std::string(kFigureHeads) + "</tr></thead><tbody>\n";
  for (const ChannelFigures& c : report.channels) {
    page += "<tr data-channel=\"" + std::to_string(c.channel) + "\"><td>" +
            std::to_string(c.channel) + "</td><td class=\"text\">" + Escaped(c.port) +
            "</td><td class=\"text\">" + Escaped(c.unit) + "</td>" + FigureCells(c.figures) +
            "</tr>\n";
  }
  // The two empty cells stand for port and unit and keep the total's figures under their headings.
  page += "<tr class=\"total\" data-channel=\"total\"><td>Total</td><td></td><td></td>" +
          FigureCells(report.total) + "</tr>\n</tbody></table>\n";

  // Without cycles there may be no periods for index 0, and periodSeconds may still be 0, which
  // would be the divisor below.
  if (report.total.cycles > 0) {
    // The first record's offset serves for every label, even if later records carry another one.
    const long long offset = OffsetOf(report.total.firstTime);
    // Scales a period's count to an hour: with periods of 300 seconds the factor is 12, so 25
    // cycles show as 300 chips per hour.
    const double perHour = 3600.0 / static_cast<double>(report.periodSeconds);
    std::vector<Series> throughput, yield;
    // Starting at 1 keeps the chart's scale above zero and from shrinking below one chip per hour.
    double most = 1;
    // The map is ordered by channel, so index 0, all units, is drawn first and heads the legend.
    // The channel number is also the index of the colour and dash pattern.
    for (const auto& [channel, periods] : report.periods) {
      Series rate{channel == 0 ? "all units" : "unit " + std::to_string(channel), channel, {}};
      Series good{rate.label, channel, {}};
      for (const PeriodCount& p : periods) {
        rate.values.push_back(static_cast<double>(p.cycles) * perHour);
        // A period without cycles is a true zero for the throughput but has no yield, so it
        // becomes a gap instead of dropping to 0%.
        good.values.push_back(p.cycles == 0 ? std::nullopt
                                            : std::optional<double>(100.0 * p.ok / p.cycles));
        most = std::max(most, static_cast<double>(p.cycles) * perHour);
      }
      throughput.push_back(std::move(rate));
      yield.push_back(std::move(good));
    }
    // The throughput scale leaves 10% above the highest rate, while the yield's is fixed at 100 so
    // that reports can be compared by eye.
    page += "<h2>Throughput over time</h2>\n" +
            LineChart("Throughput over time",
                      "chips per hour, per " + std::to_string(report.periodSeconds / 60) + " min",
                      most * 1.1, throughput, report, offset) +
            "<h2>Yield over time</h2>\n" +
            LineChart("Yield over time", "yield in %", 100.0, yield, report, offset);
  }

  page += "<h2>Failure codes</h2>\n" + ParetoChart(report.total);
  page +=
      "<table id=\"failures\"><thead><tr><th>code</th><th>count</th><th>share</th>"
      "<th>text</th></tr></thead><tbody>\n";
  // Lists every code, also those the chart sums into "other". The division by ng happens only
  // inside the loop, so a report without failures does not reach it.
  for (const FailureCount& f : report.total.failures) {
    page += "<tr data-code=\"" + std::to_string(f.code) + "\"><td>" + std::to_string(f.code) +
            "</td><td data-figure=\"count\">" + std::to_string(f.count) + "</td><td>" +
            Num(100.0 * static_cast<double>(f.count) / static_cast<double>(report.total.ng)) +
            "%</td><td class=\"text\">" + Escaped(f.text) + "</td></tr>\n";
  }
  page +=
      "</tbody></table>\n<h2>Jobs</h2>\n<table id=\"jobs\"><thead><tr><th>chip</th>"
      "<th>data_size</th><th>image_crc</th><th>image_sum</th><th>boot_crc</th>"
      "<th>channels</th>" +
      std::string(kFigureHeads) + "</tr></thead><tbody>\n";
  for (const JobFigures& job : report.jobs) {
    // The names follow the order of the JobKey tuple, which must also be the order of the five
    // headings above.
    const auto& [chip, size, crc, sum, boot] = job.job;
    std::string channels;
    for (int channel : job.channels) {
      channels += (channels.empty() ? "" : ",") + std::to_string(channel);
    }
    page += "<tr data-job=\"" + Escaped(JobText(job.job)) + "\"><td class=\"text\">" +
            Escaped(chip.empty() ? "(no job known)" : chip) + "</td><td>" + Escaped(size) +
            "</td><td>" + Escaped(crc) + "</td><td>" + Escaped(sum) + "</td><td>" + Escaped(boot) +
            "</td><td>" + channels + "</td>" + FigureCells(job.figures) + "</tr>\n";
  }
  page += "</tbody></table>\n";
  if (!set.problems.empty()) {
    page += "<h2>Lines not taken</h2>\n<ul id=\"problems\">\n";
    // A problem without a positive line number is shown with its file name alone.
    for (const record::RecordProblem& p : set.problems) {
      page += "<li>" + Escaped(p.file) + (p.line > 0 ? ":" + std::to_string(p.line) : "") + ": " +
              Escaped(p.what) + "</li>\n";
    }
    if (set.problemsLeftOut > 0) {
      page += "<li>and " + std::to_string(set.problemsLeftOut) + " more</li>\n";
    }
    page += "</ul>\n";
  }
  return page + "</body></html>\n";
}

}  // namespace velmir::gang
