// The window's side of the station settings and the central store: the "Station..." item of
// the File menu with its dialog, the settings applied to the core's record, and the sender
// that carries the record to the database (on a thread of its own: the window only looks at
// its state on the timer, in a label at the menu bar's corner).
#pragma once

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "gang/gang_core.h"
#include "gang/ui/station_dialog.h"
#include "store/record_sender.h"

namespace velmir::gang::ui {

class StationLink : public QObject {
  Q_OBJECT

 public:
  // Adds its item to file and its label to bar; looks at the sender on every timer tick.
  // The settings are applied once the core knows its start folder (the window was shown).
  StationLink(GangCore& core, QMenu* file, QMenuBar* bar, QTimer* timer,
              std::function<void(const QString&)> complain, QWidget* parent);
  ~StationLink() override;

  QAction* Station1;
  StationDialog* StationForm;
  QLabel* DatabaseState;  // empty while no database is set

 private:
  void Apply(const StationSettings& settings);
  void Tick();
  void StationClick();

  GangCore& core_;
  std::function<void(const QString&)> complain_;
  StationSettings settings_;
  bool applied_ = false;
  std::unique_ptr<store::RecordSender> sender_;
  int notStored_ = 0;  // record files and lines the sender told it cannot store
  // The database's state as last told, and the lines counted waiting when it was shown.
  std::optional<store::DbEvent> last_;
  std::uint64_t waitingShown_ = 0;
  void ShowState();
};

}  // namespace velmir::gang::ui
