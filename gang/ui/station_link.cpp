#include "gang/ui/station_link.h"

#include "gang/ui/named.h"

namespace velmir::gang::ui {

StationLink::StationLink(GangCore& core, QMenu* file, QMenuBar* bar, QTimer* timer,
                         std::function<void(const QString&)> complain, QWidget* parent)
    : QObject(parent), core_(core), complain_(complain) {
  Station1 = Named(new QAction(QStringLiteral("Station..."), this), "Station1");
  // Beside the other settings of the File menu, after "Config Log File".
  if (file != nullptr) {
    const QList<QAction*> items = file->actions();
    QAction* before = nullptr;
    for (qsizetype i = 0; i + 1 < items.size(); ++i) {
      if (items[i]->objectName() == QStringLiteral("CfgLog")) before = items[i + 1];
    }
    file->insertAction(before, Station1);
  }
  StationForm = new StationDialog(std::move(complain), parent);
  DatabaseState = Named(new QLabel(bar), "DatabaseState");
  DatabaseState->setAccessibleName(QStringLiteral("Database state"));
  if (bar != nullptr) bar->setCornerWidget(DatabaseState, Qt::TopRightCorner);
  connect(Station1, &QAction::triggered, this, &StationLink::StationClick);
  connect(timer, &QTimer::timeout, this, &StationLink::Tick);
}

StationLink::~StationLink() {
  if (sender_) sender_->Stop();
}

void StationLink::Apply(const StationSettings& settings) {
  settings_ = settings;
  core_.SetRecordIdentity(settings.identity);
  if (sender_) sender_->Stop();
  sender_.reset();
  notStored_ = 0;
  last_.reset();
  waitingShown_ = 0;
  DatabaseState->clear();
  if (settings.database.empty()) return;
  store::SenderConfig config;
  config.conninfo = settings.database;
  config.folder = core_.StartDir();
  config.station = core_.Identity().station;
  sender_ = std::make_unique<store::RecordSender>(std::move(config));
  DatabaseState->setText(QStringLiteral("Database: connecting"));
  sender_->Start();
}

void StationLink::Tick() {
  if (!applied_) {
    if (core_.StartDir().empty()) return;
    applied_ = true;
    Apply(LoadStationSettings());
  }
  if (!sender_) return;
  bool changed = false;
  for (store::DbEvent& event : sender_->TakeEvents()) {
    // A record file or line the sender cannot store stays in sight as long as this sender
    // runs, beside the database's state.
    if (!event.file.empty()) ++notStored_;
    last_ = std::move(event);
    changed = true;
  }
  // The lines waiting grow while the database is away, without an event of their own.
  if (last_ && (changed || sender_->LinesWaiting() != waitingShown_)) ShowState();
}

void StationLink::ShowState() {
  const store::DbEvent& event = *last_;
  waitingShown_ = sender_->LinesWaiting();
  const QString state = QString::fromUtf8(store::DbStateName(event.state));
  QString text = QStringLiteral("Database %1: %2 lines stored").arg(state).arg(event.linesStored);
  if (waitingShown_ != 0) text += QStringLiteral(", %1 waiting").arg(waitingShown_);
  if (notStored_ != 0) text += QStringLiteral(", %1 not stored").arg(notStored_);
  DatabaseState->setText(text);
  DatabaseState->setToolTip(QString::fromStdString(event.text));
  DatabaseState->setAccessibleDescription(QString::fromStdString(event.text));
  DatabaseState->setStyleSheet(event.state == store::DbState::kUp && notStored_ == 0
                                   ? QString()
                                   : QStringLiteral("QLabel { color: #b00000; }"));
}

void StationLink::StationClick() {
  StationForm->Show(settings_);
  if (StationForm->exec() != QDialog::Accepted) return;
  const StationSettings settings = StationForm->Settings();
  // Used for this run either way; the operator learns that the next start will not know them.
  if (const std::string error = SaveStationSettings(settings); !error.empty()) {
    complain_(QString::fromStdString("Station settings not kept: " + error));
  }
  Apply(settings);
}

}  // namespace velmir::gang::ui
