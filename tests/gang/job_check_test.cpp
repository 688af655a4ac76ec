// The check a job meets before any unit is touched: each bad job gives its typed problem with
// the words of the window's box, and the same job clicked through a core shows exactly those
// boxes, in that order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "gang/job_check.h"
#include "gang_rig.h"
#include "tests/image/temp_dir.h"

namespace velmir::gang::testing {
namespace {

namespace fs = std::filesystem;
using image::testing_files::TempDir;
using image::testing_files::WriteFile;

constexpr const char* kBootName = "MT5725_BootloaderV4.bin";
constexpr const char* kRecordName = "Production_2020-03-31.csv";  // the rig's day

// The values run from 1 to 251 and start again, so no byte is zero and the image cannot be refused
// as holding no data.
std::vector<std::uint8_t> Counting(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 251);
  return bytes;
}

// One way to spoil the fixture's good job. spoil may change the request, the files in its folder,
// or both; namesBootFile tells whether a problem must also give the bootloader's path as the file
// looked for.
struct BadJob {
  const char* name;
  std::function<void(JobRequest&, const fs::path& folder)> spoil;
  JobProblemKind kind;  // of the problem that stops the job
  const char* says;     // part of its text
  bool namesBootFile = false;
};

// Holds a job that passes as it stands, with its bootloader and image in a temporary folder, and
// can replay that job through a real core. GoogleTest builds a new fixture for each test, so what
// one case spoils does not reach the next.
class ValidateJobTest : public ::testing::TestWithParam<BadJob> {
 protected:
  ValidateJobTest() {
    WriteFile(dir / kBootName, std::vector<std::uint8_t>(3000, 0x25));
    // 15000 bytes stay below the 16000 that an MT5725xx takes, so the image passes until a case
    // replaces it.
    WriteFile(dir / "app.bin", Counting(15000));
    job.chip = "MT5725xx";
    job.image = dir / "app.bin";
    job.workFolder = dir.path();
  }

  // The same job as an operator gives it to a core: the chip, the image, the fixed data, the
  // click; the boxes the core shows.
  std::vector<JobProblem> BoxesOfACore() {
    Rig rig;
    rig.Start({}, job.workFolder.string());
    // Drops whatever start-up itself may have shown, so that the list holds just the boxes caused
    // by the job's own steps.
    rig.shell.boxes.clear();
    // Monitoring works without a chip, so the replay chooses none for it.
    if (job.operation != JobOperation::kMonitoring) rig.core().ChooseChip(0, job.chip);
    // A recorded box carries no JobProblemKind, so the kind filled in here has no meaning: compare
    // these entries by text and box alone.
    auto boxes = [&rig] {
      std::vector<JobProblem> shown;
      for (const RecordedBox& box : rig.shell.boxes) {
        shown.push_back({JobProblemKind::kNoChip, box.kind, box.text});
      }
      return shown;
    };
    // Reading a chip and monitoring take neither an image nor fixed data, so the replay goes
    // straight to the click.
    if (job.operation != JobOperation::kReadChip && job.operation != JobOperation::kMonitoring) {
      rig.core().LoadAppImage(job.image, job.imageRule);
      // The replay must stop where the check stops. Going on without an image could add the boxes
      // of later steps, and the two lists would no longer match one for one.
      if (rig.core().Image().ImageLoaded == 0) return boxes();
      for (const FixedData& item : job.fixedData) {
        // A refused item is noticed by the box it adds. With 0xFFF0 followed by 0xG0, the first
        // item leaves the count alone, the second raises it, and the replay ends there.
        const std::size_t before = rig.shell.boxes.size();
        rig.core().WriteFixedData(item.address, item.data);
        if (rig.shell.boxes.size() > before) return boxes();
      }
    }
    switch (job.operation) {
      case JobOperation::kDownload:
        rig.core().Download(job.form);
        break;
      case JobOperation::kProgram:
        rig.core().Program(job.form);
        break;
      case JobOperation::kReadChip:
        rig.core().ReadChip(job.form);
        break;
      case JobOperation::kMonitoring:
        rig.core().StartMonitoring();
        break;
    }
    return boxes();
  }

  TempDir dir;
  JobRequest job;
  // Taken from the shell the rig uses, so ValidateJob and the core work on the same day and
  // therefore meet the same record file, the one in kRecordName.
  const std::string isoTime = FakeShell().isoTime;
};

// The four operations run one after another on the same folder. The two entries counted at the end
// are the bootloader and app.bin that the fixture wrote.
TEST_F(ValidateJobTest, AGoodJobHasNoProblem) {
  for (const JobOperation operation : {JobOperation::kDownload, JobOperation::kProgram,
                                       JobOperation::kReadChip, JobOperation::kMonitoring}) {
    job.operation = operation;
    job.fixedData = {{"0xFFF0", "Fixed"}};
    EXPECT_EQ(ValidateJob(job, isoTime), std::vector<JobProblem>{}) << static_cast<int>(operation);
  }
  // Nothing was left behind by the folder's trial.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_P(ValidateJobTest, GivesTheTypedProblemWithTheWindowsWords) {
  const BadJob& bad = GetParam();
  bad.spoil(job, dir.path());
  const std::vector<JobProblem> problems = ValidateJob(job, isoTime);
  ASSERT_FALSE(problems.empty());
  // The last problem is the one that stopped the job; those before it stand for boxes shown on the
  // way, which is why the whole list is compared with the core's further down.
  const JobProblem& last = problems.back();
  EXPECT_EQ(JobProblemName(last.kind), JobProblemName(bad.kind)) << last.text;
  EXPECT_NE(last.text.find(bad.says), std::string::npos) << last.text;
  // Searches the whole list, because the problem that names the path need not be the one that
  // stopped the job.
  const bool namesBootFile = std::any_of(problems.begin(), problems.end(), [&](const auto& p) {
    return p.lookedFor == job.workFolder / kBootName;
  });
  EXPECT_EQ(namesBootFile, bad.namesBootFile);

  // The window says the same, box for box.
  const std::vector<JobProblem> shown = BoxesOfACore();
  // Has to be an ASSERT: the loop below indexes problems by the size of shown.
  ASSERT_EQ(shown.size(), problems.size()) << last.text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].text, problems[i].text) << i;
    EXPECT_EQ(shown[i].box, problems[i].box) << i << " " << shown[i].text;
  }
}

// spoil runs in the test body, after the fixture has written its good files, so a case can remove
// or overwrite them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateJobTest,
    ::testing::Values(
        BadJob{"NoImageFile",
               [](JobRequest& job, const fs::path& folder) { job.image = folder / "missing.hex"; },
               JobProblemKind::kNoImage, "missing.hex"},
        BadJob{"ImageOfZeros",
               [](JobRequest& job, const fs::path& folder) {
                 // 4096 bytes would fit the chip, so it is the content that gets refused, not the
                 // size.
                 WriteFile(folder / "zeros.bin", std::vector<std::uint8_t>(4096, 0));
                 job.image = folder / "zeros.bin";
               },
               JobProblemKind::kNoImage, "holds no data"},
        BadJob{"ImageTooLarge",
               [](JobRequest& job, const fs::path& folder) {
                 // The bytes are nonzero, which leaves the size as the sole objection.
                 WriteFile(folder / "big.bin", Counting(200000));
                 job.image = folder / "big.bin";
               },
               JobProblemKind::kImageTooLarge, "File size is out of Chip"},
        BadJob{"MissingBootloader",
               [](JobRequest&, const fs::path& folder) { fs::remove(folder / kBootName); },
               JobProblemKind::kNoBootloader, "Please Load BootLoader Firmware first!", true},
        BadJob{"MissingBootloaderForProgram",
               [](JobRequest& job, const fs::path& folder) {
                 fs::remove(folder / kBootName);
                 job.operation = JobOperation::kProgram;
               },
               JobProblemKind::kNoBootloader, "Please Load BootLoader Firmware first!", true},
        BadJob{"MissingBootloaderForRead",
               [](JobRequest& job, const fs::path& folder) {
                 // Reading needs the bootloader too, even though it takes no image.
                 fs::remove(folder / kBootName);
                 job.operation = JobOperation::kReadChip;
               },
               JobProblemKind::kNoBootloader, "Please Load BootLoader Firmware first!", true},
        BadJob{"BootloaderOfZeros",
               [](JobRequest&, const fs::path& folder) {
                 // The file exists here, with its usual 3000 bytes, so the words are those of a
                 // missing bootloader but no path is given as looked for.
                 WriteFile(folder / kBootName, std::vector<std::uint8_t>(3000, 0));
               },
               JobProblemKind::kNoBootloader, "Please Load BootLoader Firmware first!"},
        BadJob{"EmptyFixedData",
               [](JobRequest& job, const fs::path&) {
                 job.fixedData = {{"0xFFF0", ""}};
               },
               JobProblemKind::kBadFixedData, "请输入有效的序列号数据!"},
        BadJob{"FixedDataAddressNoNumber",
               [](JobRequest& job, const fs::path&) {
                 // The first item is good, so the check has to go through the list and quote the
                 // address of the second.
                 job.fixedData = {{"0xFFF0", "ok"}, {"0xG0", "ABC"}};
               },
               JobProblemKind::kBadFixedData, "'0xG0' is not a valid integer value"},
        BadJob{"DeviceAddressNoNumber",
               [](JobRequest& job, const fs::path&) {
                 job.operation = JobOperation::kProgram;
                 job.form.EditDevAddr = "0xZZ";
               },
               JobProblemKind::kBadNumber, "'0xZZ' is not a valid integer value"},
        BadJob{"SerialNumberNoNumber",
               [](JobRequest& job, const fs::path&) {
                 // The serial number is switched on together with the bad text, so that the field
                 // takes part in the job.
                 job.form.sn.CheckBoxSN = true;
                 job.form.sn.SNEdit = "12z";
               },
               JobProblemKind::kBadNumber, "'12z'"},
        BadJob{"FolderWithALinkAsTheRecord",
               [](JobRequest&, const fs::path& folder) {
                 // The link leads to an ordinary file that exists, and it is still refused: the
                 // record's name itself must not be a link.
                 WriteFile(folder / "elsewhere", std::string("keep"));
                 fs::create_symlink(folder / "elsewhere", folder / kRecordName);
               },
               JobProblemKind::kUnfitFolder, "The work folder cannot take the production record"},
        BadJob{"MonitoringInAMissingFolder",
               [](JobRequest& job, const fs::path& folder) {
                 // The folder is never created, so the text has to carry the system's own reason
                 // for the failure.
                 job.operation = JobOperation::kMonitoring;
                 job.workFolder = folder / "gone";
               },
               JobProblemKind::kUnfitFolder, "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a chip nothing else can be judged; the window has no such job (its chip dialog
// offers only the catalogue), so only the type and the words are checked.
TEST_F(ValidateJobTest, AChipTheCatalogueDoesNotHaveIsNoChip) {
  // An empty name and an unknown one end alike, with a single problem: the check stops there and
  // does not go on to the image or the folder.
  for (const char* name : {"", "MT9999xx"}) {
    job.chip = name;
    const std::vector<JobProblem> problems = ValidateJob(job, isoTime);
    ASSERT_EQ(problems.size(), 1U) << name;
    EXPECT_EQ(problems[0].kind, JobProblemKind::kNoChip);
    EXPECT_EQ(problems[0].text, "Please Select Chip Type!");
  }
}

// The form follows the chip as the window's fields do before the number fields are read.
TEST_F(ValidateJobTest, TheFormFollowsTheChosenChipBeforeItIsRead) {
  // This text would be refused as a number if it were read as it stands. The job passes because
  // followChip replaces it with the chip's own address text first.
  job.form.EditDevAddr = "no number yet";
  job.followChip = [](FormOptions& form, const ChipChangeView& change) {
    form.EditDevAddr = change.devAddrText;
  };
  EXPECT_EQ(ValidateJob(job, isoTime), std::vector<JobProblem>{});
}

}  // namespace
}  // namespace velmir::gang::testing
