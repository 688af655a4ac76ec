// The gang core's effects on the main window's widgets.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTabWidget>
#include <array>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "gang/gang_core.h"
#include "gang/shell.h"
#include "gang/ui/gauge.h"
#include "gang/ui/hex_table_model.h"
#include "gang/ui/line_pane.h"
#include "ui/message_box_queue.h"

namespace velmir::gang::ui {

struct ShellWidgets {
  LinePane* infoMemo = nullptr;
  QLabel* infoPanel = nullptr;
  std::array<Gauge*, kChannelCount> gauges{};
  QComboBox* portBox = nullptr;
  QWidget* boxParent = nullptr;       // message boxes are centred on it
  HexTableModel* hexModel = nullptr;  // HexViewer's rows
  QTabWidget* pages = nullptr;
  QWidget* chipPage = nullptr;  // the "Chip Setting " page
};

class QtShell : public Shell {
 public:
  explicit QtShell(const ShellWidgets& widgets);

  void PaneLineAdded(std::string_view line) override;
  void PaneCleared() override;
  void InfoPanelChanged(std::string_view caption) override;
  void GaugeChanged(int channel, const GaugeView& gauge) override;
  void PortBoxChanged(const link::PortBox& box) override;
  void ImageViewChanged(std::uint32_t rows) override;
  void ChipSettingPageShown() override;
  void ShowMessageBox(BoxKind kind, std::string_view text,
                      std::function<void()> onClosed = {}) override;
  DateTimeTexts DateTimeNow() override;
  // Runs done from the event loop once no box is open or waiting (at once when none is).
  void WhenBoxesClosed(std::function<void()> done);
  void EnumSerialPorts(link::PortBox& box, link::PortListNotes& notes) override;

  // The system's long time format without its time-zone part: the zone name may hold
  // characters that a file name cannot, and the time stamps of one run share one zone.
  static QString LongTimeFormat();
  // Removes every time-zone field (t to tttt) outside quoted text, with the blanks that
  // separated it from the rest.
  static QString DropTimeZone(const QString& format);

 private:
  ShellWidgets widgets_;
  velmir::ui::MessageBoxQueue boxes_;
  DateTimeTexts stamp_;  // DateTimeNow() of the second stampSecond_
  std::time_t stampSecond_ = 0;
};

}  // namespace velmir::gang::ui
