// The production view in the window: tiles that follow the units' reports, a failure that stays
// marked until the operator acknowledges it, the totals, the plot's samples over a long run,
// a window that can grow, and "Production Report..." writing this run's page and opening it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QChartView>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineSeries>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "gang/ui/production_view.h"
#include "gang/ui/window_fit.h"
#include "link/unit_protocol.h"
#include "tests/gang/ui/ui_rig.h"
#include "tests/support/scripted_dialogs.h"

namespace velmir::gang::ui {

// Takes the URLs the window hands to the desktop, instead of a browser.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls << url; }
};

namespace {

using namespace std::chrono_literals;

Bytes Info(std::uint8_t state, std::uint8_t result = 0, std::uint16_t count = 0,
           std::uint16_t total = 0) {
  Bytes packet(link::kInfoSize);
  link::BuildInfoPacket(state, result, count, total, packet);
  return Frame(packet);
}

constexpr std::uint8_t kCycleEnd = 240;
constexpr std::uint8_t kGood = 6;
constexpr std::uint8_t kVerifyFailed = 0x31;

class ProductionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(workDir_.isValid());
    savedDir_ = QDir::currentPath();
    QDir::setCurrent(workDir_.path());  // the production record goes here
    rig_ = std::make_unique<WindowRig>();
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  }
  void TearDown() override {
    rig_.reset();
    QDir::setCurrent(savedDir_);
  }

  MainWindow& window() { return *rig_->window; }
  ProductionView& view() { return *window().ProductionPane; }
  UnitTile& tile(int n) { return *view().Tile(n); }

  void Connect(std::initializer_list<int> channels) {
    for (int n : channels) {
      rig_->Port(n).SetCommName("sim" + std::to_string(n));
      rig_->Port(n).Open();
      rig_->Deliver(n, IdentifyFrame("Velmir200-MT V1" + std::to_string(n)));
    }
  }
  // The reports arrive, then the window's timer shows them.
  void Report(int n, const Bytes& frame) {
    rig_->Deliver(n, frame);
    const ChannelTile& board = window().Core().Board().Tile(n);
    ASSERT_TRUE(QTest::qWaitFor([&] {
      return tile(n).state() == board.state &&
             tile(n).failureMarked() == board.failure.has_value() &&
             tile(n).countsText().startsWith(
                 QStringLiteral("OK %1  NG %2").arg(board.ok).arg(board.ng));
    }));
  }
  // Long enough for the totals, which are written four times a second.
  void Settle() { QTest::qWait(300); }

  QTemporaryDir workDir_;
  QString savedDir_;
  std::unique_ptr<WindowRig> rig_;
};

TEST_F(ProductionWindowTest, TilesFollowTheUnitsAndAFailureStaysUntilAcknowledged) {
  EXPECT_EQ(tile(1).stateText(), QStringLiteral("\u25CB NOT CONNECTED"));
  Connect({1, 2, 3});
  ASSERT_TRUE(QTest::qWaitFor([&] { return tile(1).state() == TileState::kIdle; }));
  EXPECT_EQ(tile(1).stateText(), QStringLiteral("\u25CF IDLE"));
  EXPECT_TRUE(
      tile(1).accessibleDescription().startsWith(QStringLiteral("1  sim1  Velmir200-MT V11: ")))
      << tile(1).accessibleDescription().toStdString();

  Report(1, Info(0x40, 0, 10, 20));
  EXPECT_EQ(tile(1).stateText(), QStringLiteral("\u25B6 PROGRAMMING"));
  EXPECT_TRUE(tile(1).accessibleDescription().contains(QStringLiteral("main flash")));
  Report(1, Info(kCycleEnd, kGood));
  EXPECT_EQ(tile(1).stateText(), QStringLiteral("\u2714 PASSED"));
  EXPECT_EQ(tile(1).countsText(), QStringLiteral("OK 1  NG 0  100.0%"));

  Report(2, Info(kCycleEnd, kVerifyFailed));
  EXPECT_EQ(tile(2).state(), TileState::kFailed);
  ASSERT_TRUE(tile(2).failureMarked());
  const QString failure = tile(2).failureText();
  EXPECT_TRUE(failure.endsWith(QStringLiteral(" Failed : Error=0x31!"))) << failure.toStdString();
  EXPECT_TRUE(tile(2).accessibleDescription().contains(QStringLiteral("(code 49)")));
  // The unit goes on; the mark stays with its text and time.
  Report(2, Info(0x10));
  Report(2, Info(kCycleEnd, kGood));
  EXPECT_EQ(tile(2).state(), TileState::kPassed);
  EXPECT_TRUE(tile(2).failureMarked());
  EXPECT_EQ(tile(2).failureText(), failure);
  EXPECT_EQ(tile(2).countsText(), QStringLiteral("OK 1  NG 1  50.0%"));

  // A click on a tile without a mark changes nothing; on the marked one it acknowledges.
  QTest::mouseClick(&tile(1), Qt::LeftButton);
  EXPECT_TRUE(tile(2).failureMarked());
  QTest::mouseClick(&tile(2), Qt::LeftButton);
  EXPECT_FALSE(tile(2).failureMarked()) << "shown at once";
  EXPECT_FALSE(window().Core().Board().Tile(2).failure.has_value());
  EXPECT_EQ(tile(2).state(), TileState::kPassed) << "the unit's state stays";

  // A key acknowledges the tile that has the focus, reached with Tab as an operator does.
  Report(3, Info(kCycleEnd, kVerifyFailed));
  ASSERT_TRUE(tile(3).failureMarked());
  tile(1).setFocus(Qt::MouseFocusReason);
  for (int i = 0; i < 4 && QApplication::focusWidget() != &tile(3); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  ASSERT_EQ(QApplication::focusWidget(), &tile(3));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_FALSE(tile(3).failureMarked());

  // Totals: two OK, two NG.
  Settle();
  EXPECT_EQ(view().TotalOk->text(), QStringLiteral("OK 2"));
  EXPECT_EQ(view().TotalNg->text(), QStringLiteral("NG 2"));
  EXPECT_EQ(view().TotalYield->text(), QStringLiteral("Yield 50.0%"));

  // A lost unit: its own word and mark, striped dark, never a finished grey.
  rig_->Port(3).DeliverHangup();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tile(3).state() == TileState::kLost; }));
  EXPECT_EQ(tile(3).stateText(), QStringLiteral("\u2298 LOST"));
  const auto meanGrey = [](const QImage& image) {
    long long sum = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    }
    return sum / (static_cast<long long>(image.width()) * image.height());
  };
  EXPECT_LT(meanGrey(tile(3).grab().toImage()), 110) << "dark";
  EXPECT_GT(meanGrey(tile(5).grab().toImage()), 150) << "not connected is light";

  // A unit in production that reports nothing for the stall time.
  GangCoreTestAccess::State(window().Core()).production.Board().SetStallTime(200ms);
  Report(1, Info(0x10));
  ASSERT_TRUE(QTest::qWaitFor([&] { return tile(1).state() == TileState::kStalled; }, 3000));
  EXPECT_EQ(tile(1).stateText(), QStringLiteral("\u26A0 STALLED"));
  EXPECT_EQ(tile(4).state(), TileState::kNotConnected) << "never in production: never stalled";
  GangCoreTestAccess::State(window().Core()).production.Board().SetStallTime(10s);
  Report(1, Info(0x20));
  EXPECT_EQ(tile(1).state(), TileState::kProgramming);
}

// Counts paint events of the window's buttons, which production has no reason to redraw.
class ButtonPaints : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<QAbstractButton*>(watched)) ++paints;
    return false;
  }
};

// Tiles and totals change their words at every report; that must not lay out and redraw the
// whole window (it did, ten times a second at the line's limit, through the tab widget).
TEST_F(ProductionWindowTest, ReportsRedrawTheViewNotTheWindowAroundIt) {
  Connect({1, 2, 3});
  ASSERT_TRUE(QTest::qWaitFor([&] { return tile(3).state() == TileState::kIdle; }));
  Settle();
  ButtonPaints counter;
  qApp->installEventFilter(&counter);
  for (int cycle = 0; cycle < 20; ++cycle) {
    for (int n = 1; n <= 3; ++n) {
      Report(n, Info(0x40, 0, static_cast<std::uint16_t>(cycle), 20));
      Report(n, Info(kCycleEnd, cycle % 5 == 0 ? kVerifyFailed : kGood));
    }
  }
  Settle();
  qApp->removeEventFilter(&counter);
  EXPECT_EQ(tile(1).countsText(), QStringLiteral("OK 16  NG 4  80.0%"));
  EXPECT_EQ(counter.paints, 0);
}

TEST_F(ProductionWindowTest, EveryPartHasANameAndTheWordsAreLargeEnough) {
  std::vector<QWidget*> parts{view().TotalOk,    view().TotalNg,        view().TotalYield,
                              view().RateRecent, view().RateSinceStart, view().Elapsed,
                              view().Plot};
  for (int n = 1; n <= kChannelCount; ++n) {
    parts.push_back(&tile(n));
    for (QLabel* label : tile(n).findChildren<QLabel*>()) parts.push_back(label);
  }
  for (QWidget* part : parts) {
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(part);
    ASSERT_NE(access, nullptr);
    EXPECT_FALSE(access->text(QAccessible::Name).isEmpty()) << part->objectName().toStdString();
  }
  // At the first size the totals stand 17 pixels high, and even the longest state word (NOT
  // CONNECTED) fits its tile whole at 11 pixels or more; shorter words are larger.
  QLabel* state = tile(1).findChildren<QLabel*>()[1];
  EXPECT_GE(QFontInfo(state->font()).pixelSize(), 11);
  EXPECT_LE(QFontMetrics(state->font()).horizontalAdvance(state->text()), tile(1).width());
  EXPECT_GE(QFontInfo(view().TotalOk->font()).pixelSize(), 17);
  for (int n = 1; n <= kChannelCount; ++n) {
    const QRect shown = tile(n).rect().intersected(
        QRect(tile(n).mapFrom(&window(), QPoint(0, 0)), window().size()));
    EXPECT_EQ(shown, tile(n).rect()) << "tile " << n << " lies within the window";
    EXPECT_GE(tile(n).height(), 80) << n;
  }
  EXPECT_TRUE(window().InfoMemo->isVisible());
  EXPECT_GE(window().InfoMemo->height(), 90) << "the pane stays in sight";
}

TEST_F(ProductionWindowTest, OpensAtItsSizeAndGrowsWithTheProductionView) {
  EXPECT_EQ(window().size(), QSize(952, 693));
  EXPECT_TRUE(window().windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_LT(window().minimumWidth(), 952);
  const QRect screen = window().screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window().frameGeometry())) << "starts on the screen";
  const int tileHeight = tile(1).height();
  const int wordPixels = QFontInfo(tile(1).findChildren<QLabel*>()[1]->font()).pixelSize();
  const int paneHeight = window().InfoMemo->height();
  window().showMaximized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window().width() > 1100; }));
  QTest::qWait(50);
  EXPECT_GT(tile(1).height(), tileHeight * 3 / 2);
  EXPECT_GT(window().InfoMemo->height(), paneHeight);
  EXPECT_GT(QFontInfo(tile(1).findChildren<QLabel*>()[1]->font()).pixelSize(), wordPixels)
      << "the words grow with the tile";
}

// The page holds the records of this run only: lines of an earlier run in the same files stay
// out. It is written where the operator chose and handed to the desktop to open.
TEST_F(ProductionWindowTest, ProductionReportWritesThisRunsPageAndOpensIt) {
  Connect({1});
  QTest::qWait(30);
  const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
  {
    // An earlier run of the same day, before this window opened.
    const QString earlier = QDateTime::currentDateTime().addSecs(-3600).toString(Qt::ISODate);
    std::ofstream out(QDir(workDir_.path()).filePath("Production_" + day + ".csv").toStdString(),
                      std::ios::binary);
    out << "time,channel,port,unit,result_code,result_text,channel_ok,channel_ng,total_ok,"
           "total_ng,chip,data_size,image_crc,image_sum,boot_crc\r\n";
    for (int i = 0; i < 5; ++i) {
      out << earlier.toStdString() << ",7,sim7,old,6,OK,1,0,1,0,,,,,\r\n";
    }
  }
  QTest::qWait(1100);  // this run's lines come at least a second after the window opened
  for (int i = 0; i < 3; ++i) Report(1, Info(kCycleEnd, i == 1 ? kVerifyFailed : kGood));

  auto dialogs = std::make_unique<ScriptedDialogs>();
  ScriptedDialogs& script = *dialogs;
  window().SetFileDialogs(std::move(dialogs));
  const QString page = QDir(workDir_.path()).filePath(QStringLiteral("run.html"));
  script.answers = {page};
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
  window().ProductionReport1->trigger();
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

  EXPECT_EQ(script.saves, 1);
  EXPECT_EQ(script.lastSuffix, QStringLiteral("html"));
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls.front(), QUrl::fromLocalFile(page));
  QFile file(page);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(
      html.contains(QStringLiteral(R"(data-channel="total"><td>Total</td><td></td><td></td>)"
                                   R"(<td data-figure="cycles">3</td><td data-figure="ok">2</td>)"
                                   R"(<td data-figure="ng">1</td>)")))
      << html.left(3000).toStdString();
  EXPECT_FALSE(html.contains(QStringLiteral("data-channel=\"7\""))) << "an earlier run's unit";

  // A page that cannot be written is told with the reason, and nothing is opened.
  script.answers = {QDir(workDir_.path()).filePath(QStringLiteral("missing/run.html"))};
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
  QString told;
  window().ProductionReport1->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    if (QMessageBox* box = OpenBox()) {
      told = box->text();
      box->button(QMessageBox::Ok)->click();
    }
    return !told.isEmpty();
  }));
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_TRUE(told.startsWith(QStringLiteral("Production report not written: ")))
      << told.toStdString();
  EXPECT_TRUE(told.contains(QStringLiteral("No such file or directory"))) << told.toStdString();
  EXPECT_EQ(catcher.urls.size(), 1);
}

// Two hours at a chip a second, one in ten failing: the plot keeps a bounded number of samples,
// each sample's rate and yield are the run's, and no cycle is lost or counted twice on the
// way through the merges.
TEST(ProductionViewSamples, ALongRunKeepsItsCyclesInBoundedSamples) {
  ProductionView view;
  ProductionBoard board;
  const BoardClock::time_point start{};
  board.UnitFound(1, "sim1", "unit", start);
  board.DownloadStarted(1, start);
  std::int64_t cycles = 0;
  for (int second = 1; second <= 7200; ++second) {
    const auto now = start + std::chrono::seconds(second);
    board.CycleFinished(1, second % 10 == 0 ? 0x31 : 6, "r", "t", now);
    ++cycles;
    view.Show(board, now);
  }
  const auto& samples = view.Samples();
  ASSERT_FALSE(samples.empty());
  EXPECT_LE(samples.size(), ProductionView::kMaxSamples);
  EXPECT_GT(samples.size(), ProductionView::kMaxSamples / 3);
  EXPECT_GT(view.SampleInterval(), ProductionView::kFirstInterval);
  std::int64_t sampled = 0;
  for (const auto& s : samples) {
    sampled += s.cycles;
    EXPECT_NEAR(s.chipsPerHour, 3600.0, 3600.0 * 0.1) << s.minutes;
    ASSERT_TRUE(s.yieldPercent.has_value());
    EXPECT_NEAR(*s.yieldPercent, 90.0, 10.0) << s.minutes;
  }
  const double lastMinute = samples.back().minutes;
  EXPECT_LE(lastMinute, 120.0);
  EXPECT_GT(lastMinute, 120.0 - std::chrono::duration<double>(view.SampleInterval()).count() / 60);
  // Every cycle up to the last sample's end is in the samples, once.
  EXPECT_EQ(sampled, static_cast<std::int64_t>(std::llround(lastMinute * 60)));
  EXPECT_EQ(view.ThroughputSeries->count(), static_cast<qsizetype>(samples.size()));
  EXPECT_EQ(view.RateSinceStart->text(), QStringLiteral("run 3600/h"));
  EXPECT_EQ(view.Elapsed->text(), QStringLiteral("Time 2:00:00"));
  EXPECT_EQ(view.TotalYield->text(), QStringLiteral("Yield 90.0%"));
  EXPECT_EQ(cycles, 7200);
}

// Where the window first stands: its size on a screen with room, else what the screen
// holds, and never above or left of the screen's free area.
TEST(WindowFit, FirstPlaceKeepsTheFrameOnTheScreen) {
  struct Case {
    QRect available;
    QRect expected;
  };
  const Case cases[] = {
      {QRect(0, 0, 1280, 1024), QRect(164, 165, 952, 693)},
      {QRect(0, 0, 853, 682), QRect(kFrameSides, kFrameTitle, 837, 638)},
      {QRect(0, 30, 853, 650), QRect(kFrameSides, 30 + kFrameTitle, 837, 606)},
      {QRect(1280, 0, 1920, 1080), QRect(1280 + 484, 193, 952, 693)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstPlace(QSize(952, 693), c.available), c.expected) << c.available.x();
    EXPECT_TRUE(
        c.available.contains(FirstPlace(QSize(952, 693), c.available)
                                 .adjusted(-kFrameSides, -kFrameTitle, kFrameSides, kFrameSides)));
  }
}

}  // namespace
}  // namespace velmir::gang::ui

#include "production_view_test.moc"
