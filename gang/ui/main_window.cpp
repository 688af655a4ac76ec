#include "gang/ui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "gang/job/serial_number.h"
#include "gang/ui/about_box.h"
#include "gang/ui/hex_view.h"
#include "gang/ui/named.h"
#include "gang/ui/production_report_page.h"
#include "gang/ui/window_fit.h"
#include "link/posix/tty_port.h"
#include "link/qt/qt_port_loop.h"
#include "link/traced_port.h"
#include "ui/shell_parts.h"

namespace velmir::gang::ui {
namespace {

std::filesystem::path ToPath(const QString& file) {
  return std::filesystem::path(QFile::encodeName(file).toStdString());
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  std::string traceError;
  trace_ = link::WireTrace::FromEnvironment(&traceError);
  if (!traceError.empty()) {
    std::fprintf(stderr, "%s: %s\n", link::kTraceVariable, traceError.c_str());
  }
  PortArray ports{};
  portLoop_ = std::make_unique<link::QtPortLoop>();
  for (std::size_t i = 0; i < ownedPorts_.size(); ++i) {
    auto ttyPort = std::make_unique<link::posix::TtyPort>();
    portLoop_->Add(*ttyPort);
    std::unique_ptr<link::SerialPort> port = std::move(ttyPort);
    if (trace_) {
      port = std::make_unique<link::TracedPort>(std::move(port), static_cast<int>(i + 1), *trace_);
    }
    ports[i] = port.get();
    ownedPorts_[i] = std::move(port);
  }
  Init(ports);
  WatchPorts();
}

void MainWindow::WatchPorts() {
  watch_ = std::make_unique<link::PortWatch>();
  for (const int fd : watch_->Fds()) {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
      if (watch_->Drain()) Run([this] { core_->PortsChanged(); });
    });
  }
}

MainWindow::MainWindow(const PortArray& ports, QWidget* parent) : QMainWindow(parent) {
  Init(ports);
}

MainWindow::~MainWindow() {
  // The core goes first: it unbinds the ports' events while the ports and the widgets it
  // reports to still exist.
  Timer1->stop();
  core_.reset();
}

void MainWindow::Init(const PortArray& ports) {
  setObjectName(QStringLiteral("VelmirMTx"));
  setWindowTitle(QString::fromUtf8(kProgramTitle));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  runStart_ = static_cast<long long>(std::time(nullptr));

  // On a screen too small for the window, the controls scroll instead of leaving the screen.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("CentralScroll"));
  scroll->setAccessibleName(QStringLiteral("Window Contents"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setFocusPolicy(Qt::NoFocus);  // no stop of its own in the Tab order
  auto* central = new QWidget(scroll);
  central->setObjectName(QStringLiteral("CentralWidget"));
  scroll->setWidget(central);
  setCentralWidget(scroll);
  BuildToolBar(central);
  BuildPages(central);
  BuildMenus();
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(3);
  column->addWidget(Panel1);
  column->addWidget(ProductEditX);
  column->addWidget(ViewPageCtrl, 1);

  // The prescribed size, grown to what the controls need with the fonts of this desktop (up to
  // the screen, beyond which the contents scroll).
  ensurePolished();
  const QSize contents = central->minimumSizeHint();
  PlaceOnScreen(*this, QSize(952, 693).expandedTo(QSize(
                           contents.width(), contents.height() + menuBar()->sizeHint().height())));

  // The status bar appears only while it has something to warn of.
  RecordWarning = Named(new QLabel(statusBar()), "RecordWarning");
  RecordWarning->setAccessibleName(QStringLiteral("Production record warning"));
  RecordWarning->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
  statusBar()->addWidget(RecordWarning, 1);
  statusBar()->hide();

  HexModel = HexModelOf(HexViewer);
  BootModel = HexModelOf(BootView);
  ShellWidgets widgets;
  widgets.infoMemo = InfoMemo;
  widgets.infoPanel = InfoPanel;
  widgets.recordWarning = RecordWarning;
  widgets.gauges = GaugeBars;
  widgets.portBox = ComboBoxCOM;
  widgets.boxParent = this;
  widgets.hexModel = HexModel;
  widgets.pages = ViewPageCtrl;
  widgets.chipPage = TabSheetChip;
  widgets.production = ProductionPane;
  shell_ = std::make_unique<QtShell>(widgets);
  core_ = std::make_unique<GangCore>(*shell_, ports);
  core_->WriteFilesInBackground();
  InfoMemo->ShowLinesOf(core_->PaneLines());
  dialogs_ = std::make_unique<QtFileDialogs>();

  HexModel->SetBuffer(core_->Image().AppBuffer);
  BootModel->SetBuffer(core_->Boot().BootBuffer);
  MTxChipSelectFm = new ChipSelectDialog(*core_, this);
  ConfigSNForm = new ConfigSnDialog(*core_, this);
  LogCfgForm = new LogConfigDialog(
      [this]() -> std::optional<QString> {
        return dialogs_->OpenFile(LogCfgForm, LogOpenFilters());
      },
      [this](const QString& text) { shell_->ShowMessageBox(BoxKind::kPlain, text.toStdString()); },
      this);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setTimerType(Qt::PreciseTimer);
  Timer1->setInterval(10);
  // The ports' tick first, so that the core's tick sees what they gathered.
  if (portLoop_) portLoop_->TickOn(*Timer1);
  Station = new StationLink(
      *core_, menuBar()->findChild<QMenu*>(QStringLiteral("File1")), menuBar(), Timer1,
      [this](const QString& text) { shell_->ShowMessageBox(BoxKind::kPlain, text.toStdString()); },
      this);
  BindHandlers();
  Timer1->start();
}

template <typename Handler>
void MainWindow::Run(Handler&& handler) {
  velmir::ui::RunHandler(*shell_, std::forward<Handler>(handler));
}

void MainWindow::BindHandlers() {
  connect(Timer1, &QTimer::timeout, this, [this] { Run([this] { core_->Tick(); }); });
  connect(Timer1, &QTimer::timeout, this, &MainWindow::ShowProduction);
  connect(ProductionPane, &ProductionView::acknowledged, this, [this](int channel) {
    core_->AcknowledgeFailure(channel);
    ProductionPane->Show(core_->Board(), shell_->SteadyNow(), true);
  });
  connect(ProductionReport1, &QAction::triggered, this, &MainWindow::ProductionReport1Click);

  connect(SpdBtnExit, &QToolButton::clicked, this, &MainWindow::SpdBtnExitClick);
  connect(Exit1, &QAction::triggered, this, &MainWindow::SpdBtnExitClick);
  connect(BitBtnFresh, &QPushButton::clicked, this,
          [this] { Run([this] { core_->RefreshDevices(); }); });
  connect(BitBtnFindCOM, &QPushButton::clicked, this,
          [this] { Run([this] { core_->SearchDevices(); }); });
  connect(ComboBoxCOM, &QComboBox::textActivated, this, [this](const QString& text) {
    Run([this, &text] { core_->ChoosePort(text.toStdString()); });
  });

  connect(GroupBox2->DevButton, &QToolButton::clicked, this, &MainWindow::DevButtonClick);
  connect(GroupBox2->CheckBoxAut, &QCheckBox::toggled, this, &MainWindow::CheckBoxAutClick);
  connect(GroupBox2->CheckBoxSN, &QCheckBox::toggled, this, &MainWindow::CheckBoxSNClick);
  // Ticking the ASCII box may tick the decimal box, whose handler then runs as for a click.
  connect(GroupBox2->ChkBoxSNDP, &QCheckBox::toggled, this, &MainWindow::ChkBoxSNDPClick);
  connect(GroupBox2->ChkBoxStrSN, &QCheckBox::toggled, this, &MainWindow::ChkBoxStrSNClick);
  connect(GroupBox2->ButtonCfgSN, &QPushButton::clicked, this, &MainWindow::ButtonCfgSNClick);
  connect(CfgLog, &QAction::triggered, this, &MainWindow::CfgLogClick);
  connect(SaveInfotoFile1, &QAction::triggered, this, &MainWindow::SaveInfotoFile1Click);
  connect(SaveInfotoFile2, &QAction::triggered, this, &MainWindow::SaveInfotoFile1Click);
  connect(SaveStationLayout1, &QAction::triggered, this, &MainWindow::SaveStationLayout1Click);
  connect(UseStationLayout1, &QAction::triggered, this, &MainWindow::UseStationLayout1Click);
  connect(SpdBtnLoadApp, &QToolButton::clicked, this, &MainWindow::FileOpenBtnClick);
  connect(LoadAppData1, &QAction::triggered, this, &MainWindow::FileOpenBtnClick);
  connect(SaveAppData1, &QAction::triggered, this, &MainWindow::FileSaveBtnClick);
  connect(SaveBootloadFile1, &QAction::triggered, this, &MainWindow::SaveBootloadFile1Click);

  connect(About1, &QAction::triggered, this, &MainWindow::About1Click);
  connect(InfoMemo, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->exec(InfoMemo->mapToGlobal(at)); });
  connect(ClearInformation1, &QAction::triggered, this,
          [this] { Run([this] { core_->ClearPane(); }); });

  // The operations: each click carries the form's options as they stand.
  const auto download = [this] { Run([this] { core_->Download(FormOptionsNow()); }); };
  const auto program = [this] { Run([this] { core_->Program(FormOptionsNow()); }); };
  const auto readChip = [this] { Run([this] { core_->ReadChip(FormOptionsNow()); }); };
  connect(SpdBtnDownLoad, &QToolButton::clicked, this, download);
  connect(Download1, &QAction::triggered, this, download);
  connect(SpdBtnProg, &QToolButton::clicked, this, program);
  connect(Programming1, &QAction::triggered, this, program);
  connect(SpeedButtonRD, &QToolButton::clicked, this, readChip);
  connect(ReadChip1, &QAction::triggered, this, readChip);
  connect(SpeedButton1, &QToolButton::clicked, this,
          [this] { Run([this] { core_->StartMonitoring(); }); });
  connect(VeriufyDownload1, &QAction::triggered, this,
          [this] { Run([this] { core_->VerifyDownload(); }); });
  connect(CopyInformation1, &QAction::triggered, this, &MainWindow::CopyInformation1Click);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  ViewPageCtrl->setCurrentWidget(TabSheetChip);
  Run([this] { core_->Start(QDir::currentPath().toStdString()); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  bool closes = true;
  Run([this, &closes] { closes = core_->Close(LogCfgForm->Settings()); });
  if (!closes) {
    // The operator's log file could not be written: the window stays, and closing it
    // again tries again.
    event->ignore();
    return;
  }
  event->accept();
  // A box asked for while closing opens after the window has gone; the program must end when
  // it is closed, which the last-window rule alone does not do.
  shell_->WhenBoxesClosed([window = QPointer<MainWindow>(this)] {
    if (window) emit window->closed();
  });
}

// Only a key that reaches the form itself moves the focus to the tool bar. A key that a
// focused control leaves alone (a bare Shift, Ctrl+A in a spin box, Return in a field) also
// bubbles up to here, and must leave the focus where the operator is typing.
void MainWindow::keyPressEvent(QKeyEvent* event) {
  const QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr && focus != this) {
    QMainWindow::keyPressEvent(event);
    return;
  }
  Panel1->setFocus(Qt::OtherFocusReason);
  event->accept();
}

void MainWindow::SpdBtnExitClick() {
  Run([this] { core_->ClosePorts(); });
  close();
}

void MainWindow::SetFileDialogs(std::unique_ptr<FileDialogs> dialogs) {
  dialogs_ = std::move(dialogs);
}

void MainWindow::DevButtonClick() {
  if (MTxChipSelectFm->exec() != QDialog::Accepted) return;
  Run([this] {
    const ChipChoice choice =
        core_->ChooseChip(MTxChipSelectFm->ChosenSeries(), MTxChipSelectFm->ChosenName());
    GroupBox2->MCUNameEdit->setText(QString::fromStdString(choice.shownName));
    if (choice.change) ApplyChipChange(*choice.change);
  });
}

void MainWindow::ApplyChipChange(const ChipChangeView& view) {
  // The new chip needs a new image: the line no longer names a loaded file.
  ProductEditX->clear();
  GroupBox2->EditDevAddr->setText(QString::fromStdString(view.devAddrText));
  GroupBox2->RadioGroupSpd->setItemIndex(view.clockIndex);
  GroupBox2->RadioGpVolt->setItemIndex(view.voltIndex);
  GroupBox2->CheckBoxHVP->setChecked(false);
  GroupBox2->CheckBoxHVP->setVisible(view.showHvp);
  GroupBox2->ChkBoxOscOut->setVisible(view.showOscOut);
  ViewPageCtrl->setTabVisible(ViewPageCtrl->indexOf(TabSheetBOT), view.showBootPage);
  BootModel->SetRows(view.bootViewRows);
}

void MainWindow::CheckBoxAutClick() {
  const bool on = GroupBox2->CheckBoxAut->isChecked();
  GroupBox2->SpinEditIn->setEnabled(on);
  GroupBox2->SpinEditOut->setEnabled(on);
}

FormOptions MainWindow::FormOptionsNow() const {
  const ChipSettingGroup& g = *GroupBox2;
  FormOptions form;
  form.EditDevAddr = g.EditDevAddr->text().toStdString();
  form.SpinEditVddTim = g.SpinEditVddTim->value();
  form.SpinEditPwDnTim = g.SpinEditPwDnTim->value();
  form.CheckBoxPow = g.CheckBoxPow->isChecked();
  form.ChkBoxIgChip = g.ChkBoxIgChip->isChecked();
  form.ChkBoxNotBlkErr = g.ChkBoxNotBlkErr->isChecked();
  form.SpinEditIn = g.SpinEditIn->value();
  form.SpinEditOut = g.SpinEditOut->value();
  form.CheckBoxAut = g.CheckBoxAut->isChecked();
  form.ChkBoxOscOut = g.ChkBoxOscOut->isChecked();
  form.CheckBoxHVP = g.CheckBoxHVP->isChecked();
  form.RadioGpVolt = g.RadioGpVolt->itemIndex();
  form.ChkBoxNumb = g.ChkBoxNumb->isChecked();
  form.SpinEditNumb = g.SpinEditNumb->value();
  form.sn.CheckBoxSN = g.CheckBoxSN->isChecked();
  form.sn.SNEdit = g.SNEdit->text().toStdString();
  form.sn.GainEdit = g.GainEdit->text().toStdString();
  form.sn.AddrEdit = g.AddrEdit->text().toStdString();
  form.sn.ChkBoxStrSN = g.ChkBoxStrSN->isChecked();
  form.sn.ChkBoxSNDP = g.ChkBoxSNDP->isChecked();
  form.sn.SnSplit = g.ChkBoxSNSplit->isChecked();
  form.RadioGroupSpd = g.RadioGroupSpd->itemIndex();
  return form;
}

void MainWindow::FileOpenBtnClick() {
  const std::optional<QString> file = dialogs_->OpenFile(this, AppOpenFilters());
  if (!file) return;
  ProductEditX->setText(*file);
  Run([this, &file] { core_->LoadAppImage(ToPath(*file)); });
}

// The save dialogs run an event loop of their own, in which the ports go on delivering: they
// are asked before the core is entered, never from inside one of its handlers.
void MainWindow::FileSaveBtnClick() {
  bool ask = false;
  Run([this, &ask] { ask = core_->HasImageToSave(); });
  if (!ask) return;
  std::optional<std::filesystem::path> file;
  if (const auto chosen = dialogs_->SaveFile(this, BinarySaveFilters(), kSaveSuffix)) {
    file = ToPath(*chosen);
  }
  Run([this, &file] { core_->SaveAppImage(file); });
}

void MainWindow::SaveBootloadFile1Click() {
  std::optional<std::filesystem::path> file;
  if (const auto chosen = dialogs_->SaveFile(this, BinarySaveFilters(), kSaveSuffix)) {
    file = ToPath(*chosen);
  }
  Run([this, &file] { core_->SaveBootloader(file); });
}

void MainWindow::About1Click() {
  AboutBox box(this);
  box.exec();
}

// The whole pane, from the core's lines, goes to the clipboard without selecting anything: a
// selection left behind would take in the lines that arrive next.
void MainWindow::CopyInformation1Click() {
  std::string text;
  bool first = true;
  core_->PaneLines().ForEachLine([&text, &first](std::string_view line) {
    if (!first) text.push_back('\n');
    first = false;
    text.append(line);
  });
  QGuiApplication::clipboard()->setText(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void MainWindow::ShowProduction() {
  ProductionPane->Show(core_->Board(), shell_->SteadyNow());
}

// The save dialog runs before anything is read; the page holds the records of this run.
void MainWindow::ProductionReport1Click() {
  const std::optional<QString> chosen =
      dialogs_->SaveFile(this, ReportSaveFilters(), QString::fromUtf8(kReportSuffix));
  if (!chosen) return;
  const RunReportResult result =
      WriteRunReportPage(std::filesystem::path(core_->StartDir()), runStart_, ToPath(*chosen));
  if (!result.error.empty()) {
    shell_->ShowMessageBox(BoxKind::kError, "Production report not written: " + result.error);
    return;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(*chosen))) {
    shell_->ShowMessageBox(BoxKind::kError, "Production report written to " +
                                                chosen->toStdString() +
                                                ", but no browser could open it.");
  }
}

void MainWindow::CheckBoxSNClick() {
  const ChipSettingGroup& g = *GroupBox2;
  const bool on = g.CheckBoxSN->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{
           g.SNEdit, g.GainEdit, g.AddrEdit, g.SNOrderChk, g.ChkBoxStrSN, g.ChkBoxPCSN,
           g.ChkBoxSNDP, g.ChkBoxSNSplit, g.ButtonCfgSN}) {
    control->setEnabled(on);
  }
}

void MainWindow::ChkBoxSNDPClick() {
  QLineEdit* edit = GroupBox2->SNEdit;
  const bool decimal = GroupBox2->ChkBoxSNDP->isChecked();
  std::optional<std::string> text;
  Run([&] { text = core_->SerialNumberText(edit->text().toStdString(), decimal); });
  if (!text) return;
  // The typing limit of the base, but a longer decimal value is shown whole, never cut.
  const int limit = decimal ? kSnEditDecimalLength : kSnEditHexLength;
  edit->setMaxLength(std::max(limit, static_cast<int>(text->size())));
  edit->setText(QString::fromStdString(*text));
}

void MainWindow::ChkBoxStrSNClick() {
  if (GroupBox2->ChkBoxStrSN->isChecked()) GroupBox2->ChkBoxSNDP->setChecked(true);
}

void MainWindow::ButtonCfgSNClick() {
  if (core_->CanWriteFixedData()) ConfigSNForm->exec();
}

void MainWindow::CfgLogClick() {
  LogCfgForm->exec();
}

// The save dialog runs before the core is entered, as for the image.
void MainWindow::SaveInfotoFile1Click() {
  std::optional<std::filesystem::path> file;
  if (const auto chosen = dialogs_->SaveFile(this, LogSaveFilters(), kLogSuffix)) {
    file = ToPath(*chosen);
  }
  Run([this, &file] { core_->SavePane(file); });
}

namespace {

QList<FileFilter> StationLayoutFilters() {
  return {{QStringLiteral("Station Layout (*.layout)"), {QStringLiteral("*.layout")}},
          {QStringLiteral("All Files (*)"), {QStringLiteral("*")}}};
}

}  // namespace

// Which unit is on which channel now, for the next search.
void MainWindow::SaveStationLayout1Click() {
  const auto chosen = dialogs_->SaveFile(this, StationLayoutFilters(), QStringLiteral("layout"));
  if (!chosen) return;
  Run([this, &chosen] { core_->SaveStationLayoutTo(ToPath(*chosen)); });
}

// The layout is used from the next search on: the operator runs it with "Connnect Device".
void MainWindow::UseStationLayout1Click() {
  const auto chosen = dialogs_->OpenFile(this, StationLayoutFilters());
  if (!chosen) return;
  Run([this, &chosen] { core_->UseStationLayout(ToPath(*chosen)); });
}

}  // namespace velmir::gang::ui
