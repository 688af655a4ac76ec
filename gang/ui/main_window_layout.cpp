// Builds the main window's controls: their names, captions, start values and places.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenuBar>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

#include "gang/ui/hex_view.h"
#include "gang/ui/main_window.h"
#include "gang/ui/named.h"

namespace velmir::gang::ui {
namespace {

// Creates the window's controls in one pass and stores them in the public members of MainWindow,
// which are plain pointers: each control is owned by its Qt parent. The calls have an order:
// BuildPages creates the three tabs and then calls BuildChipPage, which fills the first one, and
// BuildMenus parents its popup menu to the InfoMemo made there, so it must come after BuildPages.
// The two helpers here give tool buttons and menu actions a common look and an object name.
// Nothing here connects a signal.
QToolButton* ToolButton(const char* caption, const char* name, QWidget* parent) {
  auto* button = Named(new QToolButton(parent), name);
  button->setText(QString::fromUtf8(caption));
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Raised like any button, not flat until hovered.
  button->setAutoRaise(false);
  button->setMinimumSize(92, 30);
  QFont font = button->font();
  font.setBold(true);
  button->setFont(font);
  return button;
}

// The menu owns the returned action. A caller that leaves out the shortcut passes an empty key
// sequence, so the action has no key of its own.
QAction* Action(QMenu* menu, const char* caption, const char* name,
                const QKeySequence& shortcut = {}) {
  QAction* action = menu->addAction(QString::fromUtf8(caption));
  action->setObjectName(QString::fromUtf8(name));
  action->setShortcut(shortcut);
  return action;
}

}  // namespace

// Panel1 and ProductEditX are separate children of central, and neither is put into a layout here.
// The buttons sit inside Panel1 and move with it.
void MainWindow::BuildToolBar(QWidget* central) {
  Panel1 = Named(new QFrame(central), "Panel1");
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Raised);
  // A mouse click on the bar's bare area takes the keyboard focus away from the control that had
  // it; the Tab key passes the panel by.
  Panel1->setFocusPolicy(Qt::ClickFocus);
  Spoken(Panel1, QStringLiteral("Tool Bar"));
  auto* row = new QHBoxLayout(Panel1);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(2);
  SpdBtnExit = ToolButton("E&xit", "SpdBtnExit", Panel1);
  SpdBtnExit->setToolTip(QStringLiteral("Exit Application"));
  SpdBtnLoadApp = ToolButton("&Load APP", "SpdBtnLoadApp", Panel1);
  SpdBtnLoadApp->setToolTip(QStringLiteral("Load APP Object File"));
  SpeedButton1 = ToolButton("启动联机监控", "SpeedButton1", Panel1);
  SpdBtnDownLoad = ToolButton("Download", "SpdBtnDownLoad", Panel1);
  SpdBtnProg = ToolButton("&Program", "SpdBtnProg", Panel1);
  SpeedButtonRD = ToolButton("Read Chip ", "SpeedButtonRD", Panel1);
  // The order of this list is the order of the buttons from left to right.
  for (QToolButton* button :
       {SpdBtnExit, SpdBtnLoadApp, SpeedButton1, SpdBtnDownLoad, SpdBtnProg, SpeedButtonRD}) {
    row->addWidget(button);
  }
  // The stretch takes the spare width, so the buttons stay packed at the left when the window
  // grows.
  row->addStretch(1);

  ProductEditX = Named(new QLineEdit(central), "ProductEditX");
  ProductEditX->setReadOnly(true);
  // 22 pixels high, or as high as a larger font needs.
  ProductEditX->ensurePolished();
  // A size hint of 20 gives 22, one of 28 gives 28. The hint is read once, after polishing has
  // settled the font, so a later font change does not alter the height.
  ProductEditX->setFixedHeight(std::max(22, ProductEditX->sizeHint().height()));
  // Read-only still lets a field take the focus; this keeps both Tab and clicks from landing in
  // it.
  ProductEditX->setFocusPolicy(Qt::NoFocus);
  Spoken(ProductEditX, QStringLiteral("Loaded File"));
}

void MainWindow::BuildPages(QWidget* central) {
  ViewPageCtrl = Spoken(Named(new QTabWidget(central), "ViewPageCtrl"), QStringLiteral("Pages"));
  TabSheetChip = Named(new QWidget(ViewPageCtrl), "TabSheetChip");
  TabSheetFlash = Named(new QWidget(ViewPageCtrl), "TabSheetFlash");
  TabSheetBOT = Named(new QWidget(ViewPageCtrl), "TabSheetBOT");
  ViewPageCtrl->addTab(TabSheetChip, QStringLiteral("Chip Setting "));
  ViewPageCtrl->addTab(TabSheetFlash, QStringLiteral("Application"));
  ViewPageCtrl->addTab(TabSheetBOT, QStringLiteral("Bootloader"));

  // Needs TabSheetChip, which is the parent of nearly everything it builds.
  BuildChipPage();

  HexViewer = Spoken(MakeHexView(QStringLiteral("HexViewer"), TabSheetFlash),
                     QStringLiteral("Application Data"));
  auto* flashColumn = new QVBoxLayout(TabSheetFlash);
  flashColumn->setContentsMargins(4, 4, 4, 4);
  flashColumn->addWidget(HexViewer);

  BootView = Spoken(MakeHexView(QStringLiteral("BootView"), TabSheetBOT),
                    QStringLiteral("Bootloader Data"));
  auto* bootColumn = new QVBoxLayout(TabSheetBOT);
  bootColumn->setContentsMargins(4, 4, 4, 4);
  bootColumn->addWidget(BootView);

  // The settings page is in front at the start, whatever order the tabs were added in.
  ViewPageCtrl->setCurrentWidget(TabSheetChip);
}

// Two columns: the settings group at a fixed width on the left, and on the right, from top to
// bottom, the port box, the device line, the split panes and the gauges.
void MainWindow::BuildChipPage() {
  auto* row = new QHBoxLayout(TabSheetChip);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(6);

  GroupBox2 = new ChipSettingGroup(TabSheetChip);
  // 350 pixels wide, or as wide as its controls need with a larger font.
  GroupBox2->ensurePolished();
  // A size hint of 320 gives 350, one of 410 gives 410. The right column has stretch 1 and takes
  // all the remaining width.
  GroupBox2->setFixedWidth(std::max(350, GroupBox2->sizeHint().width()));
  row->addWidget(GroupBox2);

  auto* right = new QVBoxLayout;
  right->setSpacing(4);
  row->addLayout(right, 1);

  auto* groupBox4 = Named(new QGroupBox(TabSheetChip), "GroupBox4");
  auto* portRow = new QHBoxLayout(groupBox4);
  portRow->setContentsMargins(8, 4, 8, 4);
  auto* deviceLabel = Named(new QLabel(QStringLiteral("Device:   "), groupBox4), "LabelDevice");
  portRow->addWidget(deviceLabel);
  ComboBoxCOM = Named(new QComboBox(groupBox4), "ComboBoxCOM");
  Labels(deviceLabel, ComboBoxCOM);
  // Being editable lets the box show a text that is not in its list. It must come first, because
  // lineEdit() is null until then; the read-only line edit then stops the operator from typing.
  ComboBoxCOM->setEditable(true);
  ComboBoxCOM->setInsertPolicy(QComboBox::NoInsert);
  ComboBoxCOM->lineEdit()->setReadOnly(true);
  ComboBoxCOM->setEditText(QStringLiteral("Select COM Port......"));
  ComboBoxCOM->setMinimumWidth(170);
  portRow->addWidget(ComboBoxCOM, 1);
  BitBtnFresh = Named(new QPushButton(QStringLiteral("Fresh Device"), groupBox4), "BitBtnFresh");
  BitBtnFindCOM =
      Named(new QPushButton(QStringLiteral("Connnect Device"), groupBox4), "BitBtnFindCOM");
  portRow->addWidget(BitBtnFresh);
  portRow->addWidget(BitBtnFindCOM);
  right->addWidget(groupBox4);

  InfoPanel = Named(new QLabel(QStringLiteral("Device = ??????"), TabSheetChip), "InfoPanel");
  InfoPanel->setFrameShape(QFrame::Panel);
  InfoPanel->setFrameShadow(QFrame::Sunken);
  InfoPanel->setAlignment(Qt::AlignCenter);
  QFont bold = InfoPanel->font();
  bold.setBold(true);
  // A 10 point font becomes 11.5. The font has to be set before the height is measured below, or
  // the larger text could be cut off.
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  InfoPanel->setFont(bold);
  // 26 pixels high, or as high as its text needs.
  InfoPanel->ensurePolished();
  InfoPanel->setFixedHeight(std::max(26, InfoPanel->sizeHint().height()));
  // Works on a copy of the label's palette, so only the text colour changes.
  QPalette red = InfoPanel->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  InfoPanel->setPalette(red);
  right->addWidget(InfoPanel);

  // The production view above the pane; the operator may move the line between them.
  auto* split = Spoken(Named(new QSplitter(Qt::Vertical, TabSheetChip), "ProductionSplit"),
                       QStringLiteral("Production and Information"));
  // Dragging the line stops at each pane's minimum height instead of hiding the pane, so InfoMemo
  // keeps its four lines.
  split->setChildrenCollapsible(false);
  ProductionPane = new ProductionView(split);
  InfoMemo = Spoken(Named(new LinePane(split), "InfoMemo"), QStringLiteral("Information"));
  InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A right click emits customContextMenuRequested instead of opening the pane's built-in menu.
  InfoMemo->setContextMenuPolicy(Qt::CustomContextMenu);
  // Four lines and the scroll bar below them, in the pane's own font.
  InfoMemo->setMinimumHeight(4 * InfoMemo->fontMetrics().lineSpacing() +
                             InfoMemo->horizontalScrollBar()->sizeHint().height() +
                             2 * InfoMemo->frameWidth());
  // The order of these two calls puts ProductionPane at index 0 and InfoMemo at index 1, the
  // indexes that the stretch factors use.
  split->addWidget(ProductionPane);
  split->addWidget(InfoMemo);
  // QSplitter weighs these factors by the panes' initial sizes, so 3 and 2 favour the upper pane
  // but do not promise an exact 3:2 split.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  right->addWidget(split, 1);

  auto* gauges = new QVBoxLayout;
  gauges->setSpacing(1);
  // Channels count from 0 in the array and from 1 on screen: i = 0 makes GaugeBar1, labelled "1"
  // and announced as "Device 1", stored in GaugeBars[0].
  for (int i = 0; i < kChannelCount; ++i) {
    auto* gauge = new Gauge(TabSheetChip);
    gauge->setObjectName(QStringLiteral("GaugeBar%1").arg(i + 1));
    // Each bar says whose it is, so that a lost unit shows at a glance.
    gauge->setLabel(QString::number(i + 1));
    gauge->setAccessibleName(QStringLiteral("Device %1").arg(i + 1));
    gauge->setEnabled(false);
    GaugeBars[static_cast<std::size_t>(i)] = gauge;
    gauges->addWidget(gauge);
  }
  right->addLayout(gauges);
}

// An ampersand in a caption marks the letter that picks the item by keyboard and is not shown as
// such.
void MainWindow::BuildMenus() {
  QMenu* file = Named(menuBar()->addMenu(QStringLiteral("&File")), "File1");
  LoadAppData1 =
      Action(file, "&Load APP Data from File", "LoadAppData1", QKeySequence(Qt::CTRL | Qt::Key_L));
  SaveAppData1 =
      Action(file, "&Save APP Data To File", "SaveAppData1", QKeySequence(Qt::CTRL | Qt::Key_S));
  // A service item: its handler works, but the operator never sees it.
  SaveBootloadFile1 = Action(file, "Save Bootloader Data to File", "SaveBootloadFile1");
  SaveBootloadFile1->setVisible(false);
  file->addSeparator();
  CfgLog = Action(file, "Config Log File", "CfgLog");
  // A separate action from SaveInfotoFile1 in the popup menu, so enabling, disabling or connecting
  // one leaves the other as it was.
  SaveInfotoFile2 = Action(file, "Save Info to File", "SaveInfotoFile2");
  SaveStationLayout1 = Action(file, "Save Station Layout", "SaveStationLayout1");
  UseStationLayout1 = Action(file, "Use Station Layout", "UseStationLayout1");
  ProductionReport1 = Action(file, "Production Report...", "ProductionReport1");
  file->addSeparator();
  Exit1 = Action(file, "E&xit", "Exit1", QKeySequence(Qt::CTRL | Qt::Key_X));

  QMenu* command = Named(menuBar()->addMenu(QStringLiteral("&Command")), "Command1");
  Download1 =
      Action(command, "&Download To Programmer", "Download1", QKeySequence(Qt::CTRL | Qt::Key_D));
  // F7 and F8 need no modifier key and work without opening the menu.
  Programming1 = Action(command, "&Programming", "Programming1", QKeySequence(Qt::Key_F7));
  VeriufyDownload1 = Action(command, "&Verification", "VeriufyDownload1", QKeySequence(Qt::Key_F8));
  ReadChip1 = Action(command, "Read Chip Data", "ReadChip1");

  QMenu* help = Named(menuBar()->addMenu(QStringLiteral("&Help")), "Help1");
  About1 = Action(help, "About", "About1");

  // Belongs to InfoMemo rather than to the menu bar, so it is deleted with the pane and appears
  // only when code pops it up.
  PopupMenu1 = Named(new QMenu(InfoMemo), "PopupMenu1");
  ClearInformation1 = Action(PopupMenu1, "Clear Information", "ClearInformation1");
  CopyInformation1 = Action(PopupMenu1, "Copy Information", "CopyInformation1");
  SaveInfotoFile1 = Action(PopupMenu1, "Save Information to File", "SaveInfotoFile1");
}

}  // namespace velmir::gang::ui
