// A shown main window whose start folder is a fresh temporary folder holding small
// bootloader files, with scripted open and save dialogs, and helpers that answer the chip
// dialog and collect message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gang/ui/chip_select_dialog.h"
#include "tests/gang/ui/ui_rig.h"
#include "tests/support/scripted_dialogs.h"

namespace velmir::gang::ui {

inline void WriteBytes(const QString& path, const Bytes& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// The boxes shown since the last call, closed; in no particular order.
// Closes the message boxes one after the other, as the operator would, and returns their
// texts in the order they came up.
inline QStringList DrainBoxes() {
  QStringList texts;
  for (;;) {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QMessageBox* open = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box != nullptr && box->isVisible()) open = box;
    }
    if (open == nullptr) return texts;
    texts << open->text();
    // A question is answered No, the answer that changes nothing.
    QAbstractButton* close = open->button(QMessageBox::Ok);
    if (close == nullptr) close = open->button(QMessageBox::No);
    close->click();
  }
}

class ChipWindowTest : public ::testing::Test {
 protected:
  // The MT5715 file is stored back to front: 0x5A is its last non-zero byte, so it becomes
  // the bootloader's first.
  static Bytes Mt5715File() { return {0x11, 0x22, 0x33, 0x44, 0x5A, 0x00, 0x00}; }

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    savedDir_ = QDir::currentPath();
    QDir::setCurrent(dir.path());
    WriteBytes(Path("MT5715_BootloaderV3.bin"), Mt5715File());
    WriteBytes(Path("MT5725_BootloaderV4.bin"), Bytes(100, 0x25));
    WriteBytes(Path("MT5705_BootLoaderV1.bin"), Bytes(64, 0x05));
    WriteBytes(Path("MT5728_BootLoaderV0.bin"), Bytes(200, 0x28));
    WriteBytes(Path("MT581x_BootloaderV1.bin"), Bytes(300, 0x58));

    auto scripted = std::make_unique<ScriptedDialogs>();
    dialogs = scripted.get();
    window().SetFileDialogs(std::move(scripted));
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    DrainBoxes();
  }

  void TearDown() override { QDir::setCurrent(savedDir_); }

  MainWindow& window() { return *rig.window; }
  GangCore& core() { return rig.window->Core(); }
  ChipSelectDialog& dialog() { return *rig.window->MTxChipSelectFm; }
  QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

  // Opens the chip dialog with DevButton and runs act on it while it is open. The dialog is
  // cancelled afterwards if act left it open.
  void WithDialog(const std::function<void(ChipSelectDialog&)>& act) {
    bool ran = false;
    QTimer::singleShot(0, &window(), [&] {
      ran = true;
      EXPECT_TRUE(dialog().isVisible());
      act(dialog());
      if (dialog().isVisible()) dialog().BitBtnCancel->click();
    });
    window().GroupBox2->DevButton->click();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(dialog().isVisible());
  }

  // Clicks an item of one of the dialog's lists as the operator would.
  static void ClickItem(QListWidget* list, const QString& text, bool twice = false) {
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    const QPoint at = list->visualItemRect(found.front()).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    if (twice) QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  }

  // Chooses series and chip in the dialog and presses OK.
  void Select(const QString& series, const QString& chip) {
    WithDialog([&](ChipSelectDialog& d) {
      ClickItem(d.ListBoxSeries, series);
      ClickItem(d.ListBoxChips, chip);
      d.BitBtnOK->click();
    });
  }

  // Types name with series chosen and presses OK.
  void Type(const QString& series, const QString& name) {
    WithDialog([&](ChipSelectDialog& d) {
      ClickItem(d.ListBoxSeries, series);
      d.EditSelChip->clear();
      QTest::keyClicks(d.EditSelChip, name);
      d.BitBtnOK->click();
    });
  }

  QTemporaryDir dir;
  WindowRig rig;
  ScriptedDialogs* dialogs = nullptr;

 private:
  QString savedDir_;
};

inline QString Cell(const QTableView* view, int row, int column) {
  return view->model()->index(row, column).data().toString();
}

}  // namespace velmir::gang::ui
