// The window in the working folder that velmir-sim --write-samples fills: choosing a chip
// loads its bootloader file from there, the sample images load alike from all three
// formats, and the saved image is the file again.
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>

#include "gang/ui/chip_select_dialog.h"
#include "tests/e2e/gang_e2e_fixture.h"
#include "tests/support/scripted_dialogs.h"

namespace velmir::gang::ui {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector and no error.
Bytes ReadAll(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// CRC-16/CCITT-FALSE, bit by bit: the units' check value, computed here independently.
std::uint16_t Crc16(const Bytes& bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    // The byte enters at the top of the register, since the loop below shifts bits out from bit 15
    // downwards.
    crc = static_cast<std::uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i) {
      // The shift is done in int, so the cast is what drops bit 16 and keeps the value to 16 bits.
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

// Pads to four upper-case digits, so 0xAC gives "0x00AC". The buffer holds seven bytes with the
// terminator; callers pass 16-bit values.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// No test here starts the simulator's units: choosing a chip and loading or saving an image are
// checked through the window, its pane and the core alone.
class GangChipImageE2E : public GangWindowE2E {
 protected:
  void SetUp() override {
    GangWindowE2E::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be checked
    // here before going on.
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(WriteSamples());
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    auto dialogs = std::make_unique<ScriptedDialogs>();
    // The plain pointer is taken before ownership moves to the window, so that tests can still set
    // answers.
    dialogs_ = dialogs.get();
    window_->SetFileDialogs(std::move(dialogs));
  }

  QString Sample(const char* name) const {
    return QDir(workDir_.path()).filePath(QString::fromUtf8(name));
  }

  // Opens the chip dialog, picks chip (in the first series) and presses OK.
  void SelectChip(const QString& chip) {
    bool answered = false;
    // Queued before the button is pressed, because the press returns only after the dialog is
    // done; the dialog's own event loop runs this. An ASSERT that fails in here leaves only the
    // lambda, and answered then stays false.
    QTimer::singleShot(0, window_.get(), [&] {
      ChipSelectDialog& d = *window_->MTxChipSelectFm;
      const auto items = d.ListBoxChips->findItems(chip, Qt::MatchExactly);
      ASSERT_EQ(items.size(), 1);
      // The item's rectangle is in viewport coordinates, so the click goes to the viewport and not
      // to the list itself.
      QTest::mouseClick(d.ListBoxChips->viewport(), Qt::LeftButton, {},
                        d.ListBoxChips->visualItemRect(items.front()).center());
      answered = d.EditSelChip->text() == chip;
      Press(d.BitBtnOK);
    });
    Press(window_->GroupBox2->DevButton);
    ASSERT_TRUE(answered);
    ASSERT_FALSE(window_->MTxChipSelectFm->isVisible());
  }

  void LoadFile(const QString& path) {
    // Set before the press, which asks for the path; assigning also replaces answers left from an
    // earlier step.
    dialogs_->answers = {path};
    Press(window_->SpdBtnLoadApp);
  }

  // Texts of the message boxes shown so far, which are then closed.
  QStringList TakeBoxes() {
    // Lets the event loop run, so that boxes opened by queued work are visible when CloseBoxes
    // looks for them.
    QTest::qWait(50);
    return CloseBoxes();
  }

  QString ViewCell(const QTableView* view, int row, int column) {
    return view->model()->index(row, column).data().toString();
  }

  ScriptedDialogs* dialogs_ = nullptr;
};

TEST_F(GangChipImageE2E, Mt5715LoadsItsReversedBootloader) {
  ASSERT_NO_FATAL_FAILURE(SelectChip(QStringLiteral("MT5715xx")));
  EXPECT_TRUE(TakeBoxes().isEmpty());
  EXPECT_EQ(window_->GroupBox2->MCUNameEdit->text(), QStringLiteral("MT5715xx"));
  EXPECT_EQ(window_->GroupBox2->EditDevAddr->text(), QStringLiteral("0xAC"));

  const Bytes file = ReadAll(Sample("MT5715_BootloaderV3.bin"));
  ASSERT_FALSE(file.empty());
  // The zeros at the end of the file are dropped before reversing: 11 22 33 00 00 becomes 33 22
  // 11.
  const auto lastNonZero =
      std::find_if(file.rbegin(), file.rend(), [](std::uint8_t b) { return b != 0; });
  ASSERT_NE(lastNonZero, file.rend());
  const Bytes reversed(lastNonZero, file.rend());

  const Bootloader& boot = Core().Boot();
  EXPECT_EQ(boot.BootLoaded, 1);
  // Rounds up to a multiple of four: 5 gives (4 | 3) + 1 = 8, and 8 stays 8. The size is at least
  // 1 here, so the subtraction cannot wrap.
  EXPECT_EQ(boot.BootSize, ((reversed.size() - 1) | 3) + 1);
  EXPECT_TRUE(std::equal(reversed.begin(), reversed.end(), boot.BootBuffer.begin()));

  const QTableView* view = window_->BootView;
  EXPECT_EQ(view->model()->rowCount(), boot.BootSize / 16 + 1);
  EXPECT_EQ(ViewCell(view, 0, 1),
            QStringLiteral("%1").arg(*lastNonZero, 2, 16, QLatin1Char('0')).toUpper());
  EXPECT_GE(LineIndex(" Loaded Bootload Data size is " + std::to_string(boot.BootSize) + " Bytes."),
            0);
  EXPECT_GE(LineIndex(" Chip \"MT5715xx\" is Selected!"), 0);
}

TEST_F(GangChipImageE2E, SampleImageLoadsAlikeFromEveryFormat) {
  ASSERT_NO_FATAL_FAILURE(SelectChip(QStringLiteral("MT5715xx")));
  const Bytes bin = ReadAll(Sample("sample_app_8k.bin"));
  ASSERT_EQ(bin.size(), 7000U);
  // With no zero at the end and 7000 a multiple of four, neither trimming nor rounding changes the
  // size in the expected line.
  ASSERT_NE(bin.back(), 0);
  Bytes range = bin;
  // 7000 bytes reach into the second 4 KB block, so the range is 0x2000 bytes. The zero padding
  // leaves the sum alone but changes the CRC.
  range.resize(0x2000, 0x00);
  unsigned sum = 0;
  for (std::uint8_t b : range) sum += b;
  const std::string sizeLine = " Loaded Firmware Data Size is 7000Bytes.";
  // Two's complement of the sum's low 16 bits: a sum of 0x12345 gives 0x10000 - 0x2345 = 0xDCBB.
  // Low bits of zero give 0x10000, which the cast turns into 0.
  const std::string accLine =
      " Buffer Data ACC Check Sum = " + Hex4(static_cast<std::uint16_t>(0x10000 - (sum & 0xFFFF)));
  const std::string crcLine = " Buffer Data CRC Check Sum = " + Hex4(Crc16(range));

  for (const char* name : {"sample_app_8k.hex", "sample_app_8k.s19", "sample_app_8k.bin"}) {
    SCOPED_TRACE(name);
    // Otherwise the lines of the format loaded before would satisfy the searches below.
    Core().ClearPane();
    LoadFile(Sample(name));
    EXPECT_TRUE(TakeBoxes().isEmpty());
    EXPECT_EQ(window_->ProductEditX->text(), Sample(name));
    EXPECT_EQ(Core().Image().ImageLoaded, 1);
    const auto& buffer = Core().Image().AppBuffer;
    EXPECT_TRUE(std::equal(range.begin(), range.end(), buffer.begin()));
    EXPECT_GE(LineIndex(sizeLine), 0);
    EXPECT_GE(LineIndex(accLine), 0) << accLine;
    EXPECT_GE(LineIndex(crcLine), 0) << crcLine;
    EXPECT_EQ(window_->HexViewer->model()->rowCount(), 0x200);
    EXPECT_EQ(ViewCell(window_->HexViewer, 0, 17), QStringLiteral("SAMPLE DATA - NO"));
    // Row 437 starts at byte 437 * 16 = 6992, and column 0 is the address, so column 8 is byte
    // 6992 + 7.
    EXPECT_EQ(ViewCell(window_->HexViewer, 437, 8), QStringLiteral("B0"));  // byte 6999
  }
}

// A larger image after a smaller one, without choosing the chip again, is measured against
// the chip, not against the end the smaller one left.
TEST_F(GangChipImageE2E, LargerImageAfterASmallerOneIsMeasuredWhole) {
  ASSERT_NO_FATAL_FAILURE(SelectChip(QStringLiteral("MT5725xx")));
  LoadFile(Sample("sample_app_8k.bin"));
  EXPECT_TRUE(TakeBoxes().isEmpty());
  // The end is inclusive. This makes sure that the smaller image did narrow the range before the
  // larger one is loaded.
  ASSERT_EQ(Core().Range().RangeEnd, 0x1FFFU);

  const Bytes bin = ReadAll(Sample("sample_app_16k.bin"));
  ASSERT_EQ(bin.size(), 15000U);
  const auto last = std::find_if(bin.rbegin(), bin.rend(), [](std::uint8_t b) { return b != 0; });
  ASSERT_NE(last, bin.rend());
  // Counts up to the last non-zero byte, then rounds up to four: a count of 14991 would give
  // 14992.
  const std::size_t size = ((static_cast<std::size_t>(bin.rend() - last) - 1) | 3) + 1;
  Bytes range = bin;
  range.resize(0x4000, 0x00);
  unsigned sum = 0;
  for (std::uint8_t b : range) sum += b;

  Core().ClearPane();
  LoadFile(Sample("sample_app_16k.hex"));
  EXPECT_TRUE(TakeBoxes().isEmpty());
  EXPECT_EQ(Core().Image().ImageLoaded, 1);
  EXPECT_EQ(Core().Range().DataSize, size);
  EXPECT_EQ(Core().Range().RangeEnd, 0x3FFFU);
  EXPECT_EQ(Core().Chip().MemSizeKB, 16);
  EXPECT_TRUE(std::equal(range.begin(), range.end(), Core().Image().AppBuffer.begin()));
  EXPECT_GE(LineIndex(" Loaded Firmware Data Size is " + std::to_string(size) + "Bytes."), 0);
  EXPECT_GE(LineIndex(" Buffer Data ACC Check Sum = " +
                      Hex4(static_cast<std::uint16_t>(0x10000 - (sum & 0xFFFF)))),
            0);
  EXPECT_GE(LineIndex(" Buffer Data CRC Check Sum = " + Hex4(Crc16(range))), 0);
  EXPECT_EQ(window_->HexViewer->model()->rowCount(), 0x400);
  // The last of 0x400 rows, at address 0x3FF * 16.
  EXPECT_EQ(ViewCell(window_->HexViewer, 0x3FF, 0), QStringLiteral("0x003FF0"));
}

TEST_F(GangChipImageE2E, SavedImageIsTheFileAgain) {
  ASSERT_NO_FATAL_FAILURE(SelectChip(QStringLiteral("MT5715xx")));
  LoadFile(Sample("sample_app_8k.s19"));
  ASSERT_EQ(Core().Image().ImageLoaded, 1);
  const QString out = Sample("saved.bin");
  // The save dialog takes its path from the same scripted answers as the load dialog.
  dialogs_->answers = {out};
  window_->SaveAppData1->trigger();
  EXPECT_EQ(TakeBoxes(), QStringList{"File \"" + out + "\" has been saved!"});

  Bytes expected = ReadAll(Sample("sample_app_8k.bin"));
  expected.resize(0x2000, 0x00);  // the range runs to the end of the 4 KB block
  EXPECT_EQ(ReadAll(out), expected);
}

TEST_F(GangChipImageE2E, MissingBootloaderFileIsReported) {
  ASSERT_NO_FATAL_FAILURE(SelectChip(QStringLiteral("MT5725xx")));
  // A bootloader has to be loaded first, so that the 0 below shows it was dropped when the next
  // chip's file was missing.
  ASSERT_EQ(Core().Boot().BootLoaded, 1);
  ASSERT_TRUE(QFile::remove(Sample("MT5705_BootLoaderV1.bin")));
  ASSERT_NO_FATAL_FAILURE(SelectChip(QStringLiteral("MT5705xx")));
  EXPECT_EQ(TakeBoxes(), QStringList{"Error: File \"MT5705_BootLoaderV1.bin\" not found!"});
  EXPECT_EQ(Core().Boot().BootLoaded, 0);
  EXPECT_EQ(window_->BootView->model()->rowCount(), 0);
  // The chip is still chosen although its bootloader is missing.
  EXPECT_EQ(window_->GroupBox2->MCUNameEdit->text(), QStringLiteral("MT5705xx"));
}

}  // namespace
}  // namespace velmir::gang::ui
