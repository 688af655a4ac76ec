#include "gang/ui/main_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>
#include <utility>

#include "gang/hex_rows.h"
#include "gang/ui/about_box.h"
#include "gang/ui/hex_view.h"
#include "link/qt/qt_serial_port.h"
#include "link/traced_port.h"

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
  for (std::size_t i = 0; i < ownedPorts_.size(); ++i) {
    auto qtPort = std::make_unique<link::QtSerialPort>();
    qtPort->setObjectName(QStringLiteral("SPxComm%1").arg(i + 1));
    std::unique_ptr<link::SerialPort> port = std::move(qtPort);
    if (trace_) {
      port = std::make_unique<link::TracedPort>(std::move(port), static_cast<int>(i + 1), *trace_);
    }
    ports[i] = port.get();
    ownedPorts_[i] = std::move(port);
  }
  Init(ports);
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
                 Qt::WindowCloseButtonHint);
  setFixedSize(952, 693);

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("CentralWidget"));
  setCentralWidget(central);
  BuildToolBar(central);
  BuildPages(central);
  BuildMenus();
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(3);
  column->addWidget(Panel1);
  column->addWidget(ProductEditX);
  column->addWidget(ViewPageCtrl, 1);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  ShellWidgets widgets;
  widgets.infoMemo = InfoMemo;
  widgets.infoPanel = InfoPanel;
  widgets.gauges = GaugeBars;
  widgets.portBox = ComboBoxCOM;
  widgets.boxParent = this;
  shell_ = std::make_unique<QtShell>(widgets);
  core_ = std::make_unique<GangCore>(*shell_, ports);
  dialogs_ = std::make_unique<QtFileDialogs>();

  HexModel = HexModelOf(HexViewer);
  HexModel->SetBuffer(core_->Image().AppBuffer);
  BootModel = HexModelOf(BootView);
  BootModel->SetBuffer(core_->Boot().BootBuffer);
  MTxChipSelectFm = new ChipSelectDialog(*core_, this);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setTimerType(Qt::PreciseTimer);
  Timer1->setInterval(10);
  BindHandlers();
  Timer1->start();
}

template <typename Handler>
void MainWindow::Run(Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    shell_->ShowMessageBox(BoxKind::kError, error.what());
  }
}

void MainWindow::BindHandlers() {
  connect(Timer1, &QTimer::timeout, this, [this] { Run([this] { core_->Timer1Timer(); }); });

  connect(SpdBtnExit, &QToolButton::clicked, this, &MainWindow::SpdBtnExitClick);
  connect(Exit1, &QAction::triggered, this, &MainWindow::SpdBtnExitClick);
  connect(BitBtnFresh, &QPushButton::clicked, this,
          [this] { Run([this] { core_->BitBtnFreshClick(); }); });
  connect(BitBtnFindCOM, &QPushButton::clicked, this,
          [this] { Run([this] { core_->BitBtnFindCOMClick(); }); });
  connect(ComboBoxCOM, &QComboBox::textActivated, this, [this](const QString& text) {
    Run([this, &text] { core_->ComboBoxCOMChange(text.toStdString()); });
  });

  connect(GroupBox2->DevButton, &QToolButton::clicked, this, &MainWindow::DevButtonClick);
  // textChanged comes only when the text really changes, setText included: confirming the
  // chip already shown runs none of the change.
  connect(GroupBox2->MCUNameEdit, &QLineEdit::textChanged, this, &MainWindow::MCUNameEditChange);
  connect(SpdBtnLoadApp, &QToolButton::clicked, this, &MainWindow::FileOpenBtnClick);
  connect(LoadAppData1, &QAction::triggered, this, &MainWindow::FileOpenBtnClick);
  connect(SaveAppData1, &QAction::triggered, this, &MainWindow::FileSaveBtnClick);
  connect(SaveBootloadFile1, &QAction::triggered, this, &MainWindow::SaveBootloadFile1Click);

  connect(About1, &QAction::triggered, this, &MainWindow::About1Click);
  connect(InfoMemo, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->exec(InfoMemo->mapToGlobal(at)); });
  connect(ClearInformation1, &QAction::triggered, this,
          [this] { Run([this] { core_->ClearPane(); }); });
  connect(CopyInformation1, &QAction::triggered, this, &MainWindow::CopyInformation1Click);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  ViewPageCtrl->setCurrentWidget(TabSheetChip);
  Run([this] { core_->FormShow(QDir::currentPath().toStdString()); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  Run([this] { core_->FormClose(); });
  event->accept();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  Panel1->setFocus(Qt::OtherFocusReason);
  event->accept();
}

void MainWindow::SpdBtnExitClick() {
  Run([this] { core_->SpdBtnExitClick(); });
  close();
}

void MainWindow::SetFileDialogs(std::unique_ptr<FileDialogs> dialogs) {
  dialogs_ = std::move(dialogs);
}

void MainWindow::DevButtonClick() {
  if (MTxChipSelectFm->exec() != QDialog::Accepted) return;
  GroupBox2->MCUNameEdit->setText(QString::fromStdString(core_->Chip().ChipName));
}

void MainWindow::MCUNameEditChange() {
  Run([this] { ApplyChipChange(core_->MCUNameEditChange()); });
}

void MainWindow::ApplyChipChange(const ChipChangeView& view) {
  HexModel->SetRows(0);
  BootModel->SetRows(0);
  GroupBox2->EditDevAddr->setText(QString::fromStdString(view.devAddrText));
  GroupBox2->RadioGroupSpd->setItemIndex(view.clockIndex);
  GroupBox2->RadioGpVolt->setItemIndex(view.voltIndex);
  GroupBox2->CheckBoxHVP->setChecked(false);
  GroupBox2->CheckBoxHVP->setVisible(view.showHvp);
  GroupBox2->ChkBoxOscOut->setVisible(view.showOscOut);
  ViewPageCtrl->setTabVisible(ViewPageCtrl->indexOf(TabSheetBOT), view.showBootPage);
  BootModel->SetRows(view.bootViewRows);
}

void MainWindow::FileOpenBtnClick() {
  const std::optional<QString> file = dialogs_->OpenFile(this, AppOpenFilters());
  if (!file) return;
  ProductEditX->setText(*file);
  Run([this, &file] {
    const bool loaded = core_->LoadAppImage(ToPath(*file));
    HexModel->SetRows(loaded ? ImageViewRows(core_->Range()) : 0);
  });
}

// The save dialogs run an event loop of their own, in which the ports go on delivering: they
// are asked before the core is entered, never from inside one of its handlers.
void MainWindow::FileSaveBtnClick() {
  std::optional<std::filesystem::path> file;
  if (core_->Image().ImageLoaded != 0) {
    if (const auto chosen = dialogs_->SaveFile(this, BinarySaveFilters(), kSaveSuffix)) {
      file = ToPath(*chosen);
    }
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

void MainWindow::CopyInformation1Click() {
  InfoMemo->selectAll();
  InfoMemo->copy();
}

}  // namespace velmir::gang::ui
