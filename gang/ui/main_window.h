// The gang programmer's main window: tool bar, the "Chip Setting " page with the settings
// group, the port box, the information pane and the eight gauges, the two hex views, the
// menus, the ports and the 10 ms timer, all bound to one GangCore.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <array>
#include <filesystem>
#include <memory>

#include "gang/gang_core.h"
#include "gang/ui/chip_select_dialog.h"
#include "gang/ui/chip_setting_group.h"
#include "gang/ui/config_sn_dialog.h"
#include "gang/ui/file_dialogs.h"
#include "gang/ui/gauge.h"
#include "gang/ui/hex_table_model.h"
#include "gang/ui/line_pane.h"
#include "gang/ui/log_config_dialog.h"
#include "gang/ui/production_view.h"
#include "gang/ui/qt_shell.h"
#include "gang/ui/station_link.h"
#include "link/port_watch.h"
#include "link/qt/qt_port_loop.h"
#include "link/serial_port.h"
#include "link/wire_trace.h"

namespace velmir::gang::ui {

using PortArray = std::array<link::SerialPort*, kChannelCount>;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Owns eight serial ports, SPxComm1 to SPxComm8.
  explicit MainWindow(QWidget* parent = nullptr);
  // Drives the given ports instead (tests); they must outlive the window.
  explicit MainWindow(const PortArray& ports, QWidget* parent = nullptr);
  ~MainWindow() override;

  GangCore& Core() { return *core_; }
  QtShell& Shell() { return *shell_; }
  // Replaces the open and save dialogs (tests answer them without a real dialog).
  void SetFileDialogs(std::unique_ptr<FileDialogs> dialogs);

  // Tool bar.
  QFrame* Panel1 = nullptr;
  QToolButton* SpdBtnExit = nullptr;
  QToolButton* SpdBtnLoadApp = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QToolButton* SpdBtnDownLoad = nullptr;
  QToolButton* SpdBtnProg = nullptr;
  QToolButton* SpeedButtonRD = nullptr;
  QLineEdit* ProductEditX = nullptr;

  // Pages.
  QTabWidget* ViewPageCtrl = nullptr;
  QWidget* TabSheetChip = nullptr;
  QWidget* TabSheetFlash = nullptr;
  QWidget* TabSheetBOT = nullptr;
  ChipSettingGroup* GroupBox2 = nullptr;
  QComboBox* ComboBoxCOM = nullptr;
  QPushButton* BitBtnFresh = nullptr;
  QPushButton* BitBtnFindCOM = nullptr;
  QLabel* InfoPanel = nullptr;
  // In the status bar, shown only while the production record cannot be written.
  QLabel* RecordWarning = nullptr;
  LinePane* InfoMemo = nullptr;
  // Above the pane: the run's totals, its plot and a tile per unit.
  ProductionView* ProductionPane = nullptr;
  std::array<Gauge*, kChannelCount> GaugeBars{};
  QTableView* HexViewer = nullptr;
  QTableView* BootView = nullptr;
  HexTableModel* HexModel = nullptr;   // HexViewer's rows, over the image buffer
  HexTableModel* BootModel = nullptr;  // BootView's rows, over the bootloader buffer

  // Dialogs.
  ChipSelectDialog* MTxChipSelectFm = nullptr;
  ConfigSnDialog* ConfigSNForm = nullptr;
  LogConfigDialog* LogCfgForm = nullptr;
  // "Station...": station, operator, work order and the central store's database.
  StationLink* Station = nullptr;

  // Menus.
  QAction* LoadAppData1 = nullptr;
  QAction* SaveAppData1 = nullptr;
  QAction* SaveBootloadFile1 = nullptr;  // never shown
  QAction* CfgLog = nullptr;
  QAction* SaveInfotoFile2 = nullptr;
  QAction* SaveStationLayout1 = nullptr;
  QAction* UseStationLayout1 = nullptr;
  QAction* ProductionReport1 = nullptr;
  QAction* Exit1 = nullptr;
  QAction* Download1 = nullptr;
  QAction* Programming1 = nullptr;
  QAction* VeriufyDownload1 = nullptr;
  QAction* ReadChip1 = nullptr;
  QAction* About1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* ClearInformation1 = nullptr;
  QAction* CopyInformation1 = nullptr;
  QAction* SaveInfotoFile1 = nullptr;

  QTimer* Timer1 = nullptr;

 signals:
  // The window has closed and the last message box its closing asked for (the run log's
  // failure) has been closed too: the program may end.
  void closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Init(const PortArray& ports);
  void BuildToolBar(QWidget* central);
  void BuildPages(QWidget* central);
  void BuildChipPage();
  void BuildMenus();
  void BindHandlers();

  // Runs a core handler. An error that escapes it ends the action and is shown in an error
  // box, as for any failed user action.
  template <typename Handler>
  void Run(Handler&& handler);

  void SpdBtnExitClick();
  void DevButtonClick();
  void ApplyChipChange(const ChipChangeView& view);
  void CheckBoxAutClick();
  void CheckBoxSNClick();
  void ChkBoxSNDPClick();
  void ChkBoxStrSNClick();
  void ButtonCfgSNClick();
  void CfgLogClick();
  void SaveInfotoFile1Click();
  void SaveStationLayout1Click();
  void UseStationLayout1Click();
  // Units plugged in or out while the window is open reach the core (the window that owns
  // its ports only: tests that hand in ports drive PortsChanged themselves).
  void WatchPorts();
  // The option controls as they stand, for an operation's click.
  FormOptions FormOptionsNow() const;
  void FileOpenBtnClick();
  void FileSaveBtnClick();
  void SaveBootloadFile1Click();
  void About1Click();
  void CopyInformation1Click();
  void ProductionReport1Click();
  void ShowProduction();

  // VELMIR_TRACE's wire trace, when asked for; it outlives the ports that write to it.
  std::unique_ptr<link::WireTrace> trace_;
  std::array<std::unique_ptr<link::SerialPort>, kChannelCount> ownedPorts_;
  // Drives the owned ports; goes before them.
  std::unique_ptr<link::QtPortLoop> portLoop_;
  std::unique_ptr<QtShell> shell_;
  std::unique_ptr<GangCore> core_;
  std::unique_ptr<FileDialogs> dialogs_;
  bool shown_ = false;
  std::unique_ptr<link::PortWatch> watch_;
  long long runStart_ = 0;  // seconds since 1970: this run's records are those from here on
};

}  // namespace velmir::gang::ui
