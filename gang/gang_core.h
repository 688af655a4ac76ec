// The gang programmer's core: eight device channels, the information pane, the device
// search, the chip, the image and the operations, without any window.
//
// Its face is events in and read-only views out. The window (or any other front end) owns
// the eight ports and the Shell, builds one GangCore, forwards its clicks (with the form's
// options as they stand), and its 10 ms timer to Tick(); the ports deliver chunks,
// line errors and hang-ups straight to the core. Every call must come from the thread that
// owns the ports. Handlers never block and never sleep; dialogs run before a handler is
// called, never inside one.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gang/channel/channel.h"
#include "gang/channel/station_layout.h"
#include "gang/chips/app_image.h"
#include "gang/chips/bootloader.h"
#include "gang/chips/chip_catalogue.h"
#include "gang/chips/chip_choice.h"
#include "gang/job/form_options.h"
#include "gang/job/job.h"
#include "gang/production/production_board.h"
#include "gang/production/run_log.h"
#include "gang/production/unwritten_files.h"
#include "gang/shell/pane.h"
#include "gang/shell/shell.h"
#include "link/serial_port.h"

namespace velmir::gang {

struct CoreState;

// Whether an operation started on any channel.
enum class StartResult {
  kStarted,    // at least one channel took part (its outcome follows)
  kRefused,    // a precondition is not met: an information box said which
  kBadNumber,  // a number field is no number: an error box said which
  kNoUnit,     // no connected unit was free to take part
  // The start folder takes no production record or logs: an error box named the folder and
  // the system's reason, and no unit was touched.
  kNoRecord,
};

// What the window shows after the operator chose a chip.
struct ChipChoice {
  std::string shownName;                 // MCUNameEdit's text
  std::optional<ChipChangeView> change;  // set when the shown name changed: apply it
};

class GangCore {
 public:
  // ports[0] is channel 1's port. The core binds their events; they must outlive it.
  GangCore(Shell& shell, std::array<link::SerialPort*, kChannelCount> ports);
  ~GangCore();
  GangCore(const GangCore&) = delete;
  GangCore& operator=(const GangCore&) = delete;

  // ---- Events in ----------------------------------------------------------------------------

  // The window is shown: the start values, then a refresh and a device search.
  void Start(const std::string& startDir);
  // Closes every port and lists the ports anew ("Refresh").
  void RefreshDevices();
  // Opens the listed ports and sends each the identify request ("Find").
  void SearchDevices();
  // The operator picked a port in the port box.
  void ChoosePort(const std::string& portName);
  // The system's ports have changed (a unit plugged in or out): new ports are probed, and a
  // unit that comes back returns to its channel (see gang/units/units.h).
  void PortsChanged();
  // The station layout: which unit (by USB serial number, physical port or port name) is
  // which channel. The current one is what the connected channels hold now; a layout in use makes
  // the device search put each known unit on its channel. Saving and loading show their failure in
  // an error box and return false.
  StationLayout CurrentStationLayout() const;
  bool SaveStationLayoutTo(const std::filesystem::path& file);
  bool UseStationLayout(const std::filesystem::path& file);
  void UseStationLayout(const StationLayout& layout);
  // Every 10 ms: the channels' time-outs, and the production record's lines to the disk at
  // most once a second.
  // The waits for the disk (the production record's syncs, a production log's commit) go to
  // a thread of their own, and production logs are written a slice per tick, so that the
  // event loop never stops for them. Their failures are told at a later tick, as boxes, as
  // ever. The programs ask for it; without it every file is done at once.
  void WriteFilesInBackground();
  void Tick();
  void ClosePorts();  // "Exit": the window then closes and calls Close
  // Closes the ports and writes the run log as the log settings say. False when the
  // operator's own log file could not be written: the window stays open (its ports are
  // closed), and closing it again tries again.
  bool Close(const LogSettings& log = {});
  void ClearPane();  // "Clear Information"
  // "Save Info to File": the save dialog's answer (nullopt: cancelled). The pane's lines
  // replace the file; a failure is shown in an error box with the system's reason.
  void SavePane(const std::optional<std::filesystem::path>& file);

  // Serial numbers: SNEdit's text shown in decimal or as 0x%08X; nullopt when the text is no
  // number (the error box is shown and SNEdit stays as it is).
  std::optional<std::string> SerialNumberText(std::string_view snEditText, bool decimal);
  // True when the fixed-data dialog may open (an image is loaded).
  bool CanWriteFixedData() const;
  // The fixed-data dialog's OK: with empty data the box "请输入有效的序列号数据!" and false
  // (the window focuses the data field); otherwise WriteFixedSnData and true. The dialog
  // closes either way.
  bool WriteFixedData(std::string_view addressText, std::string_view dataText);

  // A double click in the chip dialog: the chip parameters follow the series chosen in the
  // list and the name in the edit; what the window shows does not change.
  void ConfirmChip(std::size_t seriesIndex, std::string_view typedName);
  // The chip dialog closed with OK: confirms the chip, and when the shown name changes runs
  // the new chip's work (image and bootloader cleared, range, bootloader loaded, views).
  // fromJob: a job's copy of the chip's bootloader file, taken in place of the start folder's.
  ChipChoice ChooseChip(std::size_t seriesIndex, std::string_view typedName,
                        const BootloaderBytes* fromJob = nullptr);

  // Loads the file the open dialog returned into the image buffer, measures, checksums and
  // shows it (Shell::ImageViewChanged); a file that cannot be read empties the view. A file
  // named as binary that holds record text is taken as `rule` says; kAsk (the window) asks
  // the operator (Shell::AskYesNo): Yes loads it as its bytes, No leaves nothing loaded.
  void LoadAppImage(const std::filesystem::path& file, const RecordTextRule& rule = {});
  // A job's image in place of a file: the buffer's bytes from address 0 as the job holds them,
  // measured and shown as a loaded file is.
  void LoadAppImageBytes(std::string_view name, std::span<const std::uint8_t> bytes);
  // "&Save APP Data To File": true when the save dialog should run; otherwise the operator
  // has been told there is nothing to save.
  bool HasImageToSave();
  // The save dialog's answer (nullopt: cancelled). True when the file was written.
  bool SaveAppImage(const std::optional<std::filesystem::path>& file);
  // The hidden "Save Bootloader Data to File": always 4096 bytes; nothing on cancel.
  void SaveBootloader(const std::optional<std::filesystem::path>& file);

  // The operations, each on every channel that takes part. Each ended channel's outcome
  // comes through Shell::OperationEnded; the answer here says whether any channel started.
  // Download and monitoring first prove that the start folder takes the production record and
  // the logs (gang/work_folder.h), before any unit is sent anything.
  StartResult Download(const FormOptions& form);
  StartResult Program(const FormOptions& form);
  StartResult ReadChip(const FormOptions& form);  // device 1 only
  StartResult StartMonitoring();                  // off-line monitoring on every connected unit
  void VerifyDownload();                          // does nothing

  // ---- Views out ----------------------------------------------------------------------------

  const TChipParams& Chip() const;
  const RangeFields& Range() const;
  const AppImage& Image() const;
  const Bootloader& Boot() const;
  const JobSettings& Settings() const;  // as last gathered
  const std::string& ShownChipName() const;
  std::int32_t ProgramCounter() const;

  // The information pane's lines: LineCount(), Line(i), ForEachLine(visit).
  const LineStore& PaneLines() const;
  // A channel's state as data (1..8); its buffers stay with the core.
  const ChannelView& Channel(int number) const;
  const std::string& StartDir() const;
  const PortBox& PortList() const;
  const std::string& InfoPanelCaption() const;
  const std::string& ChosenPortName() const;  // stored by ChoosePort
  // Every file of this run that could not be written (run log, production logs, saved files,
  // the production record) and the record lines that are missing.
  const UnwrittenFiles& Unwritten() const;
  // The production view: each unit's state and counts, the run's totals and rates.
  const ProductionBoard& Board() const;
  // The operator acknowledged the failure marked on the channel's tile (1..8).
  void AcknowledgeFailure(int channel);
  // Station, operator and work order on every later record line (an empty station: the host
  // name), and what the record now uses.
  void SetRecordIdentity(const record::RecordIdentity& identity);
  const record::RecordIdentity& Identity() const;
  // The released job file that the chip, image and options of the next operations come from
  // (its name and job_id): the record's lines name it. Empty strings: a job typed by hand.
  void SetReleasedJob(std::string name, std::string jobId);
  // A unit in production that reports nothing this long is stalled (10 s unless set).
  void SetStallTime(std::chrono::steady_clock::duration stallAfter);

 private:
  friend class GangCoreTestAccess;  // test support reaches the state through this
  struct State;
  // LoadAppImage, also from the answer to its question, which may come after the core is gone.
  static void LoadImage(State& s, const std::filesystem::path& file, const RecordTextRule& rule);
  std::unique_ptr<State> state_;
  CoreState& Core();
};

}  // namespace velmir::gang
