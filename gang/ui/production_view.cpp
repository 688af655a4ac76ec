/*
 * Draws a production board as figures, a plot and channel tiles, each at its own pace. Callers
 * mark channels through TileChanged and call Show again and again with the current time. Show
 * redraws marked tiles, then, at a slower pace, the figures, and lets TakeSamples turn the growth
 * of the board's totals into plot samples. The interval, the time sampled so far and the OK and NG
 * counts at that time belong together: TakeSamples and MergeSamples must move them in step, or
 * cycles would be lost or counted twice.
 */
#include "gang/ui/production_view.h"

#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLegend>
#include <QLineSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace velmir::gang::ui {
namespace {

QString Percent(std::optional<double> share) {
  return share ? QString::number(*share * 100.0, 'f', 1) + QLatin1Char('%') : QStringLiteral("-");
}

QString Rate(std::optional<double> perHour) {
  return perHour ? QString::number(std::llround(*perHour)) : QStringLiteral("-");
}

// Hours are neither padded nor wrapped at 24, and fractions of a second are cut off: 93784 s gives
// "26:03:04".
QString Clock(BoardClock::duration span) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600)
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

constexpr int kFigurePixels = 17;

QLabel* Figure(QWidget* parent, const char* objectName, const QString& spoken) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromUtf8(objectName));
  label->setAccessibleName(spoken);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setBold(true);
  font.setPixelSize(kFigurePixels);
  label->setFont(font);
  // The figures share what room there is; they never widen the window.
  label->setMinimumWidth(0);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  return label;
}

// A round upper bound for the rate axis: 1, 2 or 5 times a power of ten.
double RoundUp(double value) {
  // Zero has no logarithm, so a plot without any cycles gets the axis 0 to 100.
  if (value <= 0) return 100;
  // For 3300 the power is 1000; 1000 and 2000 are too small, so 5000 is returned.
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (value <= step * power) return step * power;
  }
  // In exact arithmetic the step of 10 already catches every value; this return covers rounding in
  // log10 and pow.
  return 10 * power;
}

}  // namespace

// Scales the count to an hour: 25 cycles in 10 s give 25 * 3600 / 10 = 9000 chips per hour. span
// is the divisor and must be above zero.
ProductionView::Sample ProductionView::MakeSample(double minutes, std::int64_t cycles,
                                                  std::int64_t ok, BoardClock::duration span) {
  Sample sample;
  sample.minutes = minutes;
  sample.cycles = cycles;
  sample.ok = ok;
  sample.chipsPerHour =
      static_cast<double>(cycles) * 3600.0 / std::chrono::duration<double>(span).count();
  // Without a finished cycle the yield stays empty instead of 0, and Plotted leaves that point out
  // of the yield line.
  if (cycles > 0) {
    sample.yieldPercent = 100.0 * static_cast<double>(ok) / static_cast<double>(cycles);
  }
  return sample;
}

ProductionView::ProductionView(QWidget* parent) : LayoutFence(parent) {
  setObjectName(QStringLiteral("ProductionView"));
  setAccessibleName(QStringLiteral("Production"));

  TotalOk = Figure(this, "TotalOk", QStringLiteral("Total OK"));
  TotalNg = Figure(this, "TotalNg", QStringLiteral("Total NG"));
  TotalYield = Figure(this, "TotalYield", QStringLiteral("Yield"));
  RateRecent = Figure(this, "RateRecent", QStringLiteral("Chips per hour, last 5 minutes"));
  RateSinceStart = Figure(this, "RateSinceStart", QStringLiteral("Chips per hour since the start"));
  Elapsed = Figure(this, "Elapsed", QStringLiteral("Elapsed time"));

  ThroughputSeries = new QLineSeries(this);
  ThroughputSeries->setName(QStringLiteral("chips/h"));
  ThroughputSeries->setPen(QPen(QColor(0x2f, 0x6f, 0xc9), 2));
  YieldSeries = new QLineSeries(this);
  YieldSeries->setName(QStringLiteral("yield %"));
  YieldSeries->setPen(QPen(QColor(0x2e, 0x8b, 0x3a), 2, Qt::DashLine));
  chart_ = new QChart;
  chart_->addSeries(ThroughputSeries);
  chart_->addSeries(YieldSeries);
  chart_->setMargins(QMargins(2, 2, 2, 2));
  chart_->setBackgroundRoundness(0);
  chart_->legend()->setAlignment(Qt::AlignTop);
  QFont small = font();
  small.setPixelSize(11);
  chart_->legend()->setFont(small);
  timeAxis_ = new QValueAxis(chart_);
  timeAxis_->setTitleText(QStringLiteral("min"));
  timeAxis_->setLabelFormat(QStringLiteral("%.0f"));
  timeAxis_->setRange(0, 1);
  rateAxis_ = new QValueAxis(chart_);
  rateAxis_->setLabelFormat(QStringLiteral("%.0f"));
  rateAxis_->setRange(0, 100);
  yieldAxis_ = new QValueAxis(chart_);
  yieldAxis_->setLabelFormat(QStringLiteral("%.0f%%"));
  yieldAxis_->setRange(0, 100);
  for (QValueAxis* axis : {timeAxis_, rateAxis_, yieldAxis_}) {
    axis->setLabelsFont(small);
    axis->setTitleFont(small);
    axis->setTickCount(3);
  }
  chart_->addAxis(timeAxis_, Qt::AlignBottom);
  chart_->addAxis(rateAxis_, Qt::AlignLeft);
  chart_->addAxis(yieldAxis_, Qt::AlignRight);
  // A series can be attached to an axis only when both are in the same chart, so this follows
  // addSeries and addAxis. The lines share the time axis, but each has its own scale: rate on the
  // left, yield on the right.
  ThroughputSeries->attachAxis(timeAxis_);
  ThroughputSeries->attachAxis(rateAxis_);
  YieldSeries->attachAxis(timeAxis_);
  YieldSeries->attachAxis(yieldAxis_);
  // The view takes ownership of the chart, which had no parent until here.
  Plot = new QChartView(chart_, this);
  Plot->setObjectName(QStringLiteral("ProductionPlot"));
  Plot->setAccessibleName(QStringLiteral("Throughput and yield over the run"));
  Plot->setRenderHint(QPainter::Antialiasing);
  // At least what the chart's legend and axes need, known now: the view takes that minimum only
  // once shown, and the tiles below would be laid out short in the meantime.
  Plot->setMinimumSize(
      QSize(150, 70).expandedTo(chart_->effectiveSizeHint(Qt::MinimumSize).toSize()));
  Plot->setFocusPolicy(Qt::NoFocus);

  auto* figures = new QGridLayout;
  figures->setHorizontalSpacing(14);
  figures->setVerticalSpacing(2);
  figures->addWidget(TotalOk, 0, 0);
  figures->addWidget(TotalNg, 0, 1);
  figures->addWidget(TotalYield, 1, 0);
  figures->addWidget(Elapsed, 1, 1);
  figures->addWidget(RateRecent, 2, 0);
  figures->addWidget(RateSinceStart, 2, 1);
  figures->setRowStretch(3, 1);

  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  top->addLayout(figures, 3);
  top->addWidget(Plot, 2);

  auto* grid = new QGridLayout;
  grid->setSpacing(3);
  for (int i = 0; i < kChannelCount; ++i) {
    // Channels count from 1, the array and the grid from 0: channel 6 is at index 5, in row 1,
    // column 1.
    auto* tile = new UnitTile(i + 1, this);
    tiles_[static_cast<std::size_t>(i)] = tile;
    grid->addWidget(tile, i / 4, i % 4);
    connect(tile, &UnitTile::acknowledged, this, &ProductionView::acknowledged);
  }

  auto* column = new QVBoxLayout(Contents());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  column->addLayout(top, 1);
  column->addLayout(grid, 2);

  // Gives the figures a text before the first Show. lastTotals_ stays empty, so that first Show is
  // not held back.
  ShowTotals(ProductionBoard{}, BoardClock::time_point{});
}

ProductionView::~ProductionView() = default;

UnitTile* ProductionView::Tile(int channel) const {
  // A channel out of range gives null, so a caller with an unchecked number must test the result.
  if (channel < 1 || channel > kChannelCount) return nullptr;
  return tiles_[static_cast<std::size_t>(channel - 1)];
}

void ProductionView::Show(const ProductionBoard& board, BoardClock::time_point now, bool tilesNow) {
  // Ten times a second is as fast as anyone reads; the units report up to a thousand times.
  if (tilesNow || !lastTiles_ || now - *lastTiles_ >= std::chrono::milliseconds(100)) {
    // A draw forced by tilesNow restarts the 100 ms as well. Marks set while drawing is held back
    // stay in stale_ for a later call.
    lastTiles_ = now;
    for (int n = 1; n <= kChannelCount; ++n) {
      // A reference, so clearing it below clears the mark in stale_. However many changes a
      // channel told since its last draw, they cost one redraw.
      bool& stale = stale_[static_cast<std::size_t>(n - 1)];
      if (!stale) continue;
      stale = false;
      Tile(n)->Show(board.Tile(n));
    }
  }
  // tilesNow does not hurry the totals. Sampling waits behind this line too, so a sample may be
  // taken a little after it is due.
  if (lastTotals_ && now - *lastTotals_ < std::chrono::milliseconds(250)) return;
  lastTotals_ = now;
  ShowTotals(board, now);
  TakeSamples(board, now);
}

void ProductionView::TileChanged(int channel) {
  if (channel >= 1 && channel <= kChannelCount)
    stale_[static_cast<std::size_t>(channel - 1)] = true;
}

void ProductionView::ShowTotals(const ProductionBoard& board, BoardClock::time_point now) {
  TotalOk->setText(QStringLiteral("OK %1").arg(board.TotalOk()));
  TotalNg->setText(QStringLiteral("NG %1").arg(board.TotalNg()));
  TotalYield->setText(QStringLiteral("Yield %1").arg(Percent(board.Yield())));
  RateRecent->setText(QStringLiteral("5 min %1/h").arg(Rate(board.ChipsPerHourRecent(now))));
  RateSinceStart->setText(QStringLiteral("run %1/h").arg(Rate(board.ChipsPerHourSinceStart(now))));
  Elapsed->setText(QStringLiteral("Time %1").arg(Clock(board.Elapsed(now))));
}

void ProductionView::TakeSamples(const ProductionBoard& board, BoardClock::time_point now) {
  const BoardClock::duration elapsed = board.Elapsed(now);
  bool added = false;
  // With 10 s intervals, 20 s sampled and 41 s elapsed, two samples are due: the one ending at 30
  // s takes all new cycles, the one ending at 40 s gets none.
  while (elapsed >= sampledUpTo_ + interval_) {
    // The cycles since the last sample all fall in the first interval due: the view is shown
    // every few milliseconds, so more than one is due only after a pause of the event loop.
    const std::int64_t ok = board.TotalOk() - okAtSample_;
    const std::int64_t ng = board.TotalNg() - ngAtSample_;
    okAtSample_ = board.TotalOk();
    ngAtSample_ = board.TotalNg();
    // Moves on by a whole interval and not to elapsed, so late calls do not shift the ends of the
    // samples.
    sampledUpTo_ += interval_;
    const Sample sample = MakeSample(std::chrono::duration<double>(sampledUpTo_).count() / 60.0,
                                     ok + ng, ok, interval_);
    samples_.push_back(sample);
    // A merge can take back the sample just added, and it changes interval_ and sampledUpTo_; the
    // loop condition reads both afresh.
    if (samples_.size() > kMaxSamples) MergeSamples();
    added = true;
  }
  if (added) Plotted();
}

// Pairs of samples become one of twice the interval. An odd sample at the end is taken back:
// its cycles count again in the next sample, which is due one new interval after the pairs.
void ProductionView::MergeSamples() {
  std::vector<Sample> merged;
  merged.reserve(samples_.size() / 2 + 1);
  std::size_t i = 0;
  for (; i + 1 < samples_.size(); i += 2) {
    const Sample& a = samples_[i];
    const Sample& b = samples_[i + 1];
    // The pair ends where b ends. Its yield is computed from the summed counts, because averaging
    // percentages would weigh them wrongly: 1 OK of 1 and 0 OK of 3 make 25%, not 50%.
    merged.push_back(MakeSample(b.minutes, a.cycles + b.cycles, a.ok + b.ok, interval_ * 2));
  }
  if (i < samples_.size()) {
    const Sample& last = samples_[i];
    sampledUpTo_ -= interval_;
    okAtSample_ -= last.ok;
    ngAtSample_ -= last.cycles - last.ok;
  }
  // Doubled last, since the step back above needs the old length. The first merge turns 361
  // samples of 10 s into 180 of 20 s; sampledUpTo_ goes from 3610 s back to 3600 s, and the next
  // sample is due at 3620 s.
  interval_ *= 2;
  samples_ = std::move(merged);
}

void ProductionView::Plotted() {
  QList<QPointF> rate, yield;
  rate.reserve(static_cast<qsizetype>(samples_.size()));
  double top = 0;
  for (const Sample& s : samples_) {
    rate.append(QPointF(s.minutes, s.chipsPerHour));
    top = std::max(top, s.chipsPerHour);
    if (s.yieldPercent) yield.append(QPointF(s.minutes, *s.yieldPercent));
  }
  // replace swaps all points with one notification, where appending them singly would update the
  // chart for each.
  ThroughputSeries->replace(rate);
  YieldSeries->replace(yield);
  // At least one minute wide, so the range is never empty: a last sample at 0.17 minutes gives 0
  // to 1, one at 12.3 gives 0 to 13.
  timeAxis_->setRange(0, std::max(1.0, std::ceil(samples_.empty() ? 1 : samples_.back().minutes)));
  // A tenth of headroom keeps the peak off the upper edge: a top of 9000 becomes 9900 and the axis
  // ends at 10000.
  rateAxis_->setRange(0, RoundUp(top * 1.1));
}

}  // namespace velmir::gang::ui
