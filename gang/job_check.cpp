/*
 * Runs a job's checks on a private trial copy and collects what the window would show as typed
 * problems. ValidateJob chooses the chip, loads the image, writes the fixed data and gathers the
 * form in that order, since each step needs the results of those before it. BoxesOfStep catches
 * the messages the steps raise, and the job_check functions judge single points and return at most
 * one problem each. Most failures end the run at once; a bootloader message does not, so that
 * later checks can still add the problem that stops the job.
 */
#include "gang/job_check.h"

#include <memory>

#include "gang/chips/prepare_image.h"
#include "gang/job/gather_settings.h"
#include "gang/job/number_text.h"
#include "gang/job/serial_number.h"
#include "gang/job/sn_split.h"
#include "gang/production/text_encoding.h"
#include "gang/work_folder.h"

namespace velmir::gang {
namespace {

constexpr const char* kNoChipText = "Please Select Chip Type!";
constexpr const char* kNoImageText = "Please load Object File!";
constexpr const char* kNoBootText = "Please Load BootLoader Firmware first!";
constexpr const char* kNoFixedDataText = "请输入有效的序列号数据!";

JobProblem Precondition(JobProblemKind kind, const char* text) {
  return {kind, BoxKind::kInformation, text};
}

// Says nothing: a trial gathering and the loads of a check are heard by nobody.
struct QuietReporter final : Reporter {
  void InfoLine(std::string_view) override {}
  void EmptyLine() override {}
  void MessageBox(std::string_view) override {}
};

// Keeps the boxes a step raises, as problems of the step's kind.
struct BoxesOfStep final : Reporter {
  // Holds a reference to the caller's list, so the list must outlive this reporter.
  explicit BoxesOfStep(std::vector<JobProblem>& problems) : problems_(problems) {}
  void InfoLine(std::string_view) override {}
  void EmptyLine() override {}
  void MessageBox(std::string_view text) override { boxes.emplace_back(text); }
  // The boxes so far become problems of kind; true when there was one.
  bool Take(JobProblemKind kind) {
    for (std::string& text : boxes) problems_.push_back({kind, BoxKind::kPlain, std::move(text)});
    const bool any = !boxes.empty();
    // Emptied so that the next step, which may report under another kind, does not deliver these
    // texts a second time.
    boxes.clear();
    return any;
  }

  std::vector<std::string> boxes;

 private:
  std::vector<JobProblem>& problems_;
};

// Compares whole names, case included, and returns the first series that lists the chip; an
// unknown name gives nullopt.
std::optional<std::size_t> SeriesNamed(std::string_view name) {
  for (std::size_t series = 0; series < kSeriesTable.size(); ++series) {
    for (std::string_view chip : SeriesChipNames(series)) {
      if (chip == name) return series;
    }
  }
  return std::nullopt;
}

// What a core would hold after the job's choices: chip, range, image, bootloader, settings.
struct TrialJob {
  TChipParams chip;
  RangeFields range;
  std::unique_ptr<AppImage> image = std::make_unique<AppImage>();
  Bootloader boot;
  JobSettings settings;
};

}  // namespace

std::string_view JobProblemName(JobProblemKind kind) {
  switch (kind) {
    case JobProblemKind::kNoChip:
      return "no chip";
    case JobProblemKind::kNoImage:
      return "no image";
    case JobProblemKind::kImageTooLarge:
      return "image too large";
    case JobProblemKind::kNoBootloader:
      return "no bootloader";
    case JobProblemKind::kBadNumber:
      return "bad number";
    case JobProblemKind::kBadFixedData:
      return "bad fixed data";
    case JobProblemKind::kUnfitFolder:
      return "unfit folder";
  }
  // Reached just for a value outside the enumeration; each named kind has returned above.
  return "";
}

namespace job_check {

// Reports the first missing piece and not all of them. With nothing loaded, a download reports the
// image and programming reports the chip. Reading a chip does not ask for an image, and monitoring
// asks for nothing.
std::optional<JobProblem> MissingPiece(JobOperation operation, const TChipParams& chip,
                                       const AppImage& image, const Bootloader& boot) {
  const bool noChip = chip.ChipSelected == 0;
  const bool noImage = image.ImageLoaded == 0;
  const bool noBoot = boot.BootLoaded == 0;
  // Each click asks in its own order, and the first it misses is the box.
  switch (operation) {
    case JobOperation::kDownload:
      if (noImage) return Precondition(JobProblemKind::kNoImage, kNoImageText);
      if (noBoot) return Precondition(JobProblemKind::kNoBootloader, kNoBootText);
      if (noChip) return Precondition(JobProblemKind::kNoChip, kNoChipText);
      break;
    case JobOperation::kProgram:
      if (noChip) return Precondition(JobProblemKind::kNoChip, kNoChipText);
      if (noImage) return Precondition(JobProblemKind::kNoImage, kNoImageText);
      if (noBoot) return Precondition(JobProblemKind::kNoBootloader, kNoBootText);
      break;
    case JobOperation::kReadChip:
      if (noChip) return Precondition(JobProblemKind::kNoChip, kNoChipText);
      if (noBoot) return Precondition(JobProblemKind::kNoBootloader, kNoBootText);
      break;
    case JobOperation::kMonitoring:
      break;
  }
  return std::nullopt;
}

std::optional<JobProblem> NumberProblem(const FormOptions& form, const TChipParams& chip,
                                        const JobSettings& settings) {
  // GatherSettings writes into the chip and the settings as well as reading the form, so it works
  // on copies and the caller's values stay as they were, even when it throws halfway.
  TChipParams trialChip = chip;
  JobSettings trialSettings = settings;
  QuietReporter quiet;
  try {
    GatherSettings(form, trialChip, trialSettings, quiet);
  } catch (const NumberTextError& error) {
    return JobProblem{JobProblemKind::kBadNumber, BoxKind::kError, error.what()};
  }
  return std::nullopt;
}

// settings must already hold the increment gathered from the form, because the plan multiplies it
// by the number of units. A plan that merely has sameStart set is no problem here; just a refusal
// is.
std::optional<JobProblem> SerialRangeProblem(const FormOptions& form, const JobSettings& settings,
                                             const std::array<bool, kChannelCount>& takesPart) {
  const SnPlan plan = PlanSnShares(form.sn, settings, takesPart);
  if (plan.refusal.empty()) return std::nullopt;
  return JobProblem{JobProblemKind::kBadNumber, BoxKind::kError, plan.refusal};
}

std::optional<JobProblem> FixedDataProblem(std::string_view address, std::string_view data) {
  if (data.empty())
    return JobProblem{JobProblemKind::kBadFixedData, BoxKind::kPlain, kNoFixedDataText};
  try {
    // The value is dropped; the call is made for its exception. A caller that gets nullopt can
    // parse the same address again without a number error.
    static_cast<void>(NumberOf(address));
  } catch (const NumberTextError& error) {
    return JobProblem{JobProblemKind::kBadFixedData, BoxKind::kError, error.what()};
  }
  return std::nullopt;
}

std::optional<JobProblem> FolderProblem(const std::filesystem::path& folder,
                                        std::string_view isoTime) {
  const std::string why = WhyFolderTakesNoRecord(folder, isoTime);
  if (why.empty()) return std::nullopt;
  return JobProblem{JobProblemKind::kUnfitFolder, BoxKind::kError,
                    "The work folder cannot take the production record and the logs: " + why};
}

}  // namespace job_check

std::vector<JobProblem> ValidateJob(const JobRequest& job, std::string_view isoTime) {
  std::vector<JobProblem> problems;
  // Monitoring uses no chip, image or form, so the folder is its one check.
  if (job.operation == JobOperation::kMonitoring) {
    if (auto problem = job_check::FolderProblem(job.workFolder, isoTime)) {
      problems.push_back(std::move(*problem));
    }
    return problems;
  }

  TrialJob trial;
  // A copy, because followChip may change the fields while the request is const.
  FormOptions form = job.form;
  BoxesOfStep boxes(problems);
  const std::optional<std::size_t> series = SeriesNamed(job.chip);
  if (!series) {
    // Nothing else can be judged without the chip: its image's size, its bootloader.
    problems.push_back(Precondition(JobProblemKind::kNoChip, kNoChipText));
    return problems;
  }
  {
    ConfirmChip(trial.chip, *series, job.chip);
    const ChipChangeView change = ChipNameChanged(trial.chip, trial.range, *trial.image, trial.boot,
                                                  job.workFolder, boxes, job.bootloader);
    // Has to run before the numbers are checked, so that they are judged as the form stands after
    // the chip choice. The test is needed because calling an empty std::function throws.
    if (job.followChip) job.followChip(form, change);
    // Every box of a chip choice is about its bootloader file.
    const std::size_t first = problems.size();
    // Does not return: the run goes on to the image, and MissingPiece later adds the problem that
    // stops the job.
    if (boxes.Take(JobProblemKind::kNoBootloader)) {
      if (const auto row = BootloaderRowFor(trial.chip.ChipSeries, trial.chip.ChipCode)) {
        const std::filesystem::path file = job.workFolder / BootloaderFileFor(*row).fileName;
        std::error_code ec;
        // The error_code form does not throw and gives false when the query itself fails, so
        // lookedFor is set then too. A file that exists but could not be used leaves it empty.
        if (!std::filesystem::exists(file, ec)) problems[first].lookedFor = file;
      }
    }
  }

  const bool readsImage = job.operation != JobOperation::kReadChip;
  if (readsImage) {
    const ImageLoad load =
        job.imageBytes != nullptr
            ? LoadAppImageBytes(*trial.image, trial.chip, trial.range, boxes, job.image.string(),
                                *job.imageBytes)
            : LoadAppImage(*trial.image, trial.chip, trial.range, boxes, job.image, job.imageRule);
    // This outcome brings its text in the result, so it is added by hand for Take to treat it like
    // a box that was raised.
    if (load == ImageLoad::kRecordText) boxes.boxes.push_back(load.recordText);
    // A box from a load that succeeded is classed as an image that is too large; with another
    // outcome it counts as no image.
    const JobProblemKind kind =
        load == ImageLoad::kLoaded ? JobProblemKind::kImageTooLarge : JobProblemKind::kNoImage;
    if (boxes.Take(kind) || trial.image->ImageLoaded == 0) return problems;
    // Items are applied in order, so a later one overwrites an earlier one where they overlap. The
    // first bad item ends the check.
    for (const FixedData& item : job.fixedData) {
      if (auto problem = job_check::FixedDataProblem(item.address, item.data)) {
        problems.push_back(std::move(*problem));
        return problems;
      }
      TextEncoder encoder;
      WriteFixedSnData(*trial.image, static_cast<std::uint32_t>(NumberOf(item.address)),
                       encoder.Encode(item.data));
      // WriteFixedSnData leaves the sums alone, so they are recomputed after each item.
      ComputeImageChecksums(*trial.image, trial.range, boxes);
      if (boxes.Take(JobProblemKind::kBadFixedData)) return problems;
    }
  }

  // Asked after the loads, because it judges by the loaded marks that they leave in the trial.
  if (auto problem = job_check::MissingPiece(job.operation, trial.chip, *trial.image, trial.boot)) {
    problems.push_back(std::move(*problem));
    return problems;
  }
  // What the click does before it reads the form: the image as it will be sent.
  if (readsImage) {
    QuietReporter quiet;
    PrepareImage(*trial.image, trial.chip, trial.range, quiet);
  }
  if (auto problem = job_check::NumberProblem(form, trial.chip, trial.settings)) {
    problems.push_back(std::move(*problem));
    return problems;
  }
  // Reading a chip ends here, without the serial-range and folder checks below.
  if (job.operation == JobOperation::kReadChip) return problems;
  // Serial ranges are split among the units that take part; none takes part yet.
  TChipParams chip = trial.chip;
  QuietReporter quiet;
  // NumberProblem gathered into copies, so trial.settings is filled only now. The same inputs have
  // just passed there, so no number error is expected.
  GatherSettings(form, chip, trial.settings, quiet);
  if (auto problem = job_check::SerialRangeProblem(form, trial.settings, {})) {
    problems.push_back(std::move(*problem));
    return problems;
  }
  // Of the operations that get this far, just the download checks the folder; programming ends
  // without it.
  if (job.operation == JobOperation::kDownload) {
    if (auto problem = job_check::FolderProblem(job.workFolder, isoTime)) {
      problems.push_back(std::move(*problem));
    }
  }
  return problems;
}

}  // namespace velmir::gang
