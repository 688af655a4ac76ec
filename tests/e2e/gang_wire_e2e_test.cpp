// Every byte the units read from their lines (velmir-sim --capture), read back by the
// independent wire decoder and compared field by field with what the test computes from the
// sample files and the options it set: Download, Program, monitoring and Read Chip on two
// units, for a listed chip with the form's defaults, for the chip whose bootloader file is
// stored reversed, for a name typed by hand that the table does not list, and for a name typed
// in the other series with every option changed. What the window's own trace says it sent is
// not trusted: a fault between the request builder and the line shows only here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <string>

#include "gang_jobs_fixture.h"
#include "tests/support/wire_decoder.h"
#include "tests/support/wire_expect.h"

namespace velmir::gang::ui {
namespace {

namespace wire = velmir::test::wire;

struct WireCase {
  const char* label;
  bool mt58Series;
  const char* name;
  bool typed;  // typed into the dialog's field rather than picked from the list
  wire::FormChoice form;
  const char* deviceAddressText;  // typed into EditDevAddr; nullptr: the chip's
  const char* image = "sample_app_16k.bin";
  const char* before = nullptr;  // a listed chip picked first: an unlisted name keeps some of it
};

wire::FormChoice Changed() {
  wire::FormChoice f;
  f.voltageIndex = 0;
  f.clockIndex = 5;
  f.powerOnMs = 250;
  f.powerDownMs = 730;
  f.shutVdd = false;
  f.notBlankError = true;
  f.autoDetect = true;
  f.chipInMs = 815;
  f.takeOffMs = 1200;
  f.clockOut = false;
  f.quantityOn = true;
  f.quantity = 777;
  f.deviceAddress = 0x3C;
  f.snOn = true;
  f.snStart = 0x1000;
  f.snIncrement = 3;
  f.snAddress = 0x2FF0;
  f.fixedData = {{0x1000, "LOT-42"}};
  return f;
}

const WireCase kCases[] = {
    {"ListedChipDefaults", false, "MT5725xx", false, wire::FormChoice{}, nullptr},
    {"ReversedLoader", false, "MT5715xx", false, wire::FormChoice{}, nullptr, "sample_app_8k.bin"},
    // Not in the table: the MT5715 loader and 8 KB, some fields of the chip before kept.
    {"TypedNameNotInTheTable", false, "MT5799 line 4", true, wire::FormChoice{}, nullptr,
     "sample_app_8k.bin", "MT5705xx"},
    {"TypedNameOtherSeriesChangedOptions", true, "Line 3 fixture MT5815 rev B", true, Changed(),
     "0x3C"},
};

class GangWireE2E : public GangJobsE2E, public ::testing::WithParamInterface<WireCase> {
 protected:
  void SetUp() override {
    GangJobsE2E::SetUp();
    capture_ = workDir_.filePath(QStringLiteral("capture")).toStdString();
  }

  // The chip dialog: the series clicked, then the name picked from the list or typed.
  void ChooseByDialog(const WireCase& c) {
    QTimer::singleShot(0, window_.get(), [this, &c] {
      ChipSelectDialog& d = *window_->MTxChipSelectFm;
      QListWidgetItem* series = d.ListBoxSeries->item(c.mt58Series ? 1 : 0);
      QTest::mouseClick(d.ListBoxSeries->viewport(), Qt::LeftButton, {},
                        d.ListBoxSeries->visualItemRect(series).center());
      if (c.typed) {
        d.EditSelChip->setFocus(Qt::TabFocusReason);
        QTest::keyClick(d.EditSelChip, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(d.EditSelChip, Qt::Key_Delete);
        QTest::keyClicks(d.EditSelChip, QString::fromUtf8(c.name));
      } else {
        const auto items = d.ListBoxChips->findItems(QString::fromUtf8(c.name), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        QTest::mouseClick(d.ListBoxChips->viewport(), Qt::LeftButton, {},
                          d.ListBoxChips->visualItemRect(items.front()).center());
      }
      Press(d.BitBtnOK);
    });
    Press(window_->GroupBox2->DevButton);
    ASSERT_EQ(Core().ShownChipName(), c.name);
    ASSERT_EQ(Core().Boot().BootLoaded, 1);
  }

  void SetForm(const WireCase& c) {
    ChipSettingGroup& g = *window_->GroupBox2;
    const wire::FormChoice& f = c.form;
    g.RadioGpVolt->setItemIndex(f.voltageIndex);
    g.RadioGroupSpd->setItemIndex(f.clockIndex);
    g.SpinEditVddTim->setValue(f.powerOnMs);
    g.SpinEditPwDnTim->setValue(f.powerDownMs);
    g.CheckBoxPow->setChecked(f.shutVdd);
    g.ChkBoxNotBlkErr->setChecked(f.notBlankError);
    g.CheckBoxAut->setChecked(f.autoDetect);
    g.SpinEditIn->setValue(f.chipInMs);
    g.SpinEditOut->setValue(f.takeOffMs);
    g.ChkBoxOscOut->setChecked(f.clockOut);
    g.CheckBoxHVP->setChecked(f.hvp);
    g.ChkBoxNumb->setChecked(f.quantityOn);
    g.SpinEditNumb->setValue(static_cast<int>(f.quantity));
    if (c.deviceAddressText != nullptr) g.EditDevAddr->setText(c.deviceAddressText);
    g.CheckBoxSN->setChecked(f.snOn);
    g.SNEdit->setText(QStringLiteral("0x%1").arg(f.snStart, 8, 16, QLatin1Char('0')).toUpper());
    g.GainEdit->setText(QString::number(f.snIncrement));
    g.AddrEdit->setText(QStringLiteral("0x%1").arg(f.snAddress, 8, 16, QLatin1Char('0')));
    g.ChkBoxStrSN->setChecked(f.snAscii);
    g.ChkBoxSNDP->setChecked(f.snDecimal);
  }

  void WriteFixedData(std::uint32_t address, const std::string& text) {
    ConfigSnDialog& dialog = *window_->ConfigSNForm;
    bool shown = false;
    QTimer::singleShot(0, window_.get(), [&] {
      shown = dialog.isVisible();
      if (!shown) return;
      dialog.AddrEditSN->setText(QStringLiteral("0x%1").arg(address, 0, 16));
      dialog.EditDataSN->setText(QString::fromStdString(text));
      QTest::keyClick(dialog.EditDataSN, Qt::Key_Return);
    });
    window_->GroupBox2->CheckBoxSN->setChecked(true);  // the button is enabled with the feature
    Press(window_->GroupBox2->ButtonCfgSN);
    ASSERT_TRUE(shown);
  }

  // Waits until unit `unit` has read `count` requests other than identify.
  bool WaitForRequests(int unit, std::size_t count) {
    return QTest::qWaitFor(
        [&] { return wire::WithoutIdentify(wire::DecodeCapture(capture_, unit)).size() >= count; },
        kWaitMs);
  }

  bool WaitForLineCount(const std::string& part, std::size_t count) {
    const bool done = WaitForLines(part, count, kWaitMs);
    if (!done) ADD_FAILURE() << "boxes: " << CloseBoxes().join(QStringLiteral(" | ")).toStdString();
    return done;
  }

  std::filesystem::path capture_;
};

TEST_P(GangWireE2E, EveryRequestOfEveryOperationCarriesTheJob) {
  const WireCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartUnits(
      {"--cycle-ms", "600000", "--capture", QString::fromStdString(capture_.string())}, 2));
  if (c.before != nullptr) {
    const WireCase first{"before", false, c.before, false, {}, nullptr};
    ASSERT_NO_FATAL_FAILURE(ChooseByDialog(first));
  }
  ASSERT_NO_FATAL_FAILURE(ChooseByDialog(c));
  dialogs_->answers = {QDir(workDir_.path()).filePath(QString::fromUtf8(c.image))};
  Press(window_->SpdBtnLoadApp);
  ASSERT_EQ(Core().Image().ImageLoaded, 1);
  for (const auto& [address, text] : c.form.fixedData) {
    ASSERT_NO_FATAL_FAILURE(WriteFixedData(address, text));
  }
  SetForm(c);

  const std::optional<wire::ChipRow> row =
      wire::RowFor(c.mt58Series, c.name, c.before != nullptr ? c.before : "MT5715xx");
  ASSERT_TRUE(row.has_value());
  const std::filesystem::path work(workDir_.path().toStdString());
  const wire::Expected job =
      wire::ExpectJob(*row, c.name, ReadAll(work / c.image), ReadAll(work / row->bootFile), c.form);

  Press(window_->SpdBtnDownLoad);
  ASSERT_TRUE(WaitForLineCount("Operation Success!", 2));
  Press(window_->SpdBtnProg);
  ASSERT_TRUE(WaitForLineCount("Counter : ", 2));
  const std::size_t downloadAndProgram = 1 + job.memKb / 4 + 2 + 1 + job.memKb / 4 + 1;
  ASSERT_TRUE(WaitForRequests(2, downloadAndProgram));
  Press(window_->SpeedButton1);
  ASSERT_TRUE(WaitForRequests(2, downloadAndProgram + 1));
  Press(window_->SpeedButtonRD);
  ASSERT_TRUE(WaitForLineCount("Chip Data Read out success!", 1));
  EXPECT_TRUE(CloseBoxes().isEmpty());

  wire::ExpectTwoUnitRun(capture_, job, job);
}

INSTANTIATE_TEST_SUITE_P(Jobs, GangWireE2E, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WireCase>& info) {
                           return std::string(info.param.label);
                         });

// Read Chip while another unit is being sent its job is refused: the window shows the box, the
// pane says why, and no read request goes out.
TEST_F(GangJobsE2E, ReadChipWhileAUnitDownloadsIsRefused) {
  ASSERT_NO_FATAL_FAILURE(
      StartUnits({"--cycle-ms", "600000", "--unit", "2:silent", "--unit", "2:faults-after=1"}, 2));
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  Press(window_->SpdBtnDownLoad);
  ASSERT_TRUE(WaitForLines("Operation Success!", 1));  // unit 2 never answers: still busy
  ASSERT_TRUE(Core().Channel(2).Busy);
  Press(window_->SpeedButtonRD);
  QStringList texts;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        texts += CloseBoxes();
        return !texts.isEmpty();
      },
      kWaitMs));
  EXPECT_EQ(texts, QStringList{QStringLiteral("Please wait until all Devices have finished!")});
  EXPECT_EQ(LinesWith("Please wait until all Devices have finished!").size(), 1U);
  EXPECT_TRUE(LinesWith("Read Chip Memory").empty());
  EXPECT_FALSE(Core().Channel(1).Busy);
}

}  // namespace
}  // namespace velmir::gang::ui
