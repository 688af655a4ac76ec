// Loading an application file into the window and saving the image and the bootloader,
// with the open and save dialogs answered by a script; and the real dialogs' file types.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileSystemModel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <memory>

#include "tests/gang/ui/chip_rig.h"
#include "tests/support/pane_text.h"

namespace velmir::gang::ui {
namespace {

QStringList Texts(const QList<FileFilter>& filters) {
  QStringList texts;
  for (const FileFilter& filter : filters) texts << filter.text;
  return texts;
}

// Compares only the end of a line, so callers need not know what stands before the message.
bool HasLineEnding(const std::vector<std::string>& lines, const std::string& end) {
  for (const std::string& line : lines) {
    // The length check comes first: with a shorter line the subtraction would wrap around and
    // compare would throw.
    if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) {
      return true;
    }
  }
  return false;
}

// Starts each test with MT5715xx chosen and no image loaded. The sizes expected below, such as 8
// KB shown and 8096 bytes taken, belong to that chip.
class AppFileTest : public ChipWindowTest {
 protected:
  void SetUp() override {
    ChipWindowTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check
    // Select would go on with a window that may not be ready.
    if (HasFatalFailure()) return;
    Select(QStringLiteral("MT57xxx"), QStringLiteral("MT5715xx"));
  }

  // A 5001-byte image whose last byte is not zero.
  QString Image5001() {
    // 5001 is not a multiple of four, which makes the rounding of the reported size visible.
    Bytes bytes(5001);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // The formula would give 0xB9 here; a value of its own marks the end of the data.
    bytes.back() = 0x99;
    const QString path = Path("app5001.bin");
    WriteBytes(path, bytes);
    return path;
  }

  void Load(const QString& path) {
    // Assigning replaces any answers left over from an earlier step.
    dialogs->answers = {path};
    window().SpdBtnLoadApp->click();
  }
};

TEST_F(AppFileTest, LoadAsksWithTheApplicationFileTypes) {
  Load(Image5001());
  EXPECT_EQ(dialogs->opens, 1);
  EXPECT_EQ(Texts(dialogs->lastFilters),
            (QStringList{"All Application Files (*.Bin,*.Hex,*.S19)", "All Files (*.*)"}));
  // Patterns in both cases are needed where file names are matched by case.
  const QStringList patterns = dialogs->lastFilters.front().patterns;
  for (const char* p : {"*.BIN", "*.HEX", "*.S19", "*.bin", "*.hex", "*.s19"}) {
    EXPECT_TRUE(patterns.contains(QString::fromUtf8(p))) << p;
  }
  EXPECT_EQ(dialogs->lastFilters.back().patterns, QStringList{"*"});
}

TEST_F(AppFileTest, LoadShowsTheFileAndTheImage) {
  const QString path = Image5001();
  // The button and the menu item must lead to the same result, so the same checks follow either.
  for (const bool fromMenu : {false, true}) {
    dialogs->answers = {path};
    if (fromMenu) {
      window().LoadAppData1->trigger();
    } else {
      window().SpdBtnLoadApp->click();
    }
    EXPECT_EQ(window().ProductEditX->text(), path);
    EXPECT_EQ(core().Image().ImageLoaded, 1);
    // The range covers the whole 8 KB, not just the bytes of the file.
    EXPECT_EQ(core().Range().RangeEnd, 0x1FFFU);
    EXPECT_EQ(window().HexViewer->model()->rowCount(), 0x200) << "8 KB in rows of 16";
    EXPECT_EQ(Cell(window().HexViewer, 0, 1), QStringLiteral("01"));
    // Column 0 holds the address, so byte n is in row n / 16, column n % 16 + 1: 5000 = 312 * 16 +
    // 8 gives row 312, column 9.
    EXPECT_EQ(Cell(window().HexViewer, 312, 9), QStringLiteral("99"));  // byte 5000
    EXPECT_EQ(Cell(window().HexViewer, 312, 10), QStringLiteral("00"));
    // The last row starts at 0x1FF * 16 = 0x1FF0.
    EXPECT_EQ(Cell(window().HexViewer, 0x1FF, 0), QStringLiteral("0x001FF0"));
  }
  const std::vector<std::string> lines = AllLines(core().PaneLines());
  EXPECT_TRUE(HasLineEnding(lines, " Load Firmware file of \"" + path.toStdString() + "\"!"));
  // The 5001 bytes are reported rounded up to a multiple of four.
  EXPECT_TRUE(HasLineEnding(lines, " Loaded Firmware Data Size is 5004Bytes."));
  EXPECT_TRUE(DrainBoxes().isEmpty());
}

TEST_F(AppFileTest, CancelledOpenChangesNothing) {
  Load(Image5001());
  const std::size_t lines = core().PaneLines().LineCount();
  const QString shown = window().ProductEditX->text();
  // An empty optional stands for a cancelled dialog.
  dialogs->answers = {std::nullopt};
  window().SpdBtnLoadApp->click();
  // Shows that the dialog did open, so the unchanged state below is the result of cancelling and
  // not of a click that went nowhere.
  EXPECT_EQ(dialogs->opens, 2);
  EXPECT_EQ(core().PaneLines().LineCount(), lines);
  EXPECT_EQ(window().ProductEditX->text(), shown);
  EXPECT_EQ(core().Image().ImageLoaded, 1);
  EXPECT_EQ(window().HexViewer->model()->rowCount(), 0x200);
}

// A new chip clears the image, so the line no longer names the file; the same chip again
// clears nothing.
TEST_F(AppFileTest, ANewChipEmptiesTheFileLine) {
  const QString path = Image5001();
  Load(path);
  // SetUp has already chosen this chip, so this selection is the repeat.
  Select(QStringLiteral("MT57xxx"), QStringLiteral("MT5715xx"));
  EXPECT_EQ(window().ProductEditX->text(), path);
  Select(QStringLiteral("MT57xxx"), QStringLiteral("MT5725xx"));
  EXPECT_EQ(core().Image().ImageLoaded, 0);
  EXPECT_TRUE(window().ProductEditX->text().isEmpty());
  // Closes whatever boxes the chip change brought up; their texts don't matter to this test.
  DrainBoxes();
}

TEST_F(AppFileTest, MalformedFileIsNotTakenForAnImage) {
  // A good image comes first, so that the empty table below proves the failed load cleared it.
  Load(Image5001());
  ASSERT_GT(window().HexViewer->model()->rowCount(), 0);
  const QString bad = Path("bad.hex");
  {
    // The block closes the stream, so the text is on disk before the load reads it.
    std::ofstream out(bad.toStdString());
    out << ":0400000001020304F2\n:04000400ZZ020304EE\n:00000001FF\n";
  }
  Load(bad);
  // The line names the file even though its load failed.
  EXPECT_EQ(window().ProductEditX->text(), bad);
  EXPECT_EQ(core().Image().ImageLoaded, 0);
  EXPECT_EQ(window().HexViewer->model()->rowCount(), 0);
  const QStringList boxes = DrainBoxes();
  ASSERT_EQ(boxes.size(), 1) << boxes.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(boxes.front().startsWith(bad + QStringLiteral(":2: ")))
      << boxes.front().toStdString();
  EXPECT_TRUE(HasLineEnding(AllLines(core().PaneLines()),
                            " Load Firmware file failed: " + boxes.front().toStdString()));

  // A file that is not there fails the same way.
  Load(Path("gone.bin"));
  EXPECT_EQ(core().Image().ImageLoaded, 0);
  EXPECT_EQ(window().HexViewer->model()->rowCount(), 0);
  EXPECT_EQ(DrainBoxes().size(), 1);
}

// Intel HEX text in a file named as binary: the window asks before taking it as bytes. No
// loads nothing; Yes loads it exactly as the core's binary load does.
TEST_F(AppFileTest, RecordTextNamedAsBinaryIsAskedAbout) {
  const QString path = Path("records.bin");
  {
    std::ofstream out(path.toStdString());
    out << ":0400000001020304F2\r\n:00000001FF\r\n";
  }
  // What the binary load makes of it, for the comparison after Yes.
  core().LoadAppImage(path.toStdString(), {RecordTextTake::kAsBytes, {}});
  ASSERT_EQ(core().Image().ImageLoaded, 1);
  // A copy, because the loads in the loop below overwrite the core's image.
  const auto asBytes = std::make_unique<AppImage>(core().Image());
  const int rows = window().HexViewer->model()->rowCount();
  DrainBoxes();

  for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
    // Each round starts from a loaded image, so the zero seen while the question is open shows
    // that the old image is already gone, and the No round doesn't affect the Yes round.
    Load(Image5001());
    ASSERT_EQ(core().Image().ImageLoaded, 1);
    Load(path);
    // Load returns while the question is still open, so the box has to be waited for and answered
    // from here.
    ASSERT_TRUE(QTest::qWaitFor([] { return OpenBox() != nullptr; }));
    QMessageBox* box = OpenBox();
    EXPECT_TRUE(box->text().startsWith(QLatin1Char('"') + path +
                                       QStringLiteral("\" is named as a binary file but holds "
                                                      "Intel HEX text; name it .hex")))
        << box->text().toStdString();
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("Load its bytes as they are?")));
    ASSERT_NE(box->button(QMessageBox::Yes), nullptr);
    ASSERT_NE(box->button(QMessageBox::No), nullptr);
    // Confirming with the keyboard alone must not load the file.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    // Nothing is loaded while the operator thinks it over.
    EXPECT_EQ(core().Image().ImageLoaded, 0);
    EXPECT_EQ(window().HexViewer->model()->rowCount(), 0);

    box->button(answer)->click();
    EXPECT_TRUE(DrainBoxes().isEmpty());
    const std::vector<std::string> lines = AllLines(core().PaneLines());
    if (answer == QMessageBox::No) {
      EXPECT_EQ(core().Image().ImageLoaded, 0);
      EXPECT_EQ(window().HexViewer->model()->rowCount(), 0);
      EXPECT_TRUE(HasLineEnding(
          lines, " Load Firmware file cancelled: \"" + path.toStdString() + "\" is not loaded."));
      // The remaining checks apply only to a file that was loaded.
      continue;
    }
    EXPECT_EQ(core().Image().ImageLoaded, 1);
    // Compares the whole buffer, not only the part the file filled.
    EXPECT_EQ(core().Image().AppBuffer, asBytes->AppBuffer);
    EXPECT_EQ(core().Image().ImageCrc, asBytes->ImageCrc);
    EXPECT_EQ(core().Image().MtSum, asBytes->MtSum);
    EXPECT_EQ(window().HexViewer->model()->rowCount(), rows);
    // The first byte is the colon of the text itself. Had the record been decoded, 01 would stand
    // here.
    EXPECT_EQ(Cell(window().HexViewer, 0, 1), QStringLiteral("3A"));  // ':'
    EXPECT_TRUE(HasLineEnding(lines, " Warning: \"" + path.toStdString() +
                                         "\" is Intel HEX text but is loaded as binary, as its "
                                         "name asks; name it .hex, .ihx or .ihex to read it as "
                                         "Intel HEX."));
  }
}

TEST_F(AppFileTest, TooLargeImageIsShownButNotLoaded) {
  const QString path = Path("big.bin");
  // One byte more than the chip takes.
  WriteBytes(path, Bytes(8097, 0x5C));
  Load(path);
  EXPECT_EQ(core().Image().ImageLoaded, 0);
  EXPECT_EQ(window().HexViewer->model()->rowCount(), 0x200);
  // The address in the second text is that of the last byte, counted from zero: 0x1FA0 is 8096.
  EXPECT_EQ(DrainBoxes(),
            (QStringList{"Data size is out of Chip, Please Check......!",
                         "File size is out of Chip, Please Check......!\n"
                         "Data reaches address 0x001FA0; the chip takes 8096 bytes."}));
}

TEST_F(AppFileTest, SaveWithoutImageDoesNotAsk) {
  window().SaveAppData1->trigger();
  // Without an image the save stops before the dialog opens.
  EXPECT_EQ(dialogs->saves, 0);
  EXPECT_EQ(DrainBoxes(), QStringList{"No Data need to be Saved!"});
}

TEST_F(AppFileTest, SaveWritesTheImageRange) {
  Load(Image5001());
  // Cancelling this dialog brings up the same message as having no image.
  dialogs->answers = {std::nullopt};
  window().SaveAppData1->trigger();
  EXPECT_EQ(dialogs->saves, 1);
  EXPECT_EQ(Texts(dialogs->lastFilters), QStringList{"All Binary Files(*.BIN)"});
  EXPECT_TRUE(dialogs->lastFilters.front().patterns.contains(QStringLiteral("*.bin")));
  EXPECT_EQ(dialogs->lastSuffix, QStringLiteral("bin"));
  EXPECT_EQ(DrainBoxes(), QStringList{"No Data need to be Saved!"});

  const QString out = Path("saved.bin");
  dialogs->answers = {out};
  window().SaveAppData1->trigger();
  EXPECT_EQ(DrainBoxes(), QStringList{"File \"" + out + "\" has been saved!"});
  const Bytes saved = ReadBytes(out);
  // The save writes the whole range of 8 KB, so the file is larger than the 5001 bytes that were
  // loaded.
  ASSERT_EQ(saved.size(), 0x2000U);
  const auto& buffer = core().Image().AppBuffer;
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), buffer.begin()));
  // The last byte of the loaded file, followed by the zero fill.
  EXPECT_EQ(saved[5000], 0x99);
  EXPECT_EQ(saved[5001], 0x00);
}

TEST_F(AppFileTest, HiddenBootloaderSave) {
  ASSERT_NE(window().SaveBootloadFile1, nullptr);
  EXPECT_FALSE(window().SaveBootloadFile1->isVisible());
  EXPECT_EQ(window().SaveBootloadFile1->text(), QStringLiteral("Save Bootloader Data to File"));
  // The action is hidden but still belongs to the File menu, and trigger works on it all the same.
  QMenu* file = window().menuBar()->findChild<QMenu*>(QStringLiteral("File1"));
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->actions().contains(window().SaveBootloadFile1));

  const QString out = Path("boot_out.bin");
  dialogs->answers = {std::nullopt};
  window().SaveBootloadFile1->trigger();
  EXPECT_EQ(dialogs->saves, 1);
  // Unlike the image save, cancelling here shows no message.
  EXPECT_TRUE(DrainBoxes().isEmpty());
  EXPECT_FALSE(QFile::exists(out));

  dialogs->answers = {out};
  window().SaveBootloadFile1->trigger();
  EXPECT_EQ(DrainBoxes(), QStringList{"File \"" + out + "\" has been saved!"});
  const Bytes saved = ReadBytes(out);
  // The full bootloader size, although the file that was read holds only seven bytes.
  ASSERT_EQ(saved.size(), 4096U);
  // The file 11 22 33 44 5A 00 00 is turned around without its trailing zeros and becomes 5A 44 33
  // 22 11. So 0x5A comes first, 0x11 is at index 4, and index 8 lies in the zero fill.
  EXPECT_EQ(saved[0], 0x5A);
  EXPECT_EQ(saved[4], 0x11);
  EXPECT_EQ(saved[8], 0x00);
}

// The real dialog shows each file type by its own text and lists the files its patterns
// take, in either case.
TEST(QtFileDialogsTest, FileTypesShowTheirTextAndFilterByPattern) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The names mix upper and lower case, and "e" has no extension, so only a pattern that doesn't
  // ask for a dot can list it.
  for (const char* name : {"a.BIN", "b.hex", "c.S19", "d.txt", "e"}) {
    WriteBytes(dir.filePath(QString::fromUtf8(name)), Bytes{1});
  }
  QFileDialog dialog;
  // The test reads the dialog's child widgets, which a native dialog doesn't offer.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  QtFileDialogs::Configure(dialog, AppOpenFilters());
  dialog.setDirectory(dir.path());
  dialog.show();

  // This object name and "listView" below belong to Qt's own dialog, hence the null checks before
  // use.
  auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  ASSERT_NE(types, nullptr);
  QStringList shown;
  for (int i = 0; i < types->count(); ++i) shown << types->itemText(i);
  EXPECT_EQ(shown, (QStringList{"All Application Files (*.Bin,*.Hex,*.S19)", "All Files (*.*)"}));

  auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
  ASSERT_NE(list, nullptr);
  // Gathers the names the list shows now, leaving out hidden rows. They are sorted so that the
  // comparison doesn't depend on the view's order.
  const auto listed = [&] {
    QStringList names;
    const QModelIndex root = list->rootIndex();
    for (int i = 0; i < list->model()->rowCount(root); ++i) {
      if (!list->isRowHidden(i)) names << list->model()->index(i, 0, root).data().toString();
    }
    names.sort();
    return names;
  };
  const QStringList apps{"a.BIN", "b.hex", "c.S19"};
  // The file system model fills in the background, so the names are polled for and not read once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return listed() == apps; }))
      << listed().join(',').toStdString();
  // The last filter is the one for all files, whose single pattern is "*".
  dialog.selectNameFilter(dialog.nameFilters().back());
  const QStringList all{"a.BIN", "b.hex", "c.S19", "d.txt", "e"};
  EXPECT_TRUE(QTest::qWaitFor([&] { return listed() == all; })) << listed().join(',').toStdString();
}

}  // namespace
}  // namespace velmir::gang::ui
