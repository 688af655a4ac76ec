#include "gang/ui/main_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "gang/ui/about_box.h"
#include "link/qt/qt_serial_port.h"

namespace velmir::gang::ui {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  PortArray ports{};
  for (std::size_t i = 0; i < ownedPorts_.size(); ++i) {
    auto port = std::make_unique<link::QtSerialPort>();
    port->setObjectName(QStringLiteral("SPxComm%1").arg(i + 1));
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

void MainWindow::About1Click() {
  AboutBox box(this);
  box.exec();
}

void MainWindow::CopyInformation1Click() {
  InfoMemo->selectAll();
  InfoMemo->copy();
}

}  // namespace velmir::gang::ui
