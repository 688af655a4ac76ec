// The shift report's page in a real browser: headless Chromium renders it from the file, and
// the figures it shows (the DOM after parsing) must be those the test counts in the records it
// wrote. The screenshot of the page is kept for the README when VELMIR_REPORT_SCREENSHOT names
// a file (scripts/screenshot.sh does).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/report_command.h"
#include "tests/image/temp_dir.h"

namespace velmir::cli {
namespace {

namespace fs = std::filesystem;
using image::testing_files::ReadFile;
using image::testing_files::TempDir;
using image::testing_files::WriteFile;

struct Counts {
  long long cycles = 0, ok = 0, ng = 0;
};

std::string Percent(const Counts& c) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f%%", 100.0 * c.ok / c.cycles);
  return text.data();
}

// Two days of three units; every seventh chip of unit 2 and every eleventh of unit 3 fails.
std::string Records(std::map<std::string, Counts>& want, int day) {
  std::string text =
      "time,channel,port,unit,result_code,result_text,channel_ok,channel_ng,total_ok,total_ng,"
      "chip,data_size,image_crc,image_sum,boot_crc\r\n";
  for (int i = 0; i < 300; ++i) {
    const int channel = i % 3 + 1;
    const bool failed = (channel == 2 && i % 7 == 0) || (channel == 3 && i % 11 == 0);
    const int second = 6 * 3600 + i * 40;
    std::array<char, 200> line{};
    std::snprintf(line.data(), line.size(),
                  "2026-12-%02dT%02d:%02d:%02d+01:00,%d,sim%d,Velmir200-MT V14,%d,%s,0,0,0,0,"
                  "MT5725xx,16384,0x1A2B,0x3C4D,0x5E6F\r\n",
                  day, second / 3600, second / 60 % 60, second % 60, channel, channel,
                  failed ? 49 : 6, failed ? "Failed : Error=0x31!" : "Successed!");
    text += line.data();
    for (const std::string& key : {std::to_string(channel), std::string("total")}) {
      ++want[key].cycles;
      ++(failed ? want[key].ng : want[key].ok);
    }
  }
  return text;
}

// The text of the cell data-figure="figure" in the row data-channel="channel" of the DOM.
std::string Cell(const std::string& dom, const std::string& channel, const std::string& figure) {
  const std::size_t row = dom.find(" data-channel=\"" + channel + "\"");
  if (row == std::string::npos) return "(no row)";
  const std::size_t rowEnd = dom.find("</tr>", row);
  const std::string open = "data-figure=\"" + figure + "\">";
  const std::size_t cell = dom.find(open, row);
  if (cell == std::string::npos || cell > rowEnd) return "(no cell)";
  const std::size_t start = cell + open.size();
  return dom.substr(start, dom.find('<', start) - start);
}

std::string Chromium() {
  for (const char* name : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (fs::exists(name)) return name;
  }
  return "";
}

// Runs the browser on page with one more argument; its own output goes to log.
int RunChromium(const fs::path& profile, const std::string& argument, const fs::path& page,
                const fs::path& out, const fs::path& log) {
  const std::string command =
      "timeout 90 " + Chromium() +
      " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
      " --disable-component-update --disable-sync --hide-scrollbars --user-data-dir='" +
      profile.string() + "' " + argument + " 'file://" + page.string() + "' >'" + out.string() +
      "' 2>'" + log.string() + "'";
  return std::system(command.c_str());
}

TEST(ReportInBrowser, ShowsTheFiguresOfTheRecords) {
  if (Chromium().empty()) {
    GTEST_SKIP() << "chromium is not installed (scripts/deps.sh build installs it)";
  }
  TempDir dir;
  std::map<std::string, Counts> want;
  WriteFile(dir / "Production_2026-12-15.csv", Records(want, 15));
  WriteFile(dir / "Production_2026-12-16.csv",
            Records(want, 16) + "2026-12-16T23:00:00+01:00,2\r\n");
  const fs::path page = dir / "report.html";
  CliOptions options =
      ParseCommandLine({"report", "--workdir", dir.path().string(), "--html", page.string()});
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_EQ(RunReport(options, out, err), kExitSuccess);
  std::fclose(out);
  std::fclose(err);

  const fs::path dom = dir / "dom.html";
  ASSERT_EQ(RunChromium(dir / "profile-dom", "--dump-dom", page, dom, dir / "dom.log"), 0)
      << ReadFile(dir / "dom.log").size() << " bytes of browser messages";
  const std::vector<std::uint8_t> bytes = ReadFile(dom);
  const std::string text(bytes.begin(), bytes.end());
  ASSERT_NE(text.find("<h1>Production report</h1>"), std::string::npos) << text.substr(0, 400);
  for (const auto& [channel, counts] : want) {
    SCOPED_TRACE("channel " + channel);
    EXPECT_EQ(Cell(text, channel, "cycles"), std::to_string(counts.cycles));
    EXPECT_EQ(Cell(text, channel, "ok"), std::to_string(counts.ok));
    EXPECT_EQ(Cell(text, channel, "ng"), std::to_string(counts.ng));
    EXPECT_EQ(Cell(text, channel, "yield"), Percent(counts));
  }
  EXPECT_EQ(Cell(text, "total", "first"), "2026-12-15T06:00:00+01:00");
  EXPECT_EQ(Cell(text, "total", "last"), "2026-12-16T09:19:20+01:00");
  // The damaged line is named on the page too, and nothing is loaded from elsewhere.
  EXPECT_NE(text.find("Production_2026-12-16.csv:302: 2 fields"), std::string::npos);
  EXPECT_EQ(text.find(" src="), std::string::npos);
  EXPECT_EQ(text.find(" href="), std::string::npos);

  const fs::path shot = dir / "report.png";
  ASSERT_EQ(RunChromium(dir / "profile-shot",
                        "--window-size=1300,1500 --screenshot='" + shot.string() + "'", page,
                        dir / "shot.out", dir / "shot.log"),
            0);
  const std::vector<std::uint8_t> png = ReadFile(shot);
  ASSERT_GT(png.size(), 10000U);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  if (const char* keep = std::getenv("VELMIR_REPORT_SCREENSHOT"); keep != nullptr && *keep) {
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace velmir::cli
