// The upgrade wizard's window TFirmWareUG: the top bar with its buttons and DevLabel, the
// port group, the information pane, the gauge, the menus, the port and the time-out timer,
// all bound to one WizardCore.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "link/qt/qt_port_loop.h"
#include "link/serial_port.h"
#include "upgrade/ui/qt_shell.h"
#include "upgrade/wizard_core.h"

namespace velmir::upgrade::ui {

// How often the window's timer asks the core whether a reply is overdue.
inline constexpr int kTimerIntervalMs = 100;

class TFirmWareUG : public QMainWindow {
  Q_OBJECT

 public:
  // Owns its serial port, SPxComm1.
  explicit TFirmWareUG(QWidget* parent = nullptr);
  // Drives the given port instead (tests); it must outlive the window.
  explicit TFirmWareUG(link::SerialPort& port, QWidget* parent = nullptr);
  ~TFirmWareUG() override;

  WizardCore& Core() { return *core_; }

  // Top bar.
  QFrame* Panel1 = nullptr;
  QToolButton* SpdBtnExit = nullptr;
  QToolButton* SpdBtnDownLoad = nullptr;
  QToolButton* SpdBtnVerify = nullptr;
  QLabel* DevLabel = nullptr;

  // Port group, pane and gauge.
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label9 = nullptr;
  QComboBox* ComboBoxCOM = nullptr;
  QPushButton* BitBtnFind = nullptr;
  QPushButton* BitBtnFresh = nullptr;
  QPlainTextEdit* InfoMemo = nullptr;
  QProgressBar* ProgressBar1 = nullptr;

  // Menus.
  QAction* Exit1 = nullptr;
  QAction* Download1 = nullptr;
  QAction* Verification1 = nullptr;
  QAction* About1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* ClearInfo1 = nullptr;

  QTimer* Timer1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Init(link::SerialPort& port);
  void BuildTopBar(QWidget* central);
  void BuildPortGroup(QWidget* central);
  void BuildMenus();
  void BindHandlers();

  // Runs a core handler. An error that escapes it (a port that cannot be opened) ends the
  // action and is shown in an error box, as for any failed user action.
  template <typename Handler>
  void Run(Handler&& handler);

  void SpdBtnExitClick();
  void About1Click();

  std::unique_ptr<link::SerialPort> ownedPort_;
  // Drives the owned port on its own 10 ms tick; goes before it.
  std::unique_ptr<link::QtPortLoop> portLoop_;
  QTimer* portTick_ = nullptr;
  std::unique_ptr<QtShell> shell_;
  std::unique_ptr<WizardCore> core_;
  bool shown_ = false;
};

}  // namespace velmir::upgrade::ui
