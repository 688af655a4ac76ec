#include "gang/ui/gauge.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QTest>
#include <vector>

namespace velmir::gang::ui {
namespace {

// One step on a gauge: set the position, or the maximum.
struct Step {
  enum Kind { kPosition, kMaximum } kind;
  int value;
};

struct RangeCase {
  const char* name;
  std::vector<Step> steps;
  int position;
  int maximum;
  int percent;
};

class GaugeRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(GaugeRange, PositionStaysInsideTheRange) {
  Gauge gauge;
  for (const Step& step : GetParam().steps) {
    if (step.kind == Step::kPosition) {
      gauge.setPosition(step.value);
    } else {
      gauge.setMaximum(step.value);
    }
  }
  EXPECT_EQ(gauge.position(), GetParam().position);
  EXPECT_EQ(gauge.maximum(), GetParam().maximum);
  EXPECT_EQ(gauge.percentDone(), GetParam().percent);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, GaugeRange,
    ::testing::Values(
        RangeCase{"StartsEmptyOutOfHundred", {}, 0, 100, 0},
        RangeCase{"PositionThenMaximum", {{Step::kPosition, 3}, {Step::kMaximum, 10}}, 3, 10, 30},
        // Set in the usual order, a position above the old maximum is cut to it first.
        RangeCase{"PositionAboveOldMaximumIsCut",
                  {{Step::kMaximum, 10}, {Step::kPosition, 16}, {Step::kMaximum, 18}},
                  10,
                  18,
                  55},
        RangeCase{"PositionAboveMaximumIsFull", {{Step::kPosition, 150}}, 100, 100, 100},
        RangeCase{"LowerMaximumPullsPositionDown",
                  {{Step::kPosition, 80}, {Step::kMaximum, 20}},
                  20,
                  20,
                  100},
        RangeCase{"NegativePositionIsZero", {{Step::kPosition, -5}}, 0, 100, 0},
        RangeCase{"ZeroMaximumShowsNothing", {{Step::kPosition, 50}, {Step::kMaximum, 0}}, 0, 0, 0},
        RangeCase{"NegativeMaximumIsZero", {{Step::kMaximum, -3}}, 0, 0, 0}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(Gauge, ColourIsBlueUnlessRed) {
  Gauge gauge;
  EXPECT_EQ(gauge.foreColor(), Gauge::kBlue);
  EXPECT_FALSE(gauge.isRed());
  gauge.setRed(true);
  EXPECT_EQ(gauge.foreColor(), Gauge::kRed);
  EXPECT_TRUE(gauge.isRed());
  gauge.setRed(false);
  EXPECT_EQ(gauge.foreColor(), Gauge::kBlue);
}

// The painted bar: filled in the fore colour up to the position, white after it.
TEST(Gauge, PaintsTheDoneShareInTheForeColour) {
  Gauge gauge;
  gauge.resize(202, 14);
  gauge.setPosition(25);
  gauge.setRed(true);
  const QImage image = gauge.grab().toImage();
  const int y = 2;  // above the centred percentage text
  EXPECT_EQ(QColor(image.pixel(10, y)), Gauge::kRed);
  EXPECT_EQ(QColor(image.pixel(45, y)), Gauge::kRed);
  EXPECT_EQ(QColor(image.pixel(56, y)), QColor(Qt::white));
  EXPECT_EQ(QColor(image.pixel(190, y)), QColor(Qt::white));

  gauge.setRed(false);
  gauge.setPosition(500);  // beyond the maximum: a full bar
  const QImage full = gauge.grab().toImage();
  EXPECT_EQ(QColor(full.pixel(10, y)), Gauge::kBlue);
  EXPECT_EQ(QColor(full.pixel(199, y)), Gauge::kBlue);
}

// Counts the gauge's pictures and remembers what the last one showed.
class Pictures : public QObject {
 public:
  int count = 0;
  int lastPosition = -1;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++count;
      lastPosition = static_cast<Gauge*>(watched)->position();
    }
    return false;
  }
};

// A unit moves its gauge hundreds of times a second: the gauge takes every value at once but
// draws at most twenty pictures a second, and the last value always gets its picture.
TEST(Gauge, DrawsAtMostTwentyPicturesASecondAndAlwaysTheLastValue) {
  Gauge gauge;
  gauge.resize(202, 14);
  gauge.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&gauge));
  Pictures pictures;
  gauge.installEventFilter(&pictures);
  QElapsedTimer span;
  span.start();
  for (int position = 1; position <= 100; ++position) {
    gauge.setPosition(position);
    EXPECT_EQ(gauge.position(), position);
    QTest::qWait(5);
  }
  const qint64 ms = span.elapsed();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pictures.lastPosition == 100; }, 2000));
  EXPECT_LE(pictures.count, static_cast<int>(ms / 50) + 3) << "in " << ms << " ms";
  EXPECT_GE(pictures.count, 2);
}

TEST(Gauge, ShowsItsLabelBeforeThePercentage) {
  Gauge gauge;
  gauge.setPosition(45);
  EXPECT_EQ(gauge.text(), QStringLiteral("45%"));
  gauge.setLabel(QStringLiteral("1"));
  EXPECT_EQ(gauge.text(), QStringLiteral("1: 45%"));
  gauge.setMaximum(0);
  EXPECT_EQ(gauge.text(), QStringLiteral("1: 0%"));
}

// A disabled gauge is grey through and through: neither its bar nor its background may be
// taken for a working (blue) or failed (red) unit.
TEST(Gauge, DisabledIsDrawnInGrey) {
  Gauge gauge;
  gauge.resize(202, 14);
  gauge.setPosition(50);
  for (bool red : {false, true}) {
    gauge.setRed(red);
    gauge.setEnabled(false);
    const QImage image = gauge.grab().toImage();
    for (int x : {10, 90, 150, 190}) {
      const QColor pixel(image.pixel(x, 2));
      EXPECT_EQ(pixel.hsvSaturation(), 0) << "x " << x << (red ? " red" : " blue");
    }
    gauge.setEnabled(true);
    EXPECT_EQ(QColor(gauge.grab().toImage().pixel(10, 2)), red ? Gauge::kRed : Gauge::kBlue);
  }
}

}  // namespace
}  // namespace velmir::gang::ui
