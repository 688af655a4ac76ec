// The hex grids: their look, the cells read straight from the buffer, and that a whole
// 1 MiB image (65,536 rows) appears at once because only the rows on screen are formatted.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QScrollBar>
#include <algorithm>
#include <array>
#include <iostream>
#include <set>
#include <vector>

#include "gang/chips/app_image.h"
#include "gang/ui/hex_view.h"
#include "tests/gang/ui/ui_rig.h"

namespace velmir::gang::ui {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kShowBoundMs = 1000;  // instrumented build: a loose guard against a regression
#else
constexpr qint64 kShowBoundMs = 100;
#endif

// Notes which rows the view asks for.
class CountingProxy : public QIdentityProxyModel {
 public:
  // Only the display role counts as formatting a row; requests for colours, fonts or alignment
  // pass through without being noted.
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole) rowsAsked.insert(index.row());
    return QIdentityProxyModel::data(index, role);
  }
  // Mutable because data() is const. The set drops repeats from the cells of one row and keeps the
  // rows sorted, so its last element is the highest row asked for.
  mutable std::set<int> rowsAsked;
};

// Waits until the view's viewport has painted.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
  // Returning false lets the paint event go on to the viewport, so the view is really drawn.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
  // Runs the event loop until a paint has been seen, or returns false at the timeout. The flag is
  // not reset, so each wait needs a new watch, made before the change whose paint is awaited.
  bool Wait(int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!painted && timer.elapsed() < timeoutMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return painted;
  }
  bool painted = false;
};

// Gives each test a fresh view without a parent, which TearDown therefore has to delete. The model
// pointer comes from the view and is not deleted here.
class HexViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view = MakeHexView(QStringLiteral("TestView"), nullptr);
    view->resize(640, 480);
    model = HexModelOf(view);
    ASSERT_NE(model, nullptr);
  }
  void TearDown() override { delete view; }

  // Reads through the view's current model, as the grid itself does.
  QString Cell(int row, int column) const {
    return view->model()->index(row, column).data().toString();
  }

  QTableView* view = nullptr;
  HexTableModel* model = nullptr;
};

TEST_F(HexViewTest, ColumnsHeaderAndLook) {
  EXPECT_EQ(model->rowCount(), 0);
  // One address column, sixteen byte columns and one text column.
  EXPECT_EQ(model->columnCount(), 18);
  EXPECT_EQ(view->columnWidth(0), 70);
  for (int column = 1; column <= 16; ++column) EXPECT_EQ(view->columnWidth(column), 25) << column;
  EXPECT_EQ(view->columnWidth(17), 130);
  EXPECT_EQ(view->verticalHeader()->defaultSectionSize(), 20);
  EXPECT_EQ(view->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  EXPECT_TRUE(view->verticalHeader()->isHidden());
  EXPECT_EQ(view->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_NE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(view->palette().color(QPalette::Text), QColor(0, 0, 128));

  QStringList header;
  for (int column = 0; column < 18; ++column) {
    header << model->headerData(column, Qt::Horizontal).toString();
  }
  EXPECT_EQ(header, (QStringList{"", "  0", "  1", "  2", "  3", "  4", "  5", "  6", "  7", "  8",
                                 "  9", "  A", "  B", "  C", "  D", "  E", "  F", ""}));
  EXPECT_FALSE(model->headerData(0, Qt::Vertical).isValid());
}

TEST_F(HexViewTest, CellsComeFromTheBuffer) {
  // 40 bytes fill two rows of 16 and half of a third. Offset i holds 0x1E + i, so offset 15 is
  // 0x2D and offset 39 is 0x45; offsets 16 to 19 are then overwritten with values at the edges of
  // the printable range.
  std::array<std::uint8_t, 40> buffer{};
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(0x1E + i);
  buffer[16] = 0x7F;
  buffer[17] = 0x80;
  buffer[18] = 0xFF;
  buffer[19] = 0x00;
  model->SetBuffer(buffer);
  EXPECT_EQ(model->rowCount(), 0);  // a new buffer shows nothing until rows are set
  model->SetRows(3);
  ASSERT_EQ(model->rowCount(), 3);

  EXPECT_EQ(Cell(0, 0), QStringLiteral("0x000000"));
  EXPECT_EQ(Cell(0, 1), QStringLiteral("1E"));
  EXPECT_EQ(Cell(0, 16), QStringLiteral("2D"));
  // 0x1E and 0x1F appear as dots, and from 0x20, the space, the characters appear as themselves.
  EXPECT_EQ(Cell(0, 17), QStringLiteral(".. !\"#$%&'()*+,-"));
  EXPECT_EQ(Cell(1, 0), QStringLiteral("0x000010"));
  EXPECT_EQ(Cell(1, 1), QStringLiteral("7F"));
  EXPECT_EQ(Cell(1, 2), QStringLiteral("80"));
  EXPECT_EQ(Cell(1, 4), QStringLiteral("00"));
  // 0x7F is passed through unchanged, while 0x80, 0xFF and 0x00 become dots. Offset 20 still holds
  // 0x32, the digit 2.
  EXPECT_EQ(Cell(1, 17).left(5), QString(QChar(0x7F)) + QStringLiteral("...2"));
  // The last row reaches past the buffer: those cells are empty.
  EXPECT_EQ(Cell(2, 8), QStringLiteral("45"));
  EXPECT_EQ(Cell(2, 9), QString());
  EXPECT_EQ(Cell(2, 17), QStringLiteral(">?@ABCDE"));
  EXPECT_FALSE(view->model()->index(3, 0).isValid());
  EXPECT_EQ(view->model()->index(0, 1).data(Qt::ForegroundRole).value<QBrush>().color(),
            QColor(0, 0, 128));
  EXPECT_FALSE(view->model()->flags(view->model()->index(0, 1)) & Qt::ItemIsEditable);

  // A refresh shows bytes that changed under the same rows, even in the row read last.
  EXPECT_EQ(Cell(0, 1), QStringLiteral("1E"));
  buffer[0] = 0xAB;
  model->SetRows(3);
  EXPECT_EQ(Cell(0, 1), QStringLiteral("AB"));
  model->SetRows(0);
  EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(HexViewTest, WholeImageOnlyFormatsTheRowsOnScreen) {
  auto image = std::make_unique<AppImage>();
  // Marks the very last byte, which must turn up in the last row's sixteenth byte column: 65,536
  // rows of 16 bytes are exactly 1 MiB.
  image->AppBuffer[kAppBufferSize - 1] = 0x41;
  model->SetBuffer(image->AppBuffer);
  CountingProxy proxy;
  proxy.setSourceModel(model);
  view->setModel(&proxy);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));

  // Created once the window is up and before the rows are set, so that it can catch the paint they
  // cause.
  PaintWatch watch(view->viewport());
  model->SetRows(65536);
  ASSERT_TRUE(watch.Wait());
  EXPECT_EQ(proxy.rowCount(), 65536);
  // Rows are 20 pixels high, and two more are allowed for rows cut off at the top and bottom. A
  // viewport of 440 pixels would allow 24.
  const int onScreen = view->viewport()->height() / 20 + 2;
  EXPECT_FALSE(proxy.rowsAsked.empty());
  EXPECT_LE(static_cast<int>(proxy.rowsAsked.size()), onScreen);
  // The number of rows alone would not show which ones were read; the highest must also lie within
  // the first screenful.
  EXPECT_LT(*proxy.rowsAsked.rbegin(), onScreen);

  view->scrollToBottom();
  QCoreApplication::processEvents();
  // Row 65535 starts at 65535 * 16, which is 0xFFFF0.
  EXPECT_EQ(proxy.index(65535, 0).data().toString(), QStringLiteral("0x0FFFF0"));
  EXPECT_EQ(proxy.index(65535, 16).data().toString(), QStringLiteral("41"));
  EXPECT_EQ(proxy.index(65535, 17).data().toString(), QStringLiteral("...............A"));
  // The proxy is local and is gone before TearDown runs, so the view gets its own model back
  // first.
  view->setModel(model);
}

TEST_F(HexViewTest, SixtyFiveThousandRowsAppearAtOnce) {
  auto image = std::make_unique<AppImage>();
  model->SetBuffer(image->AppBuffer);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));

  std::vector<qint64> times;
  for (int round = 0; round < 7; ++round) {
    // Emptying the grid and handling the events that follow makes each round start from nothing
    // and keeps that repaint out of the new watch.
    model->SetRows(0);
    QCoreApplication::processEvents();
    PaintWatch watch(view->viewport());
    QElapsedTimer timer;
    timer.start();
    model->SetRows(65536);
    ASSERT_TRUE(watch.Wait());
    times.push_back(timer.nsecsElapsed() / 1000);
    ASSERT_EQ(view->model()->rowCount(), 65536);
  }
  std::vector<qint64> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  // With seven rounds this is the fourth smallest time, so up to three slow rounds on a busy
  // machine do not fail the test.
  const qint64 median = sorted[sorted.size() / 2];
  std::cout << "65,536 rows shown in (us):";
  for (qint64 t : times) std::cout << ' ' << t;
  std::cout << "; median " << median << ", max " << sorted.back() << '\n';
  // The times are in microseconds and the bound in milliseconds, hence the factor.
  EXPECT_LT(median, kShowBoundMs * 1000);
}

}  // namespace
}  // namespace velmir::gang::ui
