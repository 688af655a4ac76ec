/*
 * Builds, prints, signs and checks job files, and turns a job into the options of a download or
 * program run. Saving goes from options through a trial load of chip and image to a JobFile that
 * is parsed back before it is written; loading goes the other way, and the fixed data and form
 * stored by one are what the other puts back. Reading, key loading and the trust check are shared,
 * so show, verify and a run judge a job by the same verdict. Each step that fails tells its reason
 * on the console and returns an exit status at once, so later steps can rely on the earlier ones
 * having succeeded.
 */
#include "cli/job_command.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "cli/exit_codes.h"
#include "cli/preflight.h"
#include "gang/chips/app_image.h"
#include "gang/chips/bootloader.h"
#include "gang/chips/chip_choice.h"
#include "gang/shell/shell.h"

namespace velmir::cli {
namespace {

using Field = Console::Field;

// The boxes a trial load of the chip and image shows, for the console.
class CollectBoxes final : public gang::Reporter {
 public:
  // Progress lines are dropped; only message boxes are kept, because SaveJob shows them as the
  // reasons when the trial load fails.
  void InfoLine(std::string_view) override {}
  void EmptyLine() override {}
  void MessageBox(std::string_view text) override { boxes.emplace_back(text); }
  std::vector<std::string> boxes;
};

// The cast to unsigned char is needed: tolower is undefined for negative values, which a plain
// char holds for bytes above 0x7F on platforms where it is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Joins the permitted operations with commas in a fixed order: download and monitoring give
// "download,monitor", and a job that permits nothing gives "none" rather than an empty text.
std::string AllowsText(const gang::JobAllows& allows) {
  std::string text;
  const auto add = [&text](bool on, const char* name) {
    if (on) text += (text.empty() ? "" : ",") + std::string(name);
  };
  add(allows.download, "download");
  add(allows.program, "program");
  add(allows.readChip, "read");
  add(allows.monitoring, "monitor");
  return text.empty() ? "none" : text;
}

// Returns false only when the file cannot be opened. An empty file gives true with an empty line,
// so the caller has to test for that itself. The file is read in binary, and one trailing CR is
// removed so that a file with CRLF line ends gives the same text as one with LF.
bool ReadFirstLine(const std::filesystem::path& file, std::string& line) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Reads at most limit bytes; anything beyond that is left out without an error. The buffer is
// first sized to limit and then cut to gcount(), so a shorter file yields exactly its own length
// and an empty file yields an empty text, not nullopt.
std::optional<std::string> ReadWhole(const std::filesystem::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(limit);
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The job file as the reader takes it; refused with the field named.
std::optional<gang::JobFile> ReadJob(const std::filesystem::path& file, Console& console) {
  gang::JobFileRead read = gang::ReadJobFile(file);
  if (!read.job) {
    console.Box(BoxLevel::kError, read.error.text);
    return std::nullopt;
  }
  return std::move(*read.job);
}

// The fields each job record starts with, so save, show, sign, verify and a loaded job can be
// matched by the same keys. The caller passes the id it has already computed.
std::vector<Field> JobFields(const gang::JobFile& job, const std::string& id) {
  return {Field::Text("name", job.name), Field::Text("job_id", id),
          Field::Text("short_id", gang::ShortJobId(id)), Field::Text("chip", job.chip)};
}

std::string OptionsText(const gang::FormOptions& f) {
  static const char* const kVolts[] = {"3.3", "5.0", "1.8"};
  static const char* const kClocks[] = {"100", "200", "400", "600", "800", "1000"};
  // An index outside the table, such as -1, prints "?" instead of reading past the array; the form
  // may come from a job file.
  const auto pick = [](const char* const* names, int count, int index) {
    return index >= 0 && index < count ? names[index] : "?";
  };
  std::string text = "supply " + std::string(pick(kVolts, 3, f.RadioGpVolt)) + " V, I2C " +
                     pick(kClocks, 6, f.RadioGroupSpd) + " kHz, device address " + f.EditDevAddr +
                     ", power-on " + std::to_string(f.SpinEditVddTim) + " ms, power-down " +
                     std::to_string(f.SpinEditPwDnTim) + " ms, chip-in " +
                     std::to_string(f.SpinEditIn) + " ms, take-off " +
                     std::to_string(f.SpinEditOut) + " ms";
  // Only departures are listed. CheckBoxPow and ChkBoxOscOut are told when they are off, the other
  // boxes when they are on, so take care with the negation when adding one.
  if (!f.CheckBoxPow) text += ", keep power";
  if (f.ChkBoxIgChip) text += ", ignore chip match";
  if (f.ChkBoxNotBlkErr) text += ", not blank is an error";
  if (f.CheckBoxAut) text += ", auto-detect";
  if (!f.ChkBoxOscOut) text += ", no clock out";
  if (f.CheckBoxHVP) text += ", HVP";
  if (f.ChkBoxNumb) text += ", quantity " + std::to_string(f.SpinEditNumb);
  return text;
}

std::string SerialText(const gang::SerialNumberOptions& sn) {
  if (!sn.CheckBoxSN) return "off";
  std::string text = "from " + sn.SNEdit + " by " + sn.GainEdit + " at " + sn.AddrEdit;
  if (sn.ChkBoxStrSN) text += ", ASCII";
  if (sn.ChkBoxSNDP) text += ", decimal";
  if (sn.SnSplit) text += ", split between the units";
  return text;
}

// Runs the checks of a download, then loads chip and image without a port to prove that they fit,
// and only then fills the job. The job file is written as the last step that can fail, so a
// refusal before it leaves an existing file at that path as it was.
int SaveJob(const CliOptions& options, Console& console) {
  // What download would refuse, refused before anything is written.
  CliOptions asDownload = options;
  asDownload.command = Command::kDownload;
  if (const int code = CheckBeforePorts(asDownload, console); code != kExitSuccess) return code;

  const std::optional<std::size_t> series = CatalogueSeriesOf(options.chip);
  if (!series) return kExitUsage;  // the command line has told this already
  const std::filesystem::path folder = StartFolderOf(options.workdir);
  // Boxes raised during the trial load are held here and reach the console only when the load is
  // judged a failure below.
  CollectBoxes reporter;
  gang::TChipParams chip;
  gang::RangeFields range;
  const auto image = std::make_unique<gang::AppImage>();
  gang::Bootloader boot;
  // The order matters: the chip is confirmed first, ChipNameChanged then works from it and is the
  // only call given boot, and LoadAppImage needs the chip and range they leave behind.
  gang::ConfirmChip(chip, *series, options.chip);
  const gang::ChipChangeView change =
      gang::ChipNameChanged(chip, range, *image, boot, folder, reporter);
  // A copy, because the options are const. The chip's defaults are settled into it now, so the job
  // stores final values and LoadJob can mark them all as given.
  gang::FormOptions form = options.form;
  ApplyChipDefaults(form, options, change);
  const gang::ImageLoad load =
      gang::LoadAppImage(*image, chip, range, reporter, options.image, RecordTextRuleOf(options));
  const auto row = gang::BootloaderRowFor(chip.ChipSeries, chip.ChipCode);
  // Passing this test is what allows *row to be dereferenced further down; the image and the
  // bootloader must both be loaded as well.
  if (load != gang::ImageLoad::kLoaded || image->ImageLoaded == 0 || boot.BootLoaded == 0 || !row) {
    for (const std::string& box : reporter.boxes) console.Box(BoxLevel::kError, box);
    return kExitPrecondition;
  }

  gang::JobFile job;
  // Without a given name the job is called after its file, less folder and extension:
  // "jobs/line3.job" becomes "line3".
  job.name = options.jobName.empty() ? options.jobPath.stem().string() : options.jobName;
  job.description = options.jobDescription;
  // getenv returns null when USER is not set, and a std::string must not be built from null. The
  // operator's name comes first, then USER, then an empty text, for which ShowJob leaves out the
  // "by" part.
  const char* user = std::getenv("USER");
  job.createdBy = !options.identity.operatorName.empty() ? options.identity.operatorName
                  : user != nullptr                      ? user
                                                         : "";
  job.createdAt = gang::IsoLocalTimeNow();
  job.chip = options.chip;
  job.form = form;
  for (const std::string& item : options.fixedData) {
    // Split at the first colon only, so data may contain colons: "10:ab:cd" gives address "10" and
    // data "ab:cd". Without a colon the whole item is the address and the data is empty. LoadJob
    // joins the two with a colon again.
    const std::size_t colon = item.find(':');
    job.fixedData.push_back({item.substr(0, colon),
                             colon == std::string::npos ? std::string() : item.substr(colon + 1)});
  }
  job.imageName = options.image.filename().string();
  // The buffer as the load left it, before any fixed data: the job writes those itself.
  std::size_t end = image->AppBuffer.size();
  while (end > 0 && image->AppBuffer[end - 1] == 0x00) --end;
  // Trailing zero bytes are not stored. A buffer of 12 34 00 56 00 00 ends at 4: the zero between
  // data bytes stays, the last two go. The image_bytes shown for a job is this shortened length.
  job.image.assign(image->AppBuffer.begin(),
                   image->AppBuffer.begin() + static_cast<std::ptrdiff_t>(end));
  const gang::BootloaderFile& bootFile = gang::BootloaderFileFor(*row);
  job.bootloaderName = std::string(bootFile.fileName);
  // The bootloader goes into the job as the bytes of its file, read from the same folder the trial
  // load used, not as boot holds them after loading.
  const std::optional<std::string> bootBytes =
      ReadWhole(folder / std::string(bootFile.fileName), gang::kBootUsedSize);
  if (!bootBytes) {
    console.Box(BoxLevel::kError,
                (folder / std::string(bootFile.fileName)).string() + ": cannot be read");
    return kExitPrecondition;
  }
  job.bootloader.assign(bootBytes->begin(), bootBytes->end());
  job.allows = options.allows;
  job.locked = options.jobLocked;
  job.askId = options.askId;
  // The password file is read only for a locked job, and the job receives the result of
  // HashPassword, not the password itself.
  if (job.locked) {
    std::string password;
    if (!ReadFirstLine(options.passwordFile, password)) {
      console.Box(BoxLevel::kError,
                  "--password-file " + options.passwordFile.string() + ": cannot be read");
      return kExitPrecondition;
    }
    if (password.empty()) {
      console.Box(BoxLevel::kError,
                  "--password-file " + options.passwordFile.string() + ": the first line is empty");
      return kExitUsage;
    }
    job.password = gang::HashPassword(password);
  }
  // Never write a job that no station could read back.
  std::string text;
  try {
    text = gang::JobFileText(job);
  } catch (const std::exception&) {
    console.Box(BoxLevel::kError, "the job's name or description is not UTF-8 text");
    return kExitUsage;
  }
  // The check works on the text in memory, before the disk is touched. That text serves no other
  // purpose: WriteJobFile is handed the job itself.
  if (const gang::JobFileRead back = gang::ParseJobFile(text); !back.job) {
    console.Box(BoxLevel::kError, "the job would not read back: " + back.error.text);
    return kExitUsage;
  }
  std::string error;
  if (!gang::WriteJobFile(options.jobPath, job, error)) {
    console.Box(BoxLevel::kError, error);
    return kExitFileError;
  }
  const std::string id = gang::JobId(job);
  std::vector<Field> fields = JobFields(job, id);
  fields.push_back(Field::Text("file", options.jobPath.string()));
  console.Record("job", fields,
                 "Saved job \"" + job.name + "\" to " + options.jobPath.string() + ": job_id " +
                     id + " (short id " + gang::ShortJobId(id) + ")");
  return kExitSuccess;
}

// Describes the job whatever the verdict is: a job refused by the trust check is still shown, with
// exit status success. Scripts that need the verdict as a status use VerifyJob.
int ShowJob(const CliOptions& options, Console& console) {
  const std::optional<gang::JobFile> job = ReadJob(options.jobPath, console);
  if (!job) return kExitPrecondition;
  const std::string id = gang::JobId(*job);
  const auto keys = StationKeys(options, console);
  if (!keys) return kExitUsage;
  const gang::JobTrustVerdict verdict = gang::CheckJobTrust(*job, *keys);
  std::vector<Field> fields = JobFields(*job, id);
  std::string fixed;
  for (const gang::JobFixedData& item : job->fixedData) {
    fixed += (fixed.empty() ? "" : "; ") + item.address + " \"" + item.data + "\"";
  }
  // These fields and the text built below are filled separately, so a new job property has to be
  // added to both.
  fields.insert(
      fields.end(),
      {Field::Text("description", job->description), Field::Text("created_by", job->createdBy),
       Field::Text("created_at", job->createdAt), Field::Text("image", job->imageName),
       Field::Number("image_bytes", static_cast<long long>(job->image.size())),
       Field::Text("bootloader", job->bootloaderName),
       Field::Number("bootloader_bytes", static_cast<long long>(job->bootloader.size())),
       Field::Text("options", OptionsText(job->form)),
       Field::Text("serial_numbers", SerialText(job->form.sn)), Field::Text("fixed_data", fixed),
       Field::Text("allow", AllowsText(job->allows)), Field::Flag("locked", job->locked),
       Field::Flag("ask_id", job->askId), Field::Flag("signed", job->signature.has_value()),
       Field::Flag("accepted", verdict.Accepted()), Field::Text("trust", verdict.text)});
  std::string text = "Job \"" + job->name + "\"\n";
  text += "  job_id:         " + id + " (short id " + gang::ShortJobId(id) + ")\n";
  if (!job->description.empty()) text += "  description:    " + job->description + "\n";
  text += "  created:        " + job->createdAt +
          (job->createdBy.empty() ? std::string() : " by " + job->createdBy) + "\n";
  text += "  chip:           " + job->chip + "\n";
  text +=
      "  image:          " + job->imageName + ", " + std::to_string(job->image.size()) + " bytes\n";
  text += "  bootloader:     " + job->bootloaderName + ", " +
          std::to_string(job->bootloader.size()) + " bytes\n";
  text += "  options:        " + OptionsText(job->form) + "\n";
  text += "  serial numbers: " + SerialText(job->form.sn) + "\n";
  text += "  fixed data:     " + (fixed.empty() ? std::string("none") : fixed) + "\n";
  text += "  allows:         " + AllowsText(job->allows) + "\n";
  text += std::string("  locked:         ") + (job->locked ? "yes (operator mode)" : "no") + "\n";
  text += std::string("  asks its id:    ") + (job->askId ? "yes" : "no") + "\n";
  text += "  signature:      " + verdict.text;
  console.Record("job", fields, text);
  return kExitSuccess;
}

// Signs the job in memory and then writes it back to the same path. A key that cannot be read or
// used returns before the write, so the job file keeps its former content.
int SignJobFile(const CliOptions& options, Console& console) {
  std::optional<gang::JobFile> job = ReadJob(options.jobPath, console);
  if (!job) return kExitPrecondition;
  const std::optional<std::string> pem = ReadWhole(options.key, 64 * 1024);
  if (!pem) {
    console.Box(BoxLevel::kError, "--key " + options.key.string() + ": cannot be read");
    return kExitPrecondition;
  }
  std::string error;
  if (!gang::SignJob(*job, *pem, error)) {
    console.Box(BoxLevel::kError, "--key " + options.key.string() + ": " + error);
    return kExitUsage;
  }
  if (!gang::WriteJobFile(options.jobPath, *job, error)) {
    console.Box(BoxLevel::kError, error);
    return kExitFileError;
  }
  const std::string id = gang::JobId(*job);
  // The signature may be dereferenced here only because SignJob has succeeded.
  const std::string key = gang::KeyFingerprint(job->signature->publicKey);
  std::vector<Field> fields = JobFields(*job, id);
  fields.push_back(Field::Text("key", key));
  console.Record("job", fields,
                 "Signed job \"" + job->name + "\" (job_id " + id + ") with key " + key);
  return kExitSuccess;
}

// Gives the same verdict as ShowJob and LoadJob, but turns it into the exit status. It does not
// look at permissions or the short id, so an accepted job can still be refused by LoadJob.
int VerifyJob(const CliOptions& options, Console& console) {
  const std::optional<gang::JobFile> job = ReadJob(options.jobPath, console);
  if (!job) return kExitPrecondition;
  const std::string id = gang::JobId(*job);
  const auto keys = StationKeys(options, console);
  if (!keys) return kExitUsage;
  const gang::JobTrustVerdict verdict = gang::CheckJobTrust(*job, *keys);
  std::vector<Field> fields = JobFields(*job, id);
  fields.push_back(Field::Flag("accepted", verdict.Accepted()));
  fields.push_back(Field::Text("trust", verdict.text));
  console.Record("job", fields, options.jobPath.string() + ": " + verdict.text);
  return verdict.Accepted() ? kExitSuccess : kExitPrecondition;
}

}  // namespace

std::optional<std::vector<gang::TrustedKey>> StationKeys(const CliOptions& options,
                                                         Console& console) {
  // Folders given with --trust replace the default ones; they are not added to them. Either
  // environment variable may be null here.
  const std::vector<std::filesystem::path> folders =
      options.trust.empty()
          ? gang::DefaultTrustFolders(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))
          : options.trust;
  // Only folders named by the user are checked; a default folder that does not exist is no reason
  // to refuse. The error_code overload keeps a file system error from throwing, and such a folder
  // is then reported as not being one.
  for (const std::filesystem::path& folder : options.trust) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      console.Box(BoxLevel::kError, "--trust " + folder.string() + ": not a folder");
      return std::nullopt;
    }
  }
  std::vector<std::string> problems;
  std::vector<gang::TrustedKey> keys = gang::LoadTrustedKeys(folders, problems);
  // A problem with one key is told but does not end the run: the keys that could be loaded are
  // returned, possibly none.
  for (const std::string& problem : problems) console.Box(BoxLevel::kError, problem);
  return keys;
}

// Makes all its checks before it changes options, so a refused job leaves them untouched. The file
// is read once and the same JobFile is judged and then handed on, so a change on disk after the
// check has no effect on the run.
int LoadJob(CliOptions& options, Console& console) {
  std::optional<gang::JobFile> job = ReadJob(options.jobFile, console);
  if (!job) return kExitPrecondition;
  const auto keys = StationKeys(options, console);
  if (!keys) return kExitUsage;
  const gang::JobTrustVerdict verdict = gang::CheckJobTrust(*job, *keys);
  if (!verdict.Accepted()) {
    console.Box(BoxLevel::kError, options.jobFile.string() + ": " + verdict.text);
    return kExitPrecondition;
  }
  // Reached only for an accepted job, so this is a notice and the run goes on.
  if (verdict.trust == gang::JobTrust::kNoTrustedKeys) {
    console.Box(BoxLevel::kInformation, verdict.text);
  }
  // Any command other than kProgram is judged by the download permission, so a further command
  // that takes a job needs its own case here.
  const bool allowed =
      options.command == Command::kProgram ? job->allows.program : job->allows.download;
  if (!allowed) {
    console.Box(BoxLevel::kError, "the job \"" + job->name + "\" does not allow " +
                                      CommandName(options.command) + " (it allows " +
                                      AllowsText(job->allows) + ")");
    return kExitUsage;
  }
  const std::string id = gang::JobId(*job);
  const std::string shortId = gang::ShortJobId(id);
  // Only the typed id is lowered, so "A1B2" matches a short id "a1b2". An id that was given is
  // compared even if the job does not ask for one, which catches a wrong job file early.
  if (options.confirmGiven && Lower(options.confirm) != shortId) {
    console.Box(BoxLevel::kError, "--confirm " + options.confirm +
                                      " is not the short id of job \"" + job->name +
                                      "\": nothing was started");
    return kExitUsage;
  }
  if (job->askId && !options.confirmGiven) {
    console.Box(BoxLevel::kError, "the job \"" + job->name +
                                      "\" asks for its short id before the first Download: give "
                                      "--confirm ID, the id on the work order");
    return kExitUsage;
  }

  // Exactly what an operator would type: every option given, none left to the chip.
  options.chip = job->chip;
  options.form = job->form;
  options.deviceAddressGiven = options.voltageGiven = options.clockGiven = true;
  // Entries from the command line are dropped, not merged, so the run writes the fixed data of the
  // job and nothing else.
  options.fixedData.clear();
  for (const gang::JobFixedData& item : job->fixedData) {
    options.fixedData.push_back(item.address + ":" + item.data);
  }
  // This is only a file name without a folder; the image bytes travel inside options.job.
  options.image = job->imageName;
  // Copies the name and bytes out of the job, so it has to come before the job is moved from
  // below.
  options.jobBootloader = std::make_shared<const gang::BootloaderBytes>(
      gang::BootloaderBytes{job->bootloaderName, job->bootloader});
  options.jobId = id;
  console.SetJobId(id);
  // After this move *job is empty of meaning; the record that follows therefore reads options.job,
  // and id and shortId were computed beforehand.
  options.job = std::make_shared<const gang::JobFile>(std::move(*job));
  console.Record("job", JobFields(*options.job, id),
                 "Job \"" + options.job->name + "\" (short id " + shortId + ")");
  return kExitSuccess;
}

// Any action other than save, show and sign ends up in VerifyJob, so a new action needs its own
// line above the last return.
int RunJobCommand(const CliOptions& options, Console& console) {
  if (options.jobAction == "save") return SaveJob(options, console);
  if (options.jobAction == "show") return ShowJob(options, console);
  if (options.jobAction == "sign") return SignJobFile(options, console);
  return VerifyJob(options, console);
}

}  // namespace velmir::cli
