// Serial numbers, fixed data and the run log through the real window against velmir-sim:
// what the units receive and write into their chips, and the log files a close leaves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>

#include "gang/production/run_log.h"
#include "gang_jobs_fixture.h"
#include "link/packet.h"
#include "link/unit_protocol.h"

namespace velmir::gang::ui {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string ReadText(const std::filesystem::path& file) {
  const Bytes bytes = ReadAll(file);
  return std::string(bytes.begin(), bytes.end());
}

// Keys go to whichever control holds the focus, as from a keyboard.
void FocusOn(QWidget* control) {
  control->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([control] { return control->hasFocus(); }));
}

void TypeInto(QLineEdit* edit, const QString& text) {
  ASSERT_NO_FATAL_FAILURE(FocusOn(edit));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
  QTest::keyClicks(QApplication::focusWidget(), text);
}

void SetTick(QAbstractButton* box, bool ticked) {
  if (box->isChecked() == ticked) return;
  ASSERT_NO_FATAL_FAILURE(FocusOn(box));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_EQ(box->isChecked(), ticked);
}

// Each Download ends in off-line mode; a unit whose cycle takes ten minutes sends its first
// info packet at once and the next only long after the test, so a following Download never
// meets an info packet where it awaits its reply.
const QStringList kQuietOffline{"--cycle-ms", "600000"};

class GangSerialE2E : public GangJobsE2E {
 protected:
  void Activate() {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  // Downloads and waits for unit count's "Operation Success!" in all.
  void Download(std::size_t successes) {
    Press(window_->SpdBtnDownLoad);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return LinesWith("Operation Success!").size() >= successes; }, 30000))
        << "boxes: " << CloseBoxes().join(QStringLiteral(" | ")).toStdString();
  }
};

struct SerialCase {
  const char* label;
  bool feature;
  bool ascii;
  bool decimal;
  bool quantity;
  const char* start;  // typed into SNEdit after the ticks
  const char* gain;
  const char* address;
  std::uint8_t flags;
  std::uint32_t snStart;
  std::uint16_t increment;
  std::uint32_t snAddress;
};

// Part of the feature's examples: hexadecimal, decimal, ASCII and the quantity limit.
const SerialCase kSerialCases[] = {
    {"HexDefaults", true, false, false, false, "0x00000000", "0x01", "0x0000FFF0", 0x00, 0, 1,
     0xFFF0},
    {"Decimal", true, false, true, false, "1000", "9999", "0x00001000", 0x08, 1000, 9999, 0x1000},
    {"AsciiDecimalQuantity", true, true, true, true, "-1", "0xFF", "$1FF0", 0x29, 0xFFFFFFFF, 255,
     0x1FF0},
    {"OffWithQuantity", false, false, false, true, "0x12345678", "$FFF", "0x100", 0x20, 0, 4095,
     0xFFFFFFFF},
};

TEST_F(GangSerialE2E, SerialNumberFieldsReachTheUnitAsGathered) {
  ASSERT_NO_FATAL_FAILURE(StartUnits(kQuietOffline, 1));
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  ASSERT_NO_FATAL_FAILURE(Activate());
  ChipSettingGroup& g = *window_->GroupBox2;
  std::size_t successes = 0;
  for (const SerialCase& c : kSerialCases) {
    SCOPED_TRACE(c.label);
    ASSERT_NO_FATAL_FAILURE(SetTick(g.CheckBoxSN, true));
    ASSERT_NO_FATAL_FAILURE(SetTick(g.ChkBoxStrSN, c.ascii));
    ASSERT_NO_FATAL_FAILURE(SetTick(g.ChkBoxSNDP, c.decimal));
    ASSERT_NO_FATAL_FAILURE(TypeInto(g.SNEdit, QString::fromUtf8(c.start)));
    ASSERT_NO_FATAL_FAILURE(TypeInto(g.GainEdit, QString::fromUtf8(c.gain)));
    ASSERT_NO_FATAL_FAILURE(TypeInto(g.AddrEdit, QString::fromUtf8(c.address)));
    ASSERT_NO_FATAL_FAILURE(SetTick(g.ChkBoxNumb, c.quantity));
    ASSERT_NO_FATAL_FAILURE(SetTick(g.CheckBoxSN, c.feature));
    ASSERT_NO_FATAL_FAILURE(Download(++successes));
    ASSERT_NO_FATAL_FAILURE(Dump(1));

    const Bytes settings = ReadAll(dump_ / "unit1" / "settings.bin");
    ASSERT_EQ(settings.size(), link::kSettingsSize);
    const JobSettings& gathered = Core().Settings();
    EXPECT_EQ(settings[link::kSetSnFlags], c.flags);
    EXPECT_EQ(settings[link::kSetSnLength], 4);
    EXPECT_EQ(link::GetU16(settings, link::kSetSnIncrement), c.increment);
    EXPECT_EQ(link::GetU32(settings, link::kSetSnAddress), c.snAddress);
    EXPECT_EQ(link::GetU32(settings, link::kSetSnStart), c.snStart);
    EXPECT_EQ(link::GetU32(settings, link::kSetQuantityLimit), 1000U);
    // Exactly as gathered.
    EXPECT_EQ(settings[link::kSetSnFlags], gathered.SnFlags);
    EXPECT_EQ(link::GetU16(settings, link::kSetSnIncrement), gathered.SnIncrement);
    EXPECT_EQ(link::GetU32(settings, link::kSetSnAddress), gathered.SnAddress);
    EXPECT_EQ(link::GetU32(settings, link::kSetSnStart), gathered.SnStart);
    EXPECT_EQ(g.SNEdit->text(), QString::fromUtf8(c.start)) << "the PC never advances it";
  }
}

TEST_F(GangSerialE2E, FixedDataWrapsAndOutsideTheRangeIsNotSent) {
  ASSERT_NO_FATAL_FAILURE(StartUnits(kQuietOffline, 1));
  ASSERT_NO_FATAL_FAILURE(
      ChooseChipAndLoad(QStringLiteral("MT5715xx"), QStringLiteral("sample_app_8k.bin"), 8));
  ASSERT_NO_FATAL_FAILURE(Activate());
  ASSERT_NO_FATAL_FAILURE(SetTick(window_->GroupBox2->CheckBoxSN, true));
  // What a Download sends without fixed data.
  ASSERT_NO_FATAL_FAILURE(Download(1));
  ASSERT_NO_FATAL_FAILURE(Dump(1));
  const Bytes baseJob = ReadAll(dump_ / "unit1" / "job.bin");
  ASSERT_GE(baseJob.size(), 8192U + 4096U);
  const AppImage& image = Core().Image();
  const std::uint16_t sum = image.ImageSum;
  const std::uint16_t crc = image.ImageCrc;

  ConfigSnDialog& dialog = *window_->ConfigSNForm;
  const auto writeFixed = [&](const char* address, const char* data) {
    bool shown = false;
    QTimer::singleShot(0, window_.get(), [&] {
      shown = dialog.isVisible();
      if (!shown) return;
      TypeInto(dialog.AddrEditSN, QString::fromUtf8(address));
      TypeInto(dialog.EditDataSN, QString::fromUtf8(data));
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    Press(window_->GroupBox2->ButtonCfgSN);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(dialog.isVisible());
  };

  // At 0xFFF0 the data lies outside the 8 KB image: nothing it sends changes.
  writeFixed("0xFFF0", "OUTSIDE");
  EXPECT_EQ(image.AppBuffer[0xFFF0], 'O');
  EXPECT_EQ(image.ImageSum, sum);
  EXPECT_EQ(image.ImageCrc, crc);
  ASSERT_NO_FATAL_FAILURE(Download(2));
  ASSERT_NO_FATAL_FAILURE(Dump(1));
  Bytes job = ReadAll(dump_ / "unit1" / "job.bin");
  EXPECT_TRUE(job == baseJob);
  Bytes settings = ReadAll(dump_ / "unit1" / "settings.bin");
  EXPECT_EQ(link::GetU16(settings, link::kSetImageSum), sum);
  EXPECT_EQ(link::GetU16(settings, link::kSetImageCrc), crc);
  EXPECT_EQ(std::string(job.begin(), job.end()).find("OUTSIDE"), std::string::npos);

  // At 0xFFFFF it wraps: 'B' and 'C' go to 0 and 1, inside the image, and are sent.
  writeFixed("0xFFFFF", "ABC");
  EXPECT_NE(image.ImageSum, sum);
  ASSERT_NO_FATAL_FAILURE(Download(3));
  ASSERT_NO_FATAL_FAILURE(Dump(1));
  job = ReadAll(dump_ / "unit1" / "job.bin");
  ASSERT_EQ(job.size(), baseJob.size());
  EXPECT_EQ(job[0], 'B');
  EXPECT_EQ(job[1], 'C');
  EXPECT_TRUE(std::equal(baseJob.begin() + 2, baseJob.end(), job.begin() + 2));
  settings = ReadAll(dump_ / "unit1" / "settings.bin");
  EXPECT_EQ(link::GetU16(settings, link::kSetImageSum), image.ImageSum);
  EXPECT_EQ(link::GetU16(settings, link::kSetImageCrc), image.ImageCrc);
  EXPECT_NE(ReadText(dump_ / "unit1" / "counters.txt").find("job=ready\n"), std::string::npos);
}

// Off-line production with serial numbers: every unit's good chips carry consecutive
// numbers from the start value by the increment, none twice, none skipped; failed chips
// use none.
TEST_F(GangSerialE2E, OfflineChipsCarryConsecutiveNumbers) {
  constexpr int kLimit = 25;
  ASSERT_NO_FATAL_FAILURE(StartUnits({"--cycle-ms", "20", "--fail-rate", "0.2"}, 2));
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  ASSERT_NO_FATAL_FAILURE(Activate());
  ChipSettingGroup& g = *window_->GroupBox2;
  ASSERT_NO_FATAL_FAILURE(SetTick(g.CheckBoxSN, true));
  ASSERT_NO_FATAL_FAILURE(TypeInto(g.SNEdit, QStringLiteral("0xFFFFFFF0")));
  ASSERT_NO_FATAL_FAILURE(TypeInto(g.GainEdit, QStringLiteral("7")));
  ASSERT_NO_FATAL_FAILURE(TypeInto(g.AddrEdit, QStringLiteral("0x3FF0")));
  ASSERT_NO_FATAL_FAILURE(SetTick(g.ChkBoxNumb, true));
  g.SpinEditNumb->setValue(kLimit);
  ASSERT_NO_FATAL_FAILURE(Download(2));

  // The units stop on their own after kLimit good chips.
  const auto stopped = [&] {
    Dump(2);
    for (int n = 1; n <= 2; ++n) {
      const std::string counters = ReadText(dump_ / ("unit" + std::to_string(n)) / "counters.txt");
      if (counters.find("quantity_stops=1\n") == std::string::npos) return false;
    }
    return true;
  };
  ASSERT_TRUE(QTest::qWaitFor(stopped, 30000));
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const auto unit = dump_ / ("unit" + std::to_string(n));
    const std::string counters = ReadText(unit / "counters.txt");
    EXPECT_NE(counters.find("serials_given=25\n"), std::string::npos) << counters;
    EXPECT_NE(counters.find("cycles_ok=25\n"), std::string::npos) << counters;
    char head[64];
    std::snprintf(head, sizeof head, "serial numbers given %d, next 0x%08X\n", kLimit,
                  0xFFFFFFF0U + 7U * kLimit);
    std::string expected = head;
    for (int k = 0; k < kLimit; ++k) {
      char line[40];
      std::snprintf(line, sizeof line, "%d 0x%08X\n", k + 1, 0xFFFFFFF0U + 7U * k);
      expected += line;
    }
    EXPECT_EQ(ReadText(unit / "serials.txt"), expected);
    // The last chip carries the last number, little-endian, at 0x3FF0.
    const Bytes chip = ReadAll(unit / "chip.bin");
    ASSERT_GE(chip.size(), 0x4000U);
    EXPECT_EQ(link::GetU32(chip, 0x3FF0), 0xFFFFFFF0U + 7U * (kLimit - 1));
  }
}

// The log settings through their dialog, and what closing the real window writes.
class GangLogE2E : public GangJobsE2E {
 protected:
  // A fresh window whose pane holds exactly `lines` lines, the log set up through the
  // dialog with keys and clicks.
  void OpenWith(std::size_t lines, bool automatic, int mode = 0, const QString& name = {}) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    LogConfigDialog& d = *window_->LogCfgForm;
    bool shown = false;
    QTimer::singleShot(0, window_.get(), [&] {
      shown = d.isVisible();
      if (!shown) return;
      if (!automatic) {
        Press(d.RadioGrpCreat->findChildren<QAbstractButton*>()[1]);
        Press(d.RadioGrpMod->findChildren<QAbstractButton*>()[mode]);
        TypeInto(d.EditLogName, name);
      }
      FocusOn(d.OK);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    });
    window_->CfgLog->trigger();
    ASSERT_TRUE(shown);
    ASSERT_FALSE(d.isVisible());
    window_->ClearInformation1->trigger();
    for (std::size_t i = 0; i < lines; ++i) {
      GangCoreTestAccess::AddInfoLine(Core(), "line " + std::to_string(i + 1) + " 操作成功");
    }
    expected_.clear();
    for (std::size_t i = 0; i < lines; ++i) expected_ += Lines()[i] + "\r\n";
  }

  // Exit, as the operator ends a run.
  void Exit() { Press(window_->SpdBtnExit); }

  std::vector<std::filesystem::path> AutoLogs() const {
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(workDir_.path().toStdString())) {
      if (entry.path().filename().string().rfind("MTx_", 0) == 0) logs.push_back(entry.path());
    }
    return logs;
  }

  std::string File(const char* name) const {
    return ReadText(std::filesystem::path(workDir_.path().toStdString()) / name);
  }

  std::string expected_;  // the pane's lines as a log holds them
};

TEST_F(GangLogE2E, AutomaticNameNeedsSevenLines) {
  ASSERT_NO_FATAL_FAILURE(OpenWith(6, true));
  Exit();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(AutoLogs().empty());

  ASSERT_NO_FATAL_FAILURE(OpenWith(7, true));
  Exit();
  const auto logs = AutoLogs();
  ASSERT_EQ(logs.size(), 1U);
  EXPECT_EQ(ReadText(logs[0]), expected_);
}

TEST_F(GangLogE2E, UserNamedLogs) {
  // Append twice: one header, then both runs.
  ASSERT_NO_FATAL_FAILURE(OpenWith(8, false, kLogModeAppend, QStringLiteral("runs.log")));
  std::string both = "Tarnex Log File!\r\n" + expected_;
  Exit();
  ASSERT_NO_FATAL_FAILURE(OpenWith(3, false, kLogModeAppend, QStringLiteral("runs.log")));
  both += expected_;
  Exit();
  EXPECT_EQ(File("runs.log"), both);

  // Overwrite a file of 100 lines with a pane of 10.
  {
    std::ofstream old(workDir_.filePath(QStringLiteral("old.log")).toStdString(), std::ios::binary);
    for (int i = 0; i < 100; ++i) old << "old line " << i << "\r\n";
  }
  ASSERT_NO_FATAL_FAILURE(OpenWith(10, false, kLogModeOverwrite, QStringLiteral("old.log")));
  Exit();
  EXPECT_EQ(File("old.log"), expected_);

  // A file that cannot be written keeps the window open; closing again retries.
  ASSERT_NO_FATAL_FAILURE(OpenWith(7, false, kLogModeNew, QStringLiteral("later/new.log")));
  Exit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !CloseBoxes().isEmpty(); }, kWaitMs));
  EXPECT_TRUE(window_->isVisible());
  ASSERT_TRUE(QDir(workDir_.path()).mkdir(QStringLiteral("later")));
  Exit();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(File("later/new.log"), expected_);
}

}  // namespace
}  // namespace velmir::gang::ui
