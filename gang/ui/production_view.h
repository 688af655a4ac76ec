// The production view: the run's totals (OK, NG, yield, chips per hour over the last minutes
// and since the start, elapsed time) and a small plot of throughput and yield over the run
// above one tile per channel. It shows a ProductionBoard; what it shows is decided there.
//
// The plot takes one sample per interval (10 s at first): the chips per hour and the yield of
// the cycles finished in it. It keeps at most kMaxSamples; beyond that neighbouring samples are
// merged and the interval doubles, so a long shift costs no more than a short one.
#pragma once

#include <QLabel>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "gang/channel/channel.h"
#include "gang/production/production_board.h"
#include "gang/ui/layout_fence.h"
#include "gang/ui/unit_tile.h"

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace velmir::gang::ui {

// Its figures and tiles change text many times a second: the fence keeps their re-layouts from
// repainting the window around them.
class ProductionView : public LayoutFence {
  Q_OBJECT

 public:
  static constexpr std::size_t kMaxSamples = 360;
  static constexpr BoardClock::duration kFirstInterval = std::chrono::seconds(10);

  explicit ProductionView(QWidget* parent = nullptr);
  ~ProductionView() override;

  // Shows the board as it stands: the tiles at most ten times a second (tilesNow: at once, as
  // after an acknowledgement), the totals at most four times a second.
  // Only the tiles whose channel told a change since they were last drawn are drawn again.
  void Show(const ProductionBoard& board, BoardClock::time_point now, bool tilesNow = false);
  // The channel's event stream told a change to its tile (1..8).
  void TileChanged(int channel);

  UnitTile* Tile(int channel) const;  // 1..8
  QLabel* TotalOk = nullptr;
  QLabel* TotalNg = nullptr;
  QLabel* TotalYield = nullptr;
  QLabel* RateRecent = nullptr;
  QLabel* RateSinceStart = nullptr;
  QLabel* Elapsed = nullptr;
  QChartView* Plot = nullptr;
  QLineSeries* ThroughputSeries = nullptr;
  QLineSeries* YieldSeries = nullptr;

  // The plot's samples so far (tests and the window's picture).
  struct Sample {
    double minutes = 0;  // since the start, at the sample's end
    double chipsPerHour = 0;
    std::optional<double> yieldPercent;
    std::int64_t cycles = 0, ok = 0;  // finished in the sample's interval
  };
  const std::vector<Sample>& Samples() const { return samples_; }
  BoardClock::duration SampleInterval() const { return interval_; }

 signals:
  // The operator acknowledged the failure marked on the channel's tile.
  void acknowledged(int channel);

 private:
  void ShowTotals(const ProductionBoard& board, BoardClock::time_point now);
  void TakeSamples(const ProductionBoard& board, BoardClock::time_point now);
  static Sample MakeSample(double minutes, std::int64_t cycles, std::int64_t ok,
                           BoardClock::duration span);
  void MergeSamples();
  void Plotted();

  std::array<UnitTile*, kChannelCount> tiles_{};
  QChart* chart_ = nullptr;
  QValueAxis* timeAxis_ = nullptr;
  QValueAxis* rateAxis_ = nullptr;
  QValueAxis* yieldAxis_ = nullptr;

  std::optional<BoardClock::time_point> lastTotals_, lastTiles_;
  std::array<bool, kChannelCount> stale_ = [] {
    std::array<bool, kChannelCount> all{};
    all.fill(true);  // nothing drawn yet
    return all;
  }();
  // Sampling: the counts at the end of the last sample.
  std::vector<Sample> samples_;
  BoardClock::duration interval_ = kFirstInterval;
  BoardClock::duration sampledUpTo_{};
  std::int64_t okAtSample_ = 0, ngAtSample_ = 0;
};

}  // namespace velmir::gang::ui
