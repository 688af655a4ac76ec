/*
 * Builds the wizard's window and joins three parts: the widgets, a QtShell that shows the core's
 * effects on them, and a WizardCore that drives the port. User actions and timer ticks go through
 * Run into the core, and its results come back through the shell. Init keeps a strict order:
 * widgets first, then the shell that points at them, then the core that uses the shell, and the
 * handlers last. The core starts when the window is first shown and is destroyed before everything
 * it refers to.
 */
#include "upgrade/ui/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "link/posix/tty_port.h"
#include "link/qt/qt_port_loop.h"
#include "ui/shell_parts.h"
#include "upgrade/ui/about_form.h"
#include "upgrade/ui/named.h"

namespace velmir::upgrade::ui {
namespace {

// Size of the area below the menu bar, in pixels; Init adds the menu bar's height to get the
// window's.
constexpr int kClientWidth = 745;
constexpr int kClientHeight = 207;

QString Text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// The accessible name of a control with a caption: the caption without its '&' marks.
QString Spoken(const QString& caption) {
  // remove() edits the string in place, so it works on a copy: "E&xit" gives "Exit" and the
  // caption keeps its mark.
  QString spoken = caption;
  return spoken.remove(QLatin1Char('&'));
}

QToolButton* BarButton(const char* caption, const char* name, const char* hint, QWidget* parent) {
  auto* button = Named(new QToolButton(parent), name, Spoken(Text(caption)));
  button->setText(Text(caption));
  button->setToolTip(Text(hint));
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setAutoRaise(true);
  button->setMinimumSize(84, 30);
  QFont font = button->font();
  font.setBold(true);
  button->setFont(font);
  return button;
}

QAction* MenuItem(QMenu* menu, const char* caption, const char* name) {
  QAction* action = menu->addAction(Text(caption));
  action->setObjectName(Text(name));
  return action;
}

}  // namespace

// Makes and drives a port of its own, then shares Init with the other constructor. The loop and
// its tick are set up here only, so a port passed in from outside must be driven by its owner.
TFirmWareUG::TFirmWareUG(QWidget* parent) : QMainWindow(parent) {
  auto port = std::make_unique<link::posix::TtyPort>();
  // Moving the unique_ptr into ownedPort_ below does not move the port itself, so this reference
  // and the one given to the loop stay valid.
  link::SerialPort& ref = *port;
  // The wizard's own timer is slower than the port's tick; the port loop keeps a 10 ms
  // timer of its own.
  portLoop_ = std::make_unique<link::QtPortLoop>();
  portLoop_->Add(*port);
  portTick_ = new QTimer(this);
  portTick_->setObjectName(QStringLiteral("PortTick"));
  // A coarse timer, Qt's default, may be off by about 5 percent; the precise type aims at the
  // millisecond.
  portTick_->setTimerType(Qt::PreciseTimer);
  portTick_->setInterval(10);
  portLoop_->TickOn(*portTick_);
  portTick_->start();
  ownedPort_ = std::move(port);
  Init(ref);
}

TFirmWareUG::TFirmWareUG(link::SerialPort& port, QWidget* parent) : QMainWindow(parent) {
  Init(port);
}

TFirmWareUG::~TFirmWareUG() {
  // The core goes first: it unbinds the port's events while the port and the widgets it
  // reports to still exist.
  Timer1->stop();
  // shell_, portLoop_ and ownedPort_ follow in that order, the reverse of their declaration, so
  // reordering those members changes the teardown.
  core_.reset();
}

void TFirmWareUG::Init(link::SerialPort& port) {
  setObjectName(QStringLiteral("FirmWareUG"));
  setWindowTitle(Text(kDesignCaption));
  // With CustomizeWindowHint the title bar gets just the parts listed. Maximize is left out, which
  // suits a window of fixed size.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(central);
  BuildTopBar(central);
  BuildPortGroup(central);
  BuildMenus();

  auto* middle = new QHBoxLayout;
  middle->setSpacing(4);
  middle->addWidget(GroupBox1);
  // The stretch gives the pane all the width that the fixed port group leaves.
  middle->addWidget(InfoMemo, 1);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  column->addWidget(Panel1);
  column->addLayout(middle, 1);
  column->addWidget(ProgressBar1);

  // The client area is fixed; the menu bar comes on top of it.
  central->setFixedSize(kClientWidth, kClientHeight);
  // The menus must be built by now, as the size hint depends on their entries. With a menu bar 22
  // pixels high the window becomes 745 by 229.
  setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  // Centres the window on the area free of panels and docks. The window is not shown yet, so
  // size() leaves out the title bar and borders.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  // The shell gets plain pointers to widgets the window owns, so the Build methods must have made
  // them before this.
  ShellWidgets widgets;
  widgets.window = this;
  widgets.infoMemo = InfoMemo;
  widgets.devLabel = DevLabel;
  widgets.downLoadButton = SpdBtnDownLoad;
  widgets.verifyButton = SpdBtnVerify;
  widgets.gauge = ProgressBar1;
  widgets.portBox = ComboBoxCOM;
  shell_ = std::make_unique<QtShell>(widgets);
  core_ = std::make_unique<WizardCore>(*shell_, port);
  // Paints the gauge's first state, so it matches the core before any operation runs.
  shell_->GaugeChanged(kWizardChannel, core_->Gauge());

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTimerIntervalMs);
  BindHandlers();
  Timer1->start();
}

void TFirmWareUG::BuildTopBar(QWidget* central) {
  Panel1 = new QFrame(central);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Raised);
  auto* row = new QHBoxLayout(Panel1);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(2);
  SpdBtnExit = BarButton("退出", "SpdBtnExit", "Exit Application", Panel1);
  SpdBtnDownLoad = BarButton("下载更新", "SpdBtnDownLoad", "下载目标程序到编程器的FLASH中", Panel1);
  SpdBtnVerify = BarButton("校验", "SpdBtnVerify", "目标MCU编程结果校验", Panel1);
  // Both operations start out disabled; the shell holds these two buttons so that the core can
  // enable them through OperationButtonsEnabled.
  SpdBtnDownLoad->setEnabled(false);
  SpdBtnVerify->setEnabled(false);

  // A sunken panel with red bold text. Its accessible name stays unset, so that assistive
  // technology reads what it shows now: the search state or the unit's name.
  DevLabel = new QLabel(Text(kDevLabelStart), Panel1);
  DevLabel->setObjectName(QStringLiteral("DevLabel"));
  DevLabel->setFrameShape(QFrame::Panel);
  DevLabel->setFrameShadow(QFrame::Sunken);
  DevLabel->setAlignment(Qt::AlignCenter);
  DevLabel->setMinimumHeight(28);
  QFont bold = DevLabel->font();
  bold.setBold(true);
  // Enlarges the default font by 15 percent, so 10 points become 11.5.
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  DevLabel->setFont(bold);
  QPalette red = DevLabel->palette();
  red.setColor(QPalette::WindowText, QColor(255, 0, 0));
  DevLabel->setPalette(red);

  row->addWidget(SpdBtnExit);
  row->addWidget(SpdBtnDownLoad);
  row->addWidget(SpdBtnVerify);
  row->addSpacing(8);
  row->addWidget(DevLabel, 1);
}

void TFirmWareUG::BuildPortGroup(QWidget* central) {
  GroupBox1 =
      Named(new QGroupBox(Text("选择通讯设备"), central), "GroupBox1", Text("选择通讯设备"));
  GroupBox1->setFixedWidth(230);
  Label9 = Named(new QLabel(Text("选择通讯设备："), GroupBox1), "Label9", Text("选择通讯设备："));
  ComboBoxCOM = Named(new QComboBox(GroupBox1), "ComboBoxCOM", Text("选择通讯设备："));
  ComboBoxCOM->setPlaceholderText(Text(kPortBoxStart));
  // No entry is selected, which lets the placeholder text show.
  ComboBoxCOM->setCurrentIndex(-1);
  Label9->setBuddy(ComboBoxCOM);
  BitBtnFind = Named(new QPushButton(Text("查找设备"), GroupBox1), "BitBtnFind", Text("查找设备"));
  BitBtnFresh =
      Named(new QPushButton(Text("刷新列表"), GroupBox1), "BitBtnFresh", Text("刷新列表"));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BitBtnFind);
  buttons->addWidget(BitBtnFresh);
  auto* column = new QVBoxLayout(GroupBox1);
  column->setContentsMargins(8, 4, 8, 6);
  column->setSpacing(4);
  column->addWidget(Label9);
  column->addWidget(ComboBoxCOM);
  column->addLayout(buttons);
  column->addStretch(1);

  InfoMemo = Named(new QPlainTextEdit(central), "InfoMemo", QStringLiteral("Information"));
  InfoMemo->setReadOnly(true);
  InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  InfoMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  // A right click now emits customContextMenuRequested instead of opening the editor's standard
  // menu; BindHandlers answers it with PopupMenu1.
  InfoMemo->setContextMenuPolicy(Qt::CustomContextMenu);

  ProgressBar1 = Named(new QProgressBar(central), "ProgressBar1", QStringLiteral("Progress"));
  ProgressBar1->setFixedHeight(18);
  ProgressBar1->setTextVisible(true);
  ProgressBar1->setAlignment(Qt::AlignCenter);
  // A style that paints the bar in the palette's highlight colour, so blue and red show.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
    // setStyle does not take ownership, so the gauge is made the style's parent and deletes it. If
    // Qt has no Fusion style, create() returns null and the gauge keeps the application's.
    fusion->setParent(ProgressBar1);
    ProgressBar1->setStyle(fusion);
  }
}

void TFirmWareUG::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("File1"));
  Exit1 = MenuItem(file, "E&xit", "Exit1");
  QMenu* execute = menuBar()->addMenu(QStringLiteral("&Execute"));
  execute->setObjectName(QStringLiteral("Execute1"));
  Download1 = MenuItem(execute, "&Upgrade", "Download1");
  Verification1 = MenuItem(execute, "&Verification", "Verification1");
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("Help1"));
  About1 = MenuItem(help, "About", "About1");

  // Not on the menu bar: it opens only from the information pane.
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  ClearInfo1 = MenuItem(PopupMenu1, "Clear Info", "ClearInfo1");
}

// Reports errors through shell_, so it may be used only once Init has made the shell. It catches
// std::exception and what derives from it; anything else passes through.
template <typename Handler>
void TFirmWareUG::Run(Handler&& handler) {
  velmir::ui::RunHandler(*shell_, std::forward<Handler>(handler));
}

// Called once, from Init, after the core exists, because the lambdas use core_ without a check. A
// button and its menu entry share one handler, so both routes behave alike.
void TFirmWareUG::BindHandlers() {
  connect(Timer1, &QTimer::timeout, this, [this] { Run([this] { core_->Tick(); }); });
  connect(SpdBtnExit, &QToolButton::clicked, this, &TFirmWareUG::SpdBtnExitClick);
  connect(Exit1, &QAction::triggered, this, &TFirmWareUG::SpdBtnExitClick);
  auto upgrade = [this] { Run([this] { core_->Upgrade(); }); };
  connect(SpdBtnDownLoad, &QToolButton::clicked, this, upgrade);
  connect(Download1, &QAction::triggered, this, upgrade);
  auto verify = [this] { Run([this] { core_->Verify(); }); };
  connect(SpdBtnVerify, &QToolButton::clicked, this, verify);
  connect(Verification1, &QAction::triggered, this, verify);
  connect(BitBtnFind, &QPushButton::clicked, this,
          [this] { Run([this] { core_->SearchDevice(); }); });
  connect(BitBtnFresh, &QPushButton::clicked, this,
          [this] { Run([this] { core_->RefreshPorts(); }); });
  connect(About1, &QAction::triggered, this, &TFirmWareUG::About1Click);
  // popup() returns at once, so the event loop goes on while the menu is open.
  connect(InfoMemo, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(InfoMemo->mapToGlobal(at)); });
  connect(ClearInfo1, &QAction::triggered, this, [this] { Run([this] { core_->ClearPane(); }); });
}

void TFirmWareUG::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Show events also come when a minimized window is restored; the flag keeps Start() to the first
  // one. It is set before the call, so a Start() that throws is not tried again.
  if (shown_) return;
  shown_ = true;
  Run([this] { core_->Start(); });
}

// The event is accepted even when Close() throws: Run shows the error, and the window still
// closes.
void TFirmWareUG::closeEvent(QCloseEvent* event) {
  Run([this] { core_->Close(); });
  event->accept();
}

void TFirmWareUG::SpdBtnExitClick() {
  // The port is closed first; close() then sends a close event, so core_->Close() runs after
  // ClosePort() on this route. An error here is shown and does not stop the exit.
  Run([this] { core_->ClosePort(); });
  close();
}

void TFirmWareUG::About1Click() {
  TAboutForm about(this);
  // exec() runs an event loop of its own, so the timers, and with them core_->Tick(), keep running
  // while the box is open.
  about.exec();
}

}  // namespace velmir::upgrade::ui
