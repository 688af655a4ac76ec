// The wizard core's effects on the window's widgets.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QToolButton>
#include <functional>
#include <memory>

#include "ui/message_box_queue.h"
#include "upgrade/shell.h"

namespace velmir::upgrade::ui {

struct ShellWidgets {
  QWidget* window = nullptr;  // takes the caption; message boxes are centred on it
  QPlainTextEdit* infoMemo = nullptr;
  QLabel* devLabel = nullptr;
  QToolButton* downLoadButton = nullptr;
  QToolButton* verifyButton = nullptr;
  QProgressBar* gauge = nullptr;
  QComboBox* portBox = nullptr;
};

class QtShell : public Shell {
 public:
  explicit QtShell(const ShellWidgets& widgets);

  void CaptionChanged(std::string_view caption) override;
  void PaneLineAdded(std::string_view line) override;
  void PaneCleared() override;
  void DevLabelChanged(std::string_view text) override;
  void OperationButtonsEnabled(bool enabled) override;
  void GaugeChanged(int channel, const GaugeView& gauge) override;
  void PortBoxChanged(const PortBox& box) override;
  void ShowMessageBox(BoxKind kind, std::string_view text,
                      std::function<void()> onClosed = {}) override;
  void Beep() override;
  std::vector<link::ListedPort> ListSerialPorts() override;

  // The gauge's colours: blue while working and for success, red for a failure.
  static inline const QColor kBlue{0, 0, 255};
  static inline const QColor kRed{255, 0, 0};

 private:
  ShellWidgets widgets_;
  velmir::ui::MessageBoxQueue boxes_;
};

}  // namespace velmir::upgrade::ui
