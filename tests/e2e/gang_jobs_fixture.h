// The jobs' end-to-end fixture: the real window beside velmir-sim with a dump folder, the
// sample files in the working folder, scripted file dialogs, and helpers that choose a chip
// and load an image, close message boxes, dump the units and read their counters.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "gang_e2e_fixture.h"
#include "link/unit_protocol.h"
#include "tests/support/scripted_dialogs.h"

namespace velmir::gang::ui {

inline std::vector<std::uint8_t> ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// got holds want from byte from on; says where it does not.
inline ::testing::AssertionResult SameBytes(const std::vector<std::uint8_t>& got, std::size_t from,
                                            std::span<const std::uint8_t> want) {
  if (got.size() < from + want.size()) {
    return ::testing::AssertionFailure() << "only " << got.size() << " bytes";
  }
  const auto [w, g] =
      std::mismatch(want.begin(), want.end(), got.begin() + static_cast<std::ptrdiff_t>(from));
  if (w == want.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "byte " << from + static_cast<std::size_t>(w - want.begin()) << " is "
         << static_cast<int>(*g) << ", not " << static_cast<int>(*w);
}

class GangJobsE2E : public GangWindowE2E {
 protected:
  void SetUp() override {
    GangWindowE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(WriteSamples());
  }

  // velmir-sim with `units` units and a dump folder, then the window once it has found them.
  void StartUnits(const QStringList& extra, int units = 8) {
    units_ = units;
    dump_ = std::filesystem::path(runtimeDir_.path().toStdString()) / "dump";
    QStringList args{"--units", QString::number(units), "--dump",
                     QString::fromStdString(dump_.string())};
    args << extra;
    ASSERT_NO_FATAL_FAILURE(StartSim(args));
    ASSERT_NO_FATAL_FAILURE(OpenWindowOnUnits());
  }

  // The window, once it has found the simulator's units, with scripted file dialogs.
  void OpenWindowOnUnits() {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_TRUE(WaitForFound(static_cast<std::size_t>(units_)));
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs_ = dialogs.get();
    window_->SetFileDialogs(std::move(dialogs));
  }

  // The chip through the chip dialog (its bootloader loads with it).
  void ChooseChip(const QString& chip = QStringLiteral("MT5725xx")) {
    QTimer::singleShot(0, window_.get(), [this, chip] {
      ChipSelectDialog& d = *window_->MTxChipSelectFm;
      const auto items = d.ListBoxChips->findItems(chip, Qt::MatchExactly);
      ASSERT_EQ(items.size(), 1);
      QTest::mouseClick(d.ListBoxChips->viewport(), Qt::LeftButton, {},
                        d.ListBoxChips->visualItemRect(items.front()).center());
      Press(d.BitBtnOK);
    });
    Press(window_->GroupBox2->DevButton);
    ASSERT_EQ(Core().Boot().BootLoaded, 1);
  }

  // The chip, then the sample through "&Load APP".
  void ChooseChipAndLoad(const QString& chip = QStringLiteral("MT5725xx"),
                         const QString& sample = QStringLiteral("sample_app_16k.bin"),
                         std::uint16_t memSizeKb = 16) {
    ASSERT_NO_FATAL_FAILURE(ChooseChip(chip));
    dialogs_->answers = {QDir(workDir_.path()).filePath(sample)};
    Press(window_->SpdBtnLoadApp);
    ASSERT_EQ(Core().Image().ImageLoaded, 1);
    ASSERT_EQ(Core().Chip().MemSizeKB, memSizeKb);
  }

  bool WaitForLines(const std::string& part, std::size_t count, int ms = 30000) {
    return QTest::qWaitFor([&] { return LinesWith(part).size() >= count; }, ms);
  }

  std::filesystem::path UnitDir(int unit) const { return dump_ / ("unit" + std::to_string(unit)); }

  std::string Counters(int unit) const {
    const std::vector<std::uint8_t> text = ReadAll(UnitDir(unit) / "counters.txt");
    return std::string(text.begin(), text.end());
  }
  // A counter of the last dump's counters.txt ("name=value"); -1 when it is not there.
  long long Count(int unit, const std::string& name) const {
    const std::string counters = Counters(unit);
    const std::size_t at = counters.find("\n" + name + "=");
    if (at == std::string::npos) return -1;
    return std::stoll(counters.substr(at + name.size() + 2));
  }

  // SIGUSR1: every unit's files, fresh, once the last unit's are there (each file appears
  // whole).
  void DumpOnce(int lastUnit) {
    std::filesystem::remove_all(dump_);
    if (sim_.processId() > 0) ::kill(static_cast<pid_t>(sim_.processId()), SIGUSR1);
    const auto last = UnitDir(lastUnit) / "counters.txt";
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(last); }, kWaitMs));
  }
  void Dump(int lastUnit = 8) {
    ASSERT_NO_FATAL_FAILURE(DumpOnce(lastUnit));
    QTest::qWait(200);
  }

  // Dumps again and again until done holds for every unit: what the window sent last (the
  // off-line request after the last block) may still be in its port's write buffer or on its
  // way. After the wait the last dump stays for the test to judge.
  void DumpUntil(const std::function<bool(int unit)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      ASSERT_NO_FATAL_FAILURE(DumpOnce(units_));
      bool all = true;
      for (int n = 1; n <= units_; ++n) all = all && done(n);
      if (all || std::chrono::steady_clock::now() > end) return;
      QTest::qWait(50);
    }
  }

  // Every unit named has stored the whole job (app, then the 4 KB bootloader block) and
  // went off-line once.
  void ExpectJobStored(const std::vector<int>& units, std::span<const std::uint8_t> app) {
    const auto boot = std::span(Core().Boot().BootBuffer).first(link::kJobBlockSize);
    for (int n : units) {
      SCOPED_TRACE("unit " + std::to_string(n));
      const std::vector<std::uint8_t> job = ReadAll(UnitDir(n) / "job.bin");
      EXPECT_TRUE(SameBytes(job, 0, app));
      EXPECT_TRUE(SameBytes(job, app.size(), boot));
      EXPECT_EQ(Count(n, "jobs_ready"), 1) << Counters(n);
      EXPECT_EQ(Count(n, "offline_requests"), 1) << Counters(n);
    }
  }

  std::filesystem::path dump_;
  int units_ = 8;
  ScriptedDialogs* dialogs_ = nullptr;
};

}  // namespace velmir::gang::ui
