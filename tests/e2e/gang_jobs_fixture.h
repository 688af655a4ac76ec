// The jobs' end-to-end fixture: the real window beside velmir-sim with a dump folder, the
// sample files in the working folder, the open dialog answered with a sample, and helpers
// that choose a chip and load an image, close message boxes and dump the units.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gang/ui/file_dialogs.h"
#include "gang_e2e_fixture.h"

namespace velmir::gang::ui {

inline std::vector<std::uint8_t> ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every open dialog gets the same answer; save dialogs are cancelled.
class OneAnswerDialogs : public FileDialogs {
 public:
  std::optional<QString> OpenFile(QWidget*, const QList<FileFilter>&) override { return answer; }
  std::optional<QString> SaveFile(QWidget*, const QList<FileFilter>&, const QString&) override {
    return std::nullopt;
  }
  std::optional<QString> answer;
};

class GangJobsE2E : public GangWindowE2E {
 protected:
  void SetUp() override {
    GangWindowE2E::SetUp();
    if (HasFatalFailure()) return;
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QStringLiteral(VELMIR_SIM_PATH), {"--write-samples", workDir_.path()});
    ASSERT_TRUE(writer.waitForFinished(10000));
    ASSERT_EQ(writer.exitCode(), 0);
  }

  // velmir-sim with `units` units and a dump folder, then the window once it has found them.
  void StartUnits(const QStringList& extra, int units = 8) {
    dump_ = std::filesystem::path(runtimeDir_.path().toStdString()) / "dump";
    QStringList args{"--units", QString::number(units), "--dump",
                     QString::fromStdString(dump_.string())};
    args << extra;
    ASSERT_NO_FATAL_FAILURE(StartSim(args));
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_TRUE(WaitForFound(static_cast<std::size_t>(units)));
    auto dialogs = std::make_unique<OneAnswerDialogs>();
    dialogs_ = dialogs.get();
    window_->SetFileDialogs(std::move(dialogs));
  }

  // The chip through the chip dialog, then the sample through "&Load APP".
  void ChooseChipAndLoad(const QString& chip = QStringLiteral("MT5725xx"),
                         const QString& sample = QStringLiteral("sample_app_16k.bin"),
                         std::uint16_t memSizeKb = 16) {
    dialogs_->answer = QDir(workDir_.path()).filePath(sample);
    QTimer::singleShot(0, window_.get(), [this, chip] {
      ChipSelectDialog& d = *window_->MTxChipSelectFm;
      const auto items = d.ListBoxChips->findItems(chip, Qt::MatchExactly);
      ASSERT_EQ(items.size(), 1);
      QTest::mouseClick(d.ListBoxChips->viewport(), Qt::LeftButton, {},
                        d.ListBoxChips->visualItemRect(items.front()).center());
      d.BitBtnOK->click();
    });
    window_->GroupBox2->DevButton->click();
    ASSERT_EQ(Core().Boot().BootLoaded, 1);
    window_->SpdBtnLoadApp->click();
    ASSERT_EQ(Core().Image().ImageLoaded, 1);
    ASSERT_EQ(Core().Chip().MemSizeKB, memSizeKb);
  }

  // Closes every open message box and returns their texts.
  QStringList CloseBoxes() {
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      texts << box->text();
      box->button(QMessageBox::Ok)->click();
    }
    return texts;
  }

  // SIGUSR1: every unit's files, fresh, once the last unit's are there.
  void Dump(int lastUnit = 8) {
    std::filesystem::remove_all(dump_);
    ::kill(static_cast<pid_t>(sim_.processId()), SIGUSR1);
    const auto last = dump_ / ("unit" + std::to_string(lastUnit)) / "counters.txt";
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(last); }, kWaitMs));
    QTest::qWait(200);
  }

  std::filesystem::path dump_;
  OneAnswerDialogs* dialogs_ = nullptr;
};

}  // namespace velmir::gang::ui
