// The gang core's effects on the main window's widgets.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTabWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "gang/gang_core.h"
#include "gang/shell/shell.h"
#include "gang/ui/gauge.h"
#include "gang/ui/hex_table_model.h"
#include "gang/ui/line_pane.h"
#include "gang/ui/production_view.h"
#include "ui/message_box_queue.h"

namespace velmir::gang::ui {

struct ShellWidgets {
  LinePane* infoMemo = nullptr;
  QLabel* infoPanel = nullptr;
  QLabel* recordWarning = nullptr;  // in the window's status bar
  std::array<Gauge*, kChannelCount> gauges{};
  QComboBox* portBox = nullptr;
  QWidget* boxParent = nullptr;       // message boxes are centred on it
  HexTableModel* hexModel = nullptr;  // HexViewer's rows
  QTabWidget* pages = nullptr;
  QWidget* chipPage = nullptr;           // the "Chip Setting " page
  ProductionView* production = nullptr;  // its tiles follow the channels' events
};

class QtShell : public Shell {
 public:
  explicit QtShell(const ShellWidgets& widgets);

  void PaneLineAdded(std::string_view line) override;
  void PaneCleared() override;
  void InfoPanelChanged(std::string_view caption) override;
  void RecordWarningChanged(std::string_view warning) override;
  void GaugeChanged(int channel, const GaugeView& gauge) override;
  void ChannelChanged(const ChannelEvent& event) override;
  void PortBoxChanged(const PortBox& box) override;
  void ImageViewChanged(std::uint32_t rows) override;
  void ChipSettingPageShown() override;
  void ShowMessageBox(BoxKind kind, std::string_view text,
                      std::function<void()> onClosed = {}) override;
  void AskYesNo(std::string_view text, std::function<void(bool yes)> answered) override;
  DateTimeTexts DateTimeNow() override { return clock_.Now(); }
  // Runs done from the event loop once no box is open or waiting (at once when none is).
  void WhenBoxesClosed(std::function<void()> done);
  std::vector<link::ListedPort> ListSerialPorts(link::PortListNotes& notes) override;

 private:
  ShellWidgets widgets_;
  velmir::ui::MessageBoxQueue boxes_;
  LocalDateTime clock_;
  std::vector<link::ListedPort> listed_;  // the last listing: what the box's tips tell
};

}  // namespace velmir::gang::ui
