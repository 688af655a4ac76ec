// The chip dialog and what the main window does with a new chip.
#include <gtest/gtest.h>

#include <QCheckBox>

#include "gang/chips/hex_rows.h"
#include "gang/ui/radio_group.h"
#include "tests/gang/ui/chip_rig.h"
#include "tests/support/pane_text.h"

namespace velmir::gang::ui {
namespace {

// Gathers the row texts from top to bottom, so comparing the result checks the order of the list
// as well as its content.
QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// The order counts: the dialog opens on the first entry, and the key test expects the second entry
// one step further down.
const QStringList kMt57Chips{"MT5715xx", "MT5725xx", "MT5721xx", "MT5705xx",
                             "MT5724xx", "MT5727xx", "MT5728xx"};

// Counts the lines that finish with the given text, whatever stands before it. The length is
// tested first because the sizes are unsigned: for a line shorter than the text the subtraction
// would wrap round to a huge offset, and compare would throw.
std::size_t Count(const std::vector<std::string>& lines, const std::string& end) {
  std::size_t n = 0;
  for (const std::string& line : lines) {
    if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) {
      ++n;
    }
  }
  return n;
}

using ChipDialogTest = ChipWindowTest;

TEST_F(ChipDialogTest, CaptionControlsAndItemHeight) {
  WithDialog([](ChipSelectDialog& d) {
    EXPECT_EQ(d.windowTitle(), QStringLiteral("ZOREZ MT Series Chip Selection Dialog"));
    EXPECT_TRUE(d.isModal());
    EXPECT_EQ(d.LabelSeries->text(), QStringLiteral("Chip Series Select:   "));
    EXPECT_EQ(d.LabelChips->text(), QStringLiteral("Chip Type Select:   "));
    EXPECT_EQ(d.LabelSelected->text(), QStringLiteral("Chip Selected: "));
    EXPECT_EQ(d.LabelInput->text(), QString::fromUtf8("注： 不在列表直接输入！ "));
    EXPECT_EQ(d.BitBtnOK->text(), QStringLiteral("OK"));
    EXPECT_EQ(d.BitBtnCancel->text(), QStringLiteral("Cancel"));
    // A braced list needs a single element type, so the label and the edit are both cast to
    // QWidget*.
    for (QWidget* blue :
         {static_cast<QWidget*>(d.LabelSelected), static_cast<QWidget*>(d.EditSelChip)}) {
      EXPECT_TRUE(blue->font().bold()) << blue->objectName().toStdString();
      EXPECT_EQ(blue->palette().color(QPalette::WindowText), QColor(Qt::blue));
    }
    // A line edit draws its text with the Text role, while a label uses WindowText, so the edit's
    // blue needs this check as well.
    EXPECT_EQ(d.EditSelChip->palette().color(QPalette::Text), QColor(Qt::blue));
    EXPECT_FALSE(d.EditSelChip->isReadOnly());
    for (QListWidget* list : {d.ListBoxSeries, d.ListBoxChips}) {
      EXPECT_EQ(list->visualItemRect(list->item(0)).height(), 20);
    }
  });
}

TEST_F(ChipDialogTest, OpensOnTheFirstSeriesAndChipEveryTime) {
  // Each round ends with a different series and a typed name, so rounds 1 and 2 fail if the dialog
  // carries anything over from the opening before.
  for (int round = 0; round < 3; ++round) {
    WithDialog([&](ChipSelectDialog& d) {
      EXPECT_EQ(Items(d.ListBoxSeries), (QStringList{"MT57xxx", "MT58xxx"})) << round;
      EXPECT_EQ(d.ListBoxSeries->currentRow(), 0);
      EXPECT_EQ(Items(d.ListBoxChips), kMt57Chips);
      EXPECT_EQ(d.ListBoxChips->currentRow(), 0);
      EXPECT_TRUE(d.ListBoxChips->item(0)->isSelected());
      EXPECT_EQ(d.EditSelChip->text(), QStringLiteral("MT5715xx"));
      // Leave another choice behind: the next opening forgets it.
      ClickItem(d.ListBoxSeries, QStringLiteral("MT58xxx"));
      d.EditSelChip->setText(QStringLiteral("typed"));
    });
  }
}

TEST_F(ChipDialogTest, SeriesClickRefillsChipsAndChipClickCopiesTheName) {
  WithDialog([](ChipSelectDialog& d) {
    ClickItem(d.ListBoxChips, QStringLiteral("MT5727xx"));
    EXPECT_EQ(d.EditSelChip->text(), QStringLiteral("MT5727xx"));
    // One click on a series has two effects: the chip list is refilled, and the first chip of the
    // new list goes into the edit, replacing MT5727xx.
    ClickItem(d.ListBoxSeries, QStringLiteral("MT58xxx"));
    EXPECT_EQ(Items(d.ListBoxChips), QStringList{"MT5815xx"});
    EXPECT_EQ(d.EditSelChip->text(), QStringLiteral("MT5815xx"));
    ClickItem(d.ListBoxSeries, QStringLiteral("MT57xxx"));
    EXPECT_EQ(Items(d.ListBoxChips), kMt57Chips);
    EXPECT_EQ(d.EditSelChip->text(), QStringLiteral("MT5715xx"));
    // The keys move the choice as well.
    d.ListBoxChips->setFocus();
    // The refill left row 0 current, so one step down reaches row 1, the second name in
    // kMt57Chips.
    QTest::keyClick(d.ListBoxChips, Qt::Key_Down);
    EXPECT_EQ(d.EditSelChip->text(), QStringLiteral("MT5725xx"));
  });
}

TEST_F(ChipDialogTest, OkAtOnceSelectsMt5715) {
  RadioGroup* clock = window().GroupBox2->RadioGroupSpd;
  RadioGroup* volt = window().GroupBox2->RadioGpVolt;
  // Both groups start away from the values expected later (5 against 2, and 2 against 1), so those
  // values can only come from selecting the chip.
  clock->setItemIndex(5);
  volt->setItemIndex(2);
  WithDialog([](ChipSelectDialog& d) { d.BitBtnOK->click(); });

  const TChipParams& chip = core().Chip();
  EXPECT_EQ(window().GroupBox2->MCUNameEdit->text(), QStringLiteral("MT5715xx"));
  EXPECT_EQ(chip.ChipName, "MT5715xx");
  EXPECT_EQ(chip.ChipSelected, 1);
  EXPECT_EQ(chip.MemSizeKB, 8);
  EXPECT_EQ(chip.AppSizeLimit, 8096);
  EXPECT_EQ(chip.DeviceAddress, 0xAC);
  EXPECT_EQ(window().GroupBox2->EditDevAddr->text(), QStringLiteral("0xAC"));
  EXPECT_EQ(clock->itemIndex(), 2);
  EXPECT_EQ(volt->itemIndex(), 1);
  // 8 KB is 8192 bytes, and the range starts at 0, so its last address is 8191, or 0x1FFF.
  EXPECT_EQ(core().Range().RangeEnd, 0x1FFFU);

  const std::vector<std::string> lines = AllLines(core().PaneLines());
  // Exactly one of each: a selection that was handled twice would announce itself twice.
  EXPECT_EQ(Count(lines, " Chip \"MT5715xx\" is Selected!"), 1U);
  EXPECT_EQ(Count(lines, " Chip Memory Size is 8KB."), 1U);

  // The reversed loader put the file's last non-zero byte first.
  const Bootloader& boot = core().Boot();
  EXPECT_EQ(boot.BootLoaded, 1);
  EXPECT_EQ(boot.BootSize, 8);
  const QTableView* view = window().BootView;
  EXPECT_EQ(view->model()->rowCount(), 1);  // 8 bytes: one row
  EXPECT_EQ(Cell(view, 0, 0), QStringLiteral("0x000000"));
  // Column 0 holds the address, so the byte at offset n of a row stands in column n + 1; column 5
  // is offset 4.
  EXPECT_EQ(Cell(view, 0, 1), QStringLiteral("5A"));
  EXPECT_EQ(Cell(view, 0, 5), QStringLiteral("11"));
  EXPECT_EQ(Cell(view, 0, 6), QStringLiteral("00"));
  EXPECT_TRUE(
      window().ViewPageCtrl->isTabVisible(window().ViewPageCtrl->indexOf(window().TabSheetBOT)));
  EXPECT_TRUE(DrainBoxes().isEmpty());
}

// One selection and what the window must show after it. The row counts follow size / 16 + 1: a
// 100-byte file gives 7 rows, and a 64-byte file gives 5, one more than its bytes fill.
struct OptionCase {
  const char* series;
  const char* chip;
  bool hvpShown;
  bool oscShown;
  const char* devAddr;
  std::uint32_t bootRows;  // BootViewRows of the chip's file
};

TEST_F(ChipDialogTest, ChipSpecificBoxesFollowTheChip) {
  // The order matters, because each chip is selected on top of the one before. Every chip that
  // shows the HVP box is followed by one that hides it, and MT5815xx comes twice so that the clock
  // box has to appear, go and come back.
  const OptionCase cases[] = {
      {"MT58xxx", "MT5815xx", false, true, "0x58", 300 / 16 + 1},
      {"MT57xxx", "MT5727xx", true, false, "0x56", 200 / 16 + 1},
      {"MT57xxx", "MT5725xx", false, false, "0x56", 100 / 16 + 1},
      {"MT57xxx", "MT5724xx", true, false, "0x56", 200 / 16 + 1},
      {"MT58xxx", "MT5815xx", false, true, "0x58", 300 / 16 + 1},
      {"MT57xxx", "MT5728xx", true, false, "0x56", 200 / 16 + 1},
      {"MT57xxx", "MT5705xx", false, false, "0x50", 64 / 16 + 1},
  };
  QCheckBox* hvp = window().GroupBox2->CheckBoxHVP;
  QCheckBox* osc = window().GroupBox2->ChkBoxOscOut;
  // Set once and not touched again by the test, so a tick found in the loop would have been put
  // there by a selection.
  osc->setChecked(false);
  for (const OptionCase& c : cases) {
    // Ticks the box that the previous chip left showing, so the next selection has to clear it as
    // well as hide it. After MT5727xx, for example, MT5725xx must leave it hidden and unticked.
    if (!hvp->isHidden()) hvp->setChecked(true);
    Select(QString::fromUtf8(c.series), QString::fromUtf8(c.chip));
    EXPECT_EQ(window().GroupBox2->MCUNameEdit->text(), QString::fromUtf8(c.chip));
    // isHidden reads the box's own flag, so the answer does not depend on the window being on
    // screen; isVisible would.
    EXPECT_EQ(!hvp->isHidden(), c.hvpShown) << c.chip;
    EXPECT_EQ(!osc->isHidden(), c.oscShown) << c.chip;
    EXPECT_FALSE(hvp->isChecked()) << c.chip;
    EXPECT_FALSE(osc->isChecked()) << c.chip << ": the clock box keeps its tick";
    EXPECT_EQ(window().GroupBox2->EditDevAddr->text(), QString::fromUtf8(c.devAddr)) << c.chip;
    EXPECT_EQ(window().BootView->model()->rowCount(), static_cast<int>(c.bootRows)) << c.chip;
    EXPECT_EQ(core().Boot().BootLoaded, 1) << c.chip;
  }
  const TChipParams& chip = core().Chip();
  // These are the values of the last case, MT5705xx. The MT57xxx series is stored as 0 and MT58xxx
  // as 8.
  EXPECT_EQ(chip.ChipSeries, 0);
  EXPECT_EQ(chip.ChipCode, 0x20);
  EXPECT_TRUE(DrainBoxes().isEmpty());
}

TEST_F(ChipDialogTest, Mt5815GivesTheWholeSixtyFourKilobytes) {
  Select(QStringLiteral("MT58xxx"), QStringLiteral("MT5815xx"));
  EXPECT_EQ(core().Chip().ChipSeries, 8);
  EXPECT_EQ(core().Chip().MemSizeKB, 64);
  // 64 KB is 65,536 bytes, which is 0 modulo 2^16. A DataSize of 0 therefore stands beside a full
  // range here and must not be taken for an empty one; the end addresses give the true extent.
  EXPECT_EQ(core().Range().DataSize, 0);
  EXPECT_EQ(core().Range().EndAddr16, 0xFFFF);
  EXPECT_EQ(core().Range().RangeEnd, 0xFFFFU);
}

TEST_F(ChipDialogTest, TypedNamesTakeTheSeriesOfTheList) {
  // A listed chip goes first, so that values the unlisted name leaves alone can be recognised
  // afterwards.
  Select(QStringLiteral("MT57xxx"), QStringLiteral("MT5705xx"));
  Type(QStringLiteral("MT57xxx"), QStringLiteral("MT5799xx"));
  const TChipParams& chip = core().Chip();
  EXPECT_EQ(window().GroupBox2->MCUNameEdit->text(), QStringLiteral("MT5799xx"));
  EXPECT_EQ(chip.ChipName, "MT5799xx");
  EXPECT_EQ(chip.MemSizeKB, 8);
  // Not everything is kept: MT5705xx has code 0x20, and the unlisted name sets it to 0.
  EXPECT_EQ(chip.ChipCode, 0);
  EXPECT_EQ(chip.ParamW14, 128);
  EXPECT_EQ(chip.AppSizeLimit, 7968);  // kept from MT5705xx
  EXPECT_EQ(chip.DeviceAddress, 0x50);
  EXPECT_EQ(window().GroupBox2->EditDevAddr->text(), QStringLiteral("0x50"));
  EXPECT_EQ(Cell(window().BootView, 0, 1), QStringLiteral("5A"));  // the MT5715 file

  // This name belongs to the MT57xxx list but is typed with MT58xxx chosen. The chosen series
  // wins, giving 64 KB, address 0x58 and the clock box.
  Type(QStringLiteral("MT58xxx"), QStringLiteral("MT5725xx"));
  EXPECT_EQ(core().Chip().ChipSeries, 8);
  EXPECT_EQ(core().Chip().MemSizeKB, 64);
  EXPECT_EQ(window().GroupBox2->EditDevAddr->text(), QStringLiteral("0x58"));
  EXPECT_FALSE(window().GroupBox2->ChkBoxOscOut->isHidden());
}

TEST_F(ChipDialogTest, DoubleClickConfirmsAndLeavesTheDialogOpen) {
  Select(QStringLiteral("MT57xxx"), QStringLiteral("MT5705xx"));
  const std::size_t lines = core().PaneLines().LineCount();
  WithDialog([&](ChipSelectDialog& d) {
    ClickItem(d.ListBoxChips, QStringLiteral("MT5727xx"), /*twice=*/true);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(core().Chip().ChipName, "MT5727xx");
    // MT5705xx has code 0x20, so 0x40 shows that the double click reached the core before the
    // dialog closed.
    EXPECT_EQ(core().Chip().ChipCode, 0x40);
    d.BitBtnCancel->click();
  });
  // Cancel keeps the applied values; the window still shows the earlier chip.
  EXPECT_EQ(core().Chip().ChipCode, 0x40);
  EXPECT_EQ(core().Chip().MemSizeKB, 16);
  EXPECT_EQ(window().GroupBox2->MCUNameEdit->text(), QStringLiteral("MT5705xx"));
  EXPECT_EQ(window().GroupBox2->EditDevAddr->text(), QStringLiteral("0x50"));
  // The double click followed by Cancel writes nothing to the pane.
  EXPECT_EQ(core().PaneLines().LineCount(), lines);
}

TEST_F(ChipDialogTest, CancelLeavesEverything) {
  Select(QStringLiteral("MT57xxx"), QStringLiteral("MT5725xx"));
  // Held as a copy, so that it keeps the old values whatever happens to the core's own parameters.
  const TChipParams before = core().Chip();
  const std::size_t lines = core().PaneLines().LineCount();
  WithDialog([](ChipSelectDialog& d) {
    // Changes the dialog's lists and its edit, which must not reach the core without a
    // confirmation.
    ClickItem(d.ListBoxSeries, QStringLiteral("MT58xxx"));
    d.BitBtnCancel->click();
  });
  const TChipParams& after = core().Chip();
  EXPECT_EQ(after.ChipName, before.ChipName);
  EXPECT_EQ(after.ChipSeries, before.ChipSeries);
  EXPECT_EQ(after.MemSizeKB, before.MemSizeKB);
  EXPECT_EQ(after.DeviceAddress, before.DeviceAddress);
  EXPECT_EQ(window().GroupBox2->MCUNameEdit->text(), QStringLiteral("MT5725xx"));
  EXPECT_EQ(core().PaneLines().LineCount(), lines);

  // Escape is Cancel too.
  WithDialog([](ChipSelectDialog& d) {
    ClickItem(d.ListBoxSeries, QStringLiteral("MT58xxx"));
    QTest::keyClick(&d, Qt::Key_Escape);
  });
  EXPECT_EQ(core().Chip().ChipSeries, 0);
}

TEST_F(ChipDialogTest, TheSameChipAgainRunsNoChange) {
  Select(QStringLiteral("MT57xxx"), QStringLiteral("MT5715xx"));
  const QString image = Path("app.bin");
  WriteBytes(image, Bytes(1000, 0x77));
  // The answer has to be in place before the click, since the load button asks for its file name
  // at once.
  dialogs->answers = {image};
  window().SpdBtnLoadApp->click();
  ASSERT_EQ(core().Image().ImageLoaded, 1);
  ASSERT_EQ(core().Range().DataSize, 1000);
  const int hexRows = window().HexViewer->model()->rowCount();
  ASSERT_GT(hexRows, 0);
  // The bootloader file changes on disk: a reload would show it.
  WriteBytes(Path("MT5715_BootloaderV3.bin"), Bytes{0x01, 0x02});
  const std::size_t lines = core().PaneLines().LineCount();
  // A new chip would set this group to 2, so finding 0 afterwards shows that the change steps did
  // not run.
  window().GroupBox2->RadioGroupSpd->setItemIndex(0);

  // The dialog opens on MT5715xx, so OK at once picks the chip that is already selected.
  WithDialog([](ChipSelectDialog& d) { d.BitBtnOK->click(); });

  EXPECT_EQ(core().PaneLines().LineCount(), lines);
  EXPECT_EQ(Cell(window().BootView, 0, 1), QStringLiteral("5A"));
  EXPECT_EQ(core().Image().ImageLoaded, 1);
  EXPECT_EQ(window().HexViewer->model()->rowCount(), hexRows);
  EXPECT_EQ(window().GroupBox2->RadioGroupSpd->itemIndex(), 0);
  // The table values come back; the range stays as the image load left it.
  EXPECT_EQ(core().Chip().MemSizeKB, 8);
  EXPECT_EQ(core().Range().DataSize, 1000);
}

TEST_F(ChipDialogTest, NewChipClearsTheImageAndBothViews) {
  Select(QStringLiteral("MT57xxx"), QStringLiteral("MT5715xx"));
  const QString image = Path("app.bin");
  WriteBytes(image, Bytes(1000, 0x77));
  dialogs->answers = {image};
  window().SpdBtnLoadApp->click();
  ASSERT_GT(window().HexViewer->model()->rowCount(), 0);

  // Unlike the test above, the name differs from the current chip, so the loaded image has to go.
  Select(QStringLiteral("MT57xxx"), QStringLiteral("MT5725xx"));
  EXPECT_EQ(core().Image().ImageLoaded, 0);
  EXPECT_EQ(window().HexViewer->model()->rowCount(), 0);
  // 100 / 16 + 1 gives 7 rows, all from the new chip's bootloader file.
  EXPECT_EQ(window().BootView->model()->rowCount(), static_cast<int>(BootViewRows(100)));
  EXPECT_EQ(core().Range().RangeEnd, 0x3FFFU);
}

TEST_F(ChipDialogTest, MissingBootloaderIsReportedAndLeavesTheViewEmpty) {
  Select(QStringLiteral("MT57xxx"), QStringLiteral("MT5725xx"));
  // The view must hold rows first; otherwise the 0 below would not show that the failed load
  // emptied it.
  ASSERT_GT(window().BootView->model()->rowCount(), 0);
  ASSERT_TRUE(QFile::remove(Path("MT5705_BootLoaderV1.bin")));
  Select(QStringLiteral("MT57xxx"), QStringLiteral("MT5705xx"));
  EXPECT_EQ(DrainBoxes(), QStringList{"Error: File \"MT5705_BootLoaderV1.bin\" not found!"});
  EXPECT_EQ(core().Boot().BootLoaded, 0);
  EXPECT_EQ(window().BootView->model()->rowCount(), 0);
  // A failed bootloader load does not undo the selection: the chip stays selected and its address
  // is shown.
  EXPECT_EQ(core().Chip().ChipSelected, 1);
  EXPECT_EQ(window().GroupBox2->EditDevAddr->text(), QStringLiteral("0x50"));
}

}  // namespace
}  // namespace velmir::gang::ui
