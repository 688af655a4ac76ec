// velmir-cli's job files against velmir-sim: a job saved from options and run with --job sends
// every unit exactly the bytes the same options typed send (read back from what the simulated
// units read, by the tests' own decoder), with the work folder's image and bootloader gone; and
// the station's checks: trusted keys, the short id, the operations a job allows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <span>
#include <string>
#include <vector>

#include "tests/support/wire_decoder.h"
#include "tests/support/wire_expect.h"

namespace velmir::cli {
namespace {

namespace wire = velmir::test::wire;

// Milliseconds, so two minutes. The limit applies to one wait, not to a whole test: a loop or a
// run with several waits can take a multiple of it.
constexpr int kWaitMs = 120000;

// Built on the first call and kept until the process exits. The arguments are static too because
// QCoreApplication keeps references to argc and argv, which must stay valid as long as the object
// lives.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "cli_job_e2e_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// What one finished velmir-cli run left behind. The two streams stay apart because the tests check
// which one a message came out on; code stays -1 unless the process ended by itself.
struct CliRun {
  int code = -1;
  QString out;
  QString err;
};

// Gives each test its own folders, sample images and environment. The variables are set in the
// test's own process and QProcess children inherit them, so the simulator and the CLI see the same
// values without being told.
class CliJobE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(runtime_.isValid() && work_.isValid());
    // Saved before the overwrite below, so that TearDown can put the values back for the tests
    // that follow in this process.
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    savedConfig_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    // No trusted keys unless a test gives some: the machine's own folders stay out of it.
    qputenv("XDG_CONFIG_HOME", work_.filePath(QStringLiteral("config")).toLocal8Bit());
    // Writes the sample images into the work folder. Cli() runs there as well, which is why the
    // tests can name images such as sample_app_16k.hex without a path.
    QProcess samples;
    samples.start(QStringLiteral(VELMIR_SIM_PATH),
                  {QStringLiteral("--write-samples"), work_.path()});
    ASSERT_TRUE(samples.waitForFinished(kWaitMs));
    ASSERT_EQ(samples.exitCode(), 0);
  }

  void TearDown() override {
    // The simulator goes first, while its environment and folders still exist; the temporary
    // folders are removed later, when the fixture is destroyed.
    StopSim();
    qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    qputenv("XDG_CONFIG_HOME", savedConfig_);
  }

  // velmir-sim with two units, recording what they read into work/<capture>.
  void StartSim(const QString& capture) {
    // Both streams are merged so that the ready line is found on either one, and so that a failed
    // start prints everything the simulator said.
    sim_.setProcessChannelMode(QProcess::MergedChannels);
    sim_.start(QStringLiteral(VELMIR_SIM_PATH),
               {QStringLiteral("--units"), QStringLiteral("2"), QStringLiteral("--cycle-ms"),
                QStringLiteral("600000"), QStringLiteral("--capture"), work_.filePath(capture)});
    ASSERT_TRUE(sim_.waitForStarted(kWaitMs));
    QByteArray said;
    // A read may deliver half a line, so the text is gathered and searched as a whole: "rea"
    // followed by "dy\n" still matches. Returning only after this line keeps a CLI run from
    // starting before the simulator reports ready. A failed ASSERT leaves just this function,
    // hence the ASSERT_NO_FATAL_FAILURE around the calls.
    while (!said.contains("ready\n")) {
      ASSERT_TRUE(sim_.waitForReadyRead(kWaitMs)) << said.toStdString();
      said += sim_.readAll();
    }
  }
  // Can be called at any time: it returns at once when nothing runs, so TearDown may repeat a stop
  // the test already made. It asks the process to end first and kills it only after the wait runs
  // out. Afterwards sim_ can be started again with another capture.
  void StopSim() {
    if (sim_.state() == QProcess::NotRunning) return;
    sim_.terminate();
    if (!sim_.waitForFinished(kWaitMs)) sim_.kill();
    sim_.waitForFinished(kWaitMs);
  }

  // Runs velmir-cli to its end and blocks meanwhile. A run that hangs is killed and recorded as a
  // test failure, yet its output is still returned for the caller's message.
  CliRun Cli(const QStringList& args) {
    QProcess cli;
    cli.setWorkingDirectory(work_.path());
    cli.start(QStringLiteral(VELMIR_CLI_PATH), args);
    EXPECT_TRUE(cli.waitForStarted(kWaitMs));
    if (!cli.waitForFinished(kWaitMs)) {
      cli.kill();
      cli.waitForFinished();
      ADD_FAILURE() << "velmir-cli did not end: " << args.join(' ').toStdString();
    }
    CliRun run;
    // After a crash or a kill exitCode() means nothing, so -1 is stored, which matches none of the
    // codes the tests expect (0, 2 and 3).
    run.code = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    run.out = QString::fromUtf8(cli.readAllStandardOutput());
    run.err = QString::fromUtf8(cli.readAllStandardError());
    return run;
  }

  std::string Said(const CliRun& run) { return (run.out + run.err).toStdString(); }

  // Reads the short id from the first line of the JSON output. If the command fails or prints
  // nothing, parsing gives an empty object and the result is an empty string, which the caller
  // catches by checking the length.
  QString ShortId(const QString& job) {
    const CliRun show =
        Cli({QStringLiteral("job"), QStringLiteral("show"), job, QStringLiteral("--json")});
    const QJsonObject event =
        QJsonDocument::fromJson(show.out.split(QLatin1Char('\n')).first().toUtf8()).object();
    return event.value(QStringLiteral("short_id")).toString();
  }

  QTemporaryDir runtime_;
  QTemporaryDir work_;
  QByteArray savedRuntime_, savedConfig_;
  // Declared after the folders and therefore destroyed before them, so a simulator still running
  // then is ended before its folders are deleted.
  QProcess sim_;
};

// The fields of two requests that differ from run to run whatever the job: the scrambling key,
// the random filler of the settings block and the packets' fillers, and the check words and
// pairs over them (the pairs are checked against the bytes instead).
bool RandomField(const std::string& name) {
  // rfind with position 0 is a prefix test: "Pair1Crc" matches "Pair", while a name that has
  // "Pair" further in does not.
  return name == "Param" || name == "CheckWord" || name.rfind("Set.Random", 0) == 0 ||
         name.rfind("Filler", 0) == 0 || name.rfind("Pair", 0) == 0;
}

// Recomputes both pairs from the decoded bytes, since RandomField leaves them out of the
// comparison. Both ranges start at offset 8 and each sum covers two bytes more than its CRC. The
// longest, 510 bytes, ends at offset 517, so plain must hold at least 518 bytes; other kinds of
// request return before the subspans are taken.
void ExpectPairsHold(const wire::Request& r) {
  if (r.kind != wire::Kind::kDownloadStart) return;
  const std::span<const std::uint8_t> plain(r.plain);
  EXPECT_EQ(r.Number("Pair1Crc"), wire::CheckWord(plain.subspan(8, 252)));
  EXPECT_EQ(r.Number("Pair1Sum"), wire::Sum16(plain.subspan(8, 254)));
  EXPECT_EQ(r.Number("Pair2Crc"), wire::CheckWord(plain.subspan(8, 508)));
  EXPECT_EQ(r.Number("Pair2Sum"), wire::Sum16(plain.subspan(8, 510)));
}

// What unit `unit` read in both captures is the same request for request, field for field.
void ExpectSameWire(const std::filesystem::path& typed, const std::filesystem::path& fromJob,
                    int unit) {
  const auto a = wire::WithoutIdentify(wire::DecodeCapture(typed, unit));
  const auto b = wire::WithoutIdentify(wire::DecodeCapture(fromJob, unit));
  // Two empty captures would otherwise compare equal and the test would pass without a byte having
  // been sent.
  ASSERT_FALSE(a.empty()) << "unit " << unit << " read nothing";
  // Has to be fatal: the loop indexes b with positions taken from a.
  ASSERT_EQ(a.size(), b.size()) << "unit " << unit;
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("unit " + std::to_string(unit) + ", request " + std::to_string(i) + " (" +
                 wire::KindName(a[i].kind) + ")");
    EXPECT_EQ(a[i].kind, b[i].kind);
    EXPECT_TRUE(a[i].checkWordOk && b[i].checkWordOk);
    ExpectPairsHold(b[i]);
    for (const auto& [name, value] : a[i].numbers) {
      if (RandomField(name)) continue;
      // Checked first because at() throws on a missing name; this way the failure names the field.
      ASSERT_TRUE(b[i].numbers.count(name)) << name;
      EXPECT_EQ(b[i].numbers.at(name), value) << name;
    }
    for (const auto& [name, value] : a[i].bytes) {
      if (RandomField(name)) continue;
      ASSERT_TRUE(b[i].bytes.count(name)) << name;
      EXPECT_TRUE(b[i].bytes.at(name) == value) << name;
    }
    // The loops walk the names in a, so a field present only in b would slip through. With {A, B}
    // against {A, B, C} both lookups pass and the sizes, 2 and 3, show the difference. Skipped
    // random fields are counted here too.
    EXPECT_EQ(a[i].numbers.size(), b[i].numbers.size());
    EXPECT_EQ(a[i].bytes.size(), b[i].bytes.size());
  }
}

struct JobCase {
  // Becomes part of the test's name, so it must be unique among the cases and made of letters,
  // digits and underscores.
  const char* label;
  QStringList job;  // --chip, --image and the options that make the job
};

class CliJobWire : public CliJobE2E, public ::testing::WithParamInterface<JobCase> {};

// The order matters. The typed runs and the save read the image files, so they come before the
// files are deleted, and the job runs come after. Each pair of runs gets a freshly started
// simulator and its own capture, so both start from the same point and neither recording mixes
// with the other.
TEST_P(CliJobWire, AJobSendsWhatTheSameOptionsTypedSend) {
  const QStringList& job = GetParam().job;
  ASSERT_NO_FATAL_FAILURE(StartSim(QStringLiteral("typed")));
  const CliRun typedDownload = Cli(QStringList{QStringLiteral("download")} + job);
  ASSERT_EQ(typedDownload.code, 0) << Said(typedDownload);
  const CliRun typedProgram = Cli(QStringList{QStringLiteral("program")} + job);
  ASSERT_EQ(typedProgram.code, 0) << Said(typedProgram);
  StopSim();

  const CliRun save = Cli(QStringList{QStringLiteral("job"), QStringLiteral("save"),
                                      QStringLiteral("-o"), QStringLiteral("released.vjob")} +
                          job);
  ASSERT_EQ(save.code, 0) << Said(save);
  // The job is self-contained: the station needs neither the image nor any bootloader file.
  QDir work(work_.path());
  for (const QString& name :
       work.entryList({QStringLiteral("*.bin"), QStringLiteral("*.hex"), QStringLiteral("*.s19")},
                      QDir::Files)) {
    ASSERT_TRUE(work.remove(name));
  }

  ASSERT_NO_FATAL_FAILURE(StartSim(QStringLiteral("job")));
  const QStringList fromJob{QStringLiteral("--job"), QStringLiteral("released.vjob")};
  const CliRun jobDownload = Cli(QStringList{QStringLiteral("download")} + fromJob);
  ASSERT_EQ(jobDownload.code, 0) << Said(jobDownload);
  // SetUp points the configuration at a folder inside the work folder, and no --trust is given
  // here. The run then says that there are no keys and still succeeds.
  EXPECT_TRUE(jobDownload.err.contains(QStringLiteral("no trusted keys"))) << Said(jobDownload);
  const CliRun jobProgram = Cli(QStringList{QStringLiteral("program")} + fromJob);
  ASSERT_EQ(jobProgram.code, 0) << Said(jobProgram);
  // Stopped before the captures are decoded, so the comparison reads finished recordings.
  StopSim();

  const std::filesystem::path typed = work_.filePath(QStringLiteral("typed")).toStdString();
  const std::filesystem::path jobCapture = work_.filePath(QStringLiteral("job")).toStdString();
  ExpectSameWire(typed, jobCapture, 1);
  ExpectSameWire(typed, jobCapture, 2);
}

// Each word becomes exactly one argument. No shell is involved, so a value such as 0x1000:LOT-42
// needs no quoting.
QStringList Options(std::initializer_list<const char*> words) {
  QStringList list;
  for (const char* word : words) list << QString::fromUtf8(word);
  return list;
}

// Each case runs in a fixture of its own, so deleting the images in one does not affect the next.
// The label ends the full name, as in
// Jobs/CliJobWire.AJobSendsWhatTheSameOptionsTypedSend/FixedData, which helps when filtering for
// one case.
INSTANTIATE_TEST_SUITE_P(
    Jobs, CliJobWire,
    ::testing::Values(
        JobCase{"EveryOptionChanged", Options({"--chip",
                                               "MT5725xx",
                                               "--image",
                                               "sample_app_16k.hex",
                                               "--voltage",
                                               "3.3",
                                               "--i2c-clock",
                                               "1000",
                                               "--power-on-ms",
                                               "250",
                                               "--power-down-ms",
                                               "730",
                                               "--keep-power",
                                               "--not-blank-error",
                                               "--auto-detect",
                                               "--chip-in-ms",
                                               "815",
                                               "--take-off-ms",
                                               "1200",
                                               "--quantity",
                                               "777",
                                               "--device-address",
                                               "0x3C",
                                               "--no-clock-out",
                                               "--hvp"})},
        JobCase{"SerialNumbersSplit",
                Options({"--chip", "MT5725xx", "--image", "sample_app_16k.bin", "--sn", "0x1000",
                         "--sn-increment", "3", "--sn-address", "0x2FF0", "--sn-decimal",
                         "--sn-split"})},
        JobCase{"FixedData",
                Options({"--chip", "MT5725xx", "--image", "sample_app_16k.s19", "--fixed-data",
                         "0x1000:LOT-42", "--fixed-data", "0x1100:B:2"})},
        JobCase{"Mt58Chip", Options({"--chip", "MT5815xx", "--image", "sample_app_16k.bin", "--sn",
                                     "0x20", "--sn-ascii"})},
        JobCase{"ReversedBootloaderChip",
                Options({"--chip", "MT5715xx", "--image", "sample_app_8k.hex"})}),
    [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.label); });

// The station's checks before any unit is touched.
TEST_F(CliJobE2E, TrustShortIdAndAllowedOperationsDecideBeforeAnyUnit) {
  const QString job = QStringLiteral("a.vjob");
  // The checks further down depend on the last options: --ask-id makes a run demand --confirm, and
  // --allow download is why program is refused.
  const QStringList save = Options({"job", "save", "-o", "a.vjob", "--chip", "MT5725xx", "--image",
                                    "sample_app_16k.hex", "--ask-id", "--allow", "download"});
  ASSERT_EQ(Cli(save).code, 0);
  const QString id = ShortId(job);
  ASSERT_EQ(id.size(), 8);

  // An Ed25519 key pair made by the key tool engineering would use.
  QProcess openssl;
  openssl.setWorkingDirectory(work_.path());
  openssl.start(QStringLiteral("openssl"),
                Options({"genpkey", "-algorithm", "ed25519", "-out", "k.pem"}));
  // Without openssl the test is reported as skipped and none of the checks below run;
  // waitForFinished also returns false when the program could not be started.
  if (!openssl.waitForFinished(kWaitMs) || openssl.exitCode() != 0) GTEST_SKIP() << "no openssl";
  QDir(work_.path()).mkdir(QStringLiteral("keys"));
  openssl.start(QStringLiteral("openssl"),
                Options({"pkey", "-in", "k.pem", "-pubout", "-out", "keys/k.pem"}));
  ASSERT_TRUE(openssl.waitForFinished(kWaitMs));
  // An existing folder without keys, as opposed to "nothere", which is not created: the first is
  // accepted with a notice, the second is an error with code 2.
  QDir(work_.path()).mkdir(QStringLiteral("nokeys"));

  // Unsigned at a station with keys; then signed, verified, and refused once changed.
  const CliRun unsignedRun =
      Cli(Options({"download", "--job", "a.vjob", "--trust", "keys", "--confirm"}) << id);
  // The right id is passed, so the missing signature is the cause. Code 3 is expected where the
  // signature is missing or no longer fits, code 2 for a missing key folder, a missing or wrong id
  // and an operation that is not allowed.
  EXPECT_EQ(unsignedRun.code, 3) << Said(unsignedRun);
  EXPECT_TRUE(unsignedRun.err.contains(QStringLiteral("not signed"))) << Said(unsignedRun);
  ASSERT_EQ(Cli(Options({"job", "sign", "a.vjob", "--key", "k.pem"})).code, 0);
  EXPECT_EQ(Cli(Options({"job", "verify", "a.vjob", "--trust", "keys"})).code, 0);
  const CliRun strange = Cli(Options({"job", "verify", "a.vjob", "--trust", "nokeys"}));
  EXPECT_EQ(strange.code, 0) << Said(strange);  // no keys there: taken, and said
  EXPECT_TRUE(strange.out.contains(QStringLiteral("no trusted keys"))) << Said(strange);
  const CliRun missing = Cli(Options({"job", "verify", "a.vjob", "--trust", "nothere"}));
  EXPECT_EQ(missing.code, 2) << Said(missing);

  // Started before the refusals so that units are there to be reached; an empty capture then shows
  // that the refusals came first.
  ASSERT_NO_FATAL_FAILURE(StartSim(QStringLiteral("capture")));
  const CliRun noId = Cli(Options({"download", "--job", "a.vjob", "--trust", "keys"}));
  EXPECT_EQ(noId.code, 2) << Said(noId);
  EXPECT_TRUE(noId.err.contains(QStringLiteral("--confirm"))) << Said(noId);
  const CliRun wrongId =
      Cli(Options({"download", "--job", "a.vjob", "--trust", "keys", "--confirm", "00000000"}));
  EXPECT_EQ(wrongId.code, 2) << Said(wrongId);
  // Signature and id are both right here, which leaves the operation as the reason for the
  // refusal.
  const CliRun notAllowed =
      Cli(Options({"program", "--job", "a.vjob", "--trust", "keys", "--confirm"}) << id);
  EXPECT_EQ(notAllowed.code, 2) << Said(notAllowed);
  EXPECT_TRUE(notAllowed.err.contains(QStringLiteral("does not allow program")))
      << Said(notAllowed);
  // None of them touched a unit.
  const std::filesystem::path capture = work_.filePath(QStringLiteral("capture")).toStdString();
  EXPECT_TRUE(wire::WithoutIdentify(wire::DecodeCapture(capture, 1)).empty());

  // The id was read before the job was signed and still fits, and it is accepted in upper case.
  // The same capture that was empty above must now hold requests, which also shows that the
  // recording works.
  const CliRun good =
      Cli(Options({"download", "--job", "a.vjob", "--trust", "keys", "--json", "--confirm"})
          << id.toUpper());
  EXPECT_EQ(good.code, 0) << Said(good);
  EXPECT_FALSE(wire::WithoutIdentify(wire::DecodeCapture(capture, 1)).empty());
  // The run names the job: each unit's result event and every record line.
  const CliRun shown = Cli(Options({"job", "show", "a.vjob", "--json"}));
  const QString jobId = QJsonDocument::fromJson(shown.out.toUtf8())
                            .object()
                            .value(QStringLiteral("job_id"))
                            .toString();
  // Also guards the loop below: if the id were empty, events lacking a job_id would compare equal
  // to it.
  ASSERT_EQ(jobId.size(), 64);
  int results = 0;
  for (const QString& line : good.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
    if (event.value(QStringLiteral("event")).toString() != QStringLiteral("result")) continue;
    ++results;
    EXPECT_EQ(event.value(QStringLiteral("job_id")).toString(), jobId) << line.toStdString();
  }
  // One result for each of the two simulated units. Without the count, output with no result event
  // at all would pass the loop.
  EXPECT_EQ(results, 2);

  // One option changed after signing: refused, naming why.
  QFile file(work_.filePath(job));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  // Depends on the file holding exactly this text, spacing included. Without a match replace()
  // changes nothing, the signature still fits and the refusal expected below does not come.
  text.replace("\"power_on_ms\": 100", "\"power_on_ms\": 101");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();
  const CliRun changed =
      Cli(Options({"download", "--job", "a.vjob", "--trust", "keys", "--confirm"}) << id);
  EXPECT_EQ(changed.code, 3) << Said(changed);
  EXPECT_TRUE(changed.err.contains(QStringLiteral("changed after it was signed"))) << Said(changed);
}

}  // namespace
}  // namespace velmir::cli
