// velmir-sim as a program: its ports are listed like USB serial ports, a Qt port opened on
// one of them gets the identify reply, an unplugging unit hangs the port up, and SIGTERM
// takes the entries away again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "link/frame.h"
#include "link/identify.h"
#include "link/packet.h"
#include "link/port_listing.h"
#include "link/port_table.h"
#include "link/send.h"
#include "link/unit_protocol.h"
#include "tests/e2e/loop_port.h"
#include "tests/sim/job_rig.h"
#include "tests/support/other_user.h"
#include "tests/support/packet_collector.h"
#include "tests/support/scratch_mount.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Built on the first call and shared by all the tests, because a process may hold only one
// QCoreApplication. argc and argv are static since Qt keeps referring to them for as long as the
// application object lives.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "e2e_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the event loop until done() or the deadline.
bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // done() is tested before the clock, so a condition that already holds succeeds whatever the
  // limit. processEvents returns as soon as nothing is pending, so the loop polls done()
  // continuously rather than sleeping; the 20 ms only bounds one round when events keep coming.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Reads the table afresh on each call, and not without effect: listing also removes the entries of
// simulators that have died. A test that wants to see such entries has to look through Entries()
// first.
std::vector<std::string> ListedPorts() {
  return link::PortNames(link::ListSerialPorts());
}

bool Has(const std::vector<std::string>& items, const std::string& name) {
  return std::find(items.begin(), items.end(), name) != items.end();
}

// A velmir-sim process with a port table folder of its own (and of this test's).
class SimProcess : public ::testing::Test {
 protected:
  // The variable is changed in the test process itself, not only for the simulator, so that the
  // link functions called here and the programs started by RunProgram look at the same port table.
  // mkdtemp fills in the X characters of tmpl, which is why it is a writable array.
  void SetUp() override {
    App();
    char tmpl[] = "/tmp/velmir-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    runtimeDir_ = tmpl;
    savedRuntimeDir_ = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", tmpl, 1);
  }

  void TearDown() override {
    // Still running only when a test ended early, for instance on a failed ASSERT. The process has
    // to be gone before its folder is deleted below.
    if (sim_.state() != QProcess::NotRunning) {
      sim_.kill();
      sim_.waitForFinished(5000);
    }
    // An empty saved value stands for a variable that was not set; putting it back with setenv
    // would leave it set but empty.
    if (savedRuntimeDir_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", savedRuntimeDir_.c_str(), 1);
    }
    fs::remove_all(runtimeDir_);
  }

  // Starts the simulator and waits for its "ready" line. withErrors: what it says on stderr
  // is read into output_ too.
  void Start(const QStringList& args, bool withErrors = false) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtimeDir_.string()));
    sim_.setProcessEnvironment(env);
    // Merged, stderr arrives through readAllStandardOutput in WaitForLine and Stop. Otherwise it
    // goes straight to the test's own stderr and output_ holds stdout alone.
    sim_.setProcessChannelMode(withErrors ? QProcess::MergedChannels
                                          : QProcess::ForwardedErrorChannel);
    sim_.start(QStringLiteral(VELMIR_BIN_DIR "/velmir-sim"), args);
    ASSERT_TRUE(sim_.waitForStarted(5000)) << sim_.errorString().toStdString();
    // output_ is not emptied here. A test that starts the simulator a second time must clear it
    // first, or the "ready" of the earlier run would satisfy this wait at once.
    ASSERT_TRUE(WaitForLine("ready")) << "output so far: " << output_;
  }

  // Searches everything gathered so far, so a line printed before the call counts too. Only the
  // end of the line is anchored, by the newline: text that merely ends in the wanted words matches
  // as well.
  bool WaitForLine(const std::string& line) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (output_.find(line + "\n") == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Blocks for up to 100 ms without needing the Qt event loop, so a port opened by the test is
      // not served while this waits.
      sim_.waitForReadyRead(100);
      output_ += sim_.readAllStandardOutput().toStdString();
    }
    return true;
  }

  // Looks at the folder directly and changes nothing in it, unlike ListedPorts(). If the folder
  // does not exist, the error code makes the iterator an end iterator and the result is empty.
  // Sorted, since directory order is unspecified.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(runtimeDir_ / "velmir" / "ports", ec)) {
      const std::string name = e.path().filename().string();
      if (name.front() != '.') names.push_back(name);  // not the owner records
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Ending is also a test step: with --dump the simulator writes its dump on SIGTERM too, and a
  // dump that failed shows as exit status 1. Output is read once more after the exit so that the
  // last lines are in output_ for the checks that follow.
  void Stop(int expectedCode = 0) {
    sim_.terminate();  // SIGTERM
    ASSERT_TRUE(sim_.waitForFinished(10000));
    EXPECT_EQ(sim_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim_.exitCode(), expectedCode);
    output_ += sim_.readAllStandardOutput().toStdString();
  }

  fs::path runtimeDir_;
  std::string savedRuntimeDir_;
  QProcess sim_;
  std::string output_;
};

// Gathers the packets a port receives through the link's receive path, and its hang-ups.
struct Receiver {
  // The hang-up handler keeps a pointer to this object, so a Receiver must stay where it was built
  // for as long as the port can report events.
  explicit Receiver(link::SerialPort& port) {
    rx.Bind(port);
    port.OnRequestHangup = [this] { ++hangups; };
  }
  test::PacketCollector rx;
  int hangups = 0;
};

TEST_F(SimProcess, ListedPortAnswersIdentifyThroughTheQtPort) {
  ASSERT_NO_FATAL_FAILURE(Start({"--units", "2", "--unit", "2:name=Velmir200-MT V15"}));
  EXPECT_NE(output_.find("unit 1: /dev/"), std::string::npos) << output_;
  EXPECT_NE(output_.find("unit 2: /dev/"), std::string::npos) << output_;

  const auto listed = ListedPorts();
  EXPECT_TRUE(Has(listed, "sim1"));
  EXPECT_TRUE(Has(listed, "sim2"));

  // Unit 1 keeps the simulator's default name and unit 2 has the one set by its option, so the two
  // expected versions also prove that "2:" reached only the second unit.
  for (const auto& [portName, expected] :
       {std::pair{"sim1", "Velmir200-MT V14"}, std::pair{"sim2", "Velmir200-MT V15"}}) {
    SCOPED_TRACE(portName);
    test::LoopPort loopPort;
    link::SerialPort& port = loopPort.port;
    Receiver receiver(port);
    port.SetCommName(portName);
    port.Open();
    ASSERT_TRUE(port.IsOpen());
    EXPECT_FALSE(Has(ListedPorts(), portName)) << "a port held open is not listed";

    ASSERT_TRUE(link::SendIdentify(port));
    ASSERT_TRUE(SpinUntil([&] { return !receiver.rx.good.empty(); }));
    // Goes in as the device name to look for and comes out as the full name the unit reported, for
    // example "Velmir200-MT V14" for sim1.
    std::string name = link::kGangDeviceName;
    ASSERT_EQ(link::MatchDeviceName(receiver.rx.good.front(), name), 0);
    EXPECT_EQ(name, expected);

    // Closing and opening again must not have hung the unit up.
    port.Close();
    // Without this the first reply would still be in good, and the wait after the second identify
    // would pass before anything had arrived.
    receiver.rx.Reset();
    port.Open();
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(link::SendIdentify(port));
    ASSERT_TRUE(SpinUntil([&] { return !receiver.rx.good.empty(); }));
    EXPECT_EQ(receiver.hangups, 0);
    port.Close();
  }

  // Both entries are still in the folder after their ports were opened and closed twice: using a
  // port does not unregister it, stopping the simulator does.
  EXPECT_EQ(Entries().size(), 2U);
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_TRUE(Entries().empty());
  EXPECT_FALSE(Has(ListedPorts(), "sim1"));
}

// The unit answers one identify and then drops its line. The order matters: the reply must be
// delivered before the hang-up is, and the hang-up must be reported once, not again on later
// ticks.
TEST_F(SimProcess, UnpluggingUnitHangsThePortUp) {
  ASSERT_NO_FATAL_FAILURE(Start({"--units", "1", "--unit", "1:unplug-after=1"}));
  test::LoopPort loopPort;
  link::SerialPort& port = loopPort.port;
  Receiver receiver(port);
  port.SetCommName("sim1");
  port.Open();
  ASSERT_TRUE(port.IsOpen());
  ASSERT_TRUE(link::SendIdentify(port));
  ASSERT_TRUE(SpinUntil([&] { return !receiver.rx.good.empty(); })) << "the reply comes first";
  ASSERT_TRUE(SpinUntil([&] { return receiver.hangups > 0; }));
  EXPECT_EQ(receiver.hangups, 1);
  EXPECT_TRUE(WaitForLine("unit 1: unplugged"));
  // The simulator is still running here, so the entry was removed because of the unplugging and
  // not by the cleanup at exit.
  EXPECT_TRUE(Entries().empty()) << "an unplugged unit leaves the list";
  port.Close();
  ASSERT_NO_FATAL_FAILURE(Stop());
}

TEST_F(SimProcess, DumpShowsWhatArrived) {
  const fs::path dump = runtimeDir_ / "dump";
  ASSERT_NO_FATAL_FAILURE(Start({"--units", "1", "--dump", QString::fromStdString(dump.string())}));
  test::LoopPort loopPort;
  link::SerialPort& port = loopPort.port;
  Receiver receiver(port);
  port.SetCommName("sim1");
  port.Open();
  ASSERT_TRUE(port.IsOpen());
  ASSERT_TRUE(link::SendIdentify(port));
  ASSERT_TRUE(SpinUntil([&] { return !receiver.rx.good.empty(); }));
  std::vector<std::uint8_t> request(10, 0);
  request[0] = 0x42;  // not a command this firmware knows
  std::vector<std::uint8_t> frame(link::kTxFrameBufSize);
  ASSERT_TRUE(link::SendPacket(port, request, 8, frame));
  // A condition that is never true turns SpinUntil into a 200 ms pause during which the port's
  // timer keeps running; its false result is expected and ignored.
  SpinUntil([] { return false; }, 200ms);  // let it arrive; no answer is expected

  // SIGUSR1 asks for a dump without ending the simulator. The "dump written" line is awaited
  // before any file is opened, as the signal returns long before the files need be complete.
  ASSERT_EQ(kill(static_cast<pid_t>(sim_.processId()), SIGUSR1), 0);
  ASSERT_TRUE(WaitForLine("dump written to " + dump.string()));
  std::ifstream counters(dump / "unit1" / "counters.txt");
  const std::string text((std::istreambuf_iterator<char>(counters)), {});
  EXPECT_NE(text.find("identify_requests=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("unknown_commands=1\n"), std::string::npos) << text;
  // No job was sent, yet the file has its full 69632 bytes: the unit's job memory is dumped whole,
  // not just the part in use.
  EXPECT_EQ(fs::file_size(dump / "unit1" / "job.bin"), 68U * 1024);
  port.Close();
  ASSERT_NO_FATAL_FAILURE(Stop());
}

TEST_F(SimProcess, StaleEntriesOfAKilledRunAreReplaced) {
  ASSERT_NO_FATAL_FAILURE(Start({"--units", "3"}));
  sim_.kill();  // SIGKILL: no chance to clean up
  ASSERT_TRUE(sim_.waitForFinished(5000));
  // Proves that the killed run did leave its entries, without which the checks below would pass
  // for nothing. It must use Entries(), as ListedPorts() would already have removed them.
  ASSERT_EQ(Entries().size(), 3U);
  output_.clear();

  // The killed run's entries are not listed, and the listing removes them.
  EXPECT_FALSE(Has(ListedPorts(), "sim1"));
  EXPECT_TRUE(Entries().empty());

  ASSERT_NO_FATAL_FAILURE(Start({"--units", "2"}));
  // Numbering starts at sim1 again, so the dead run's three names were really released.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"sim1", "sim2"}));
  const auto listed = ListedPorts();
  EXPECT_TRUE(Has(listed, "sim1"));
  EXPECT_TRUE(Has(listed, "sim2"));
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_TRUE(Entries().empty());
}

// A dump that cannot be written is an error, never "dump written": to a plain file, and on
// a full file system, where each file is written whole or not at all.
TEST_F(SimProcess, AFailedDumpIsNoSuccess) {
  const fs::path plain = runtimeDir_ / "plain";
  std::ofstream(plain) << "x";
  ASSERT_NO_FATAL_FAILURE(
      Start({"--units", "1", "--dump", QString::fromStdString(plain.string())}));
  ASSERT_EQ(kill(static_cast<pid_t>(sim_.processId()), SIGUSR1), 0);
  // A failed dump puts no line on stdout that could be awaited, so this is a fixed pause for the
  // signal to be handled before SIGTERM follows.
  SpinUntil([] { return false; }, 300ms);
  ASSERT_NO_FATAL_FAILURE(Stop(1));
  EXPECT_EQ(output_.find("dump written"), std::string::npos) << output_;
  output_.clear();

  // 64 KB is 65536 bytes, less than the 69632 of job.bin alone, so the dump cannot fit however the
  // files are ordered.
  testing_support::ScratchMount small(runtimeDir_ / "small", "64k");
  if (!small.Mounted()) GTEST_SKIP() << small.Why();
  ASSERT_NO_FATAL_FAILURE(
      Start({"--units", "1", "--dump", QString::fromStdString(small.path().string())}));
  // No SIGUSR1 this time: the dump attempted on the way out is the one that fails and sets the
  // status.
  ASSERT_NO_FATAL_FAILURE(Stop(1));
  EXPECT_EQ(output_.find("dump written"), std::string::npos) << output_;
  // Whatever did get written must be complete. A name with a leading dot is taken as an unfinished
  // temporary file, and a job.bin, if there is one, must have its full size.
  for (const auto& entry : fs::recursive_directory_iterator(small.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.front(), '.') << "left behind: " << entry.path();
    if (name == "job.bin") {
      EXPECT_EQ(fs::file_size(entry.path()), 68U * 1024);
    }
  }
}

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end, with stdout and stderr kept apart. It inherits this process's
// environment and so the test's port table. A program that cannot be started, runs over a minute
// or crashes gives exit code -1, which no test mistakes for the status 1 of an orderly refusal.
ProgramRun RunProgram(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  ProgramRun run;
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished(5000);
    run.err = "did not finish";
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

// A capture is what the wire tests trust, so it is never quietly incomplete: a folder it
// cannot use refuses the start, before any port is registered; a write that fails later is
// told and ends the simulator, both with status 1.
TEST_F(SimProcess, ACaptureThatCannotBeWrittenStopsTheSimulator) {
  const fs::path plain = runtimeDir_ / "plain";
  std::ofstream(plain) << "x";
  // The capture folder would lie below a plain file, so creating it fails with "Not a directory"
  // for any user, root included; a folder closed by its permissions would not stop root.
  const ProgramRun refused = RunProgram(
      QStringLiteral(VELMIR_BIN_DIR "/velmir-sim"),
      {"--units", "1", "--capture", QString::fromStdString((plain / "capture").string())});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("cannot capture: "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("(Not a directory)"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out.find("ready"), std::string::npos) << refused.out;
  EXPECT_TRUE(Entries().empty()) << "no port registered";

  testing_support::ScratchMount small(runtimeDir_ / "small", "64k");
  if (!small.Mounted()) GTEST_SKIP() << small.Why();
  const fs::path capture = small.path() / "capture";
  // Created before the file system is filled, so that the simulator finds a usable folder and
  // starts. Only the write of the first bytes read then runs out of space.
  fs::create_directories(capture);
  small.Fill();
  // Merged output, since the message checked at the end is looked for in output_.
  ASSERT_NO_FATAL_FAILURE(
      Start({"--units", "1", "--capture", QString::fromStdString(capture.string())}, true));
  test::LoopPort loopPort;
  link::SerialPort& port = loopPort.port;
  port.SetCommName("sim1");
  port.Open();
  ASSERT_TRUE(port.IsOpen());
  ASSERT_TRUE(port.Write(std::vector<std::uint8_t>{0xC0, 0xA3, 0xA5, 0x35, 0xC0}));
  // The event loop does two jobs here: it ticks the port, and it lets QProcess notice that the
  // simulator has ended, without which state() would not change.
  ASSERT_TRUE(SpinUntil([&] { return sim_.state() == QProcess::NotRunning; }))
      << "the simulator went on without its capture";
  EXPECT_EQ(sim_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(sim_.exitCode(), 1);
  output_ += sim_.readAll().toStdString();
  EXPECT_NE(output_.find("cannot capture what unit 1 read: No space left on device; stopping"),
            std::string::npos)
      << output_;
  EXPECT_TRUE(Entries().empty()) << "its port is taken away";
  port.Close();
}

// Links planted in a folder: the samples replace them, and never write through them.
TEST_F(SimProcess, SamplesNeverWriteThroughAPlantedLink) {
  const fs::path dir = runtimeDir_ / "samples";
  fs::create_directories(dir);
  const fs::path victim = runtimeDir_ / "victim";
  std::ofstream(victim) << "precious";
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  // Both the final name and a temporary name next to it are planted, so neither writing in place
  // nor writing a temporary file and renaming it can reach the victim unnoticed.
  fs::create_symlink(victim, dir / "README.txt");
  fs::create_symlink(victim, dir / "README.txt.tmp");

  const ProgramRun run = RunProgram(QStringLiteral(VELMIR_BIN_DIR "/velmir-sim"),
                                    {"--write-samples", QString::fromStdString(dir.string())});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_FALSE(fs::is_symlink(dir / "README.txt"));

  // A folder that another user owns and anybody may write to is refused outright.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const fs::path shared = runtimeDir_ / "shared";
  fs::create_directories(shared);
  fs::create_symlink(victim, shared / "README.txt");
  ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
  // Writable by all with the sticky bit, the mode /tmp usually has. The group and user 65534 given
  // above are just an owner other than root.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const ProgramRun refused =
      RunProgram(QStringLiteral(VELMIR_BIN_DIR "/velmir-sim"),
                 {"--write-samples", QString::fromStdString(shared.string())});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("belongs to another user and others may write to it"),
            std::string::npos)
      << refused.err;
  std::ifstream again(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "precious");
}

// Another user's links in a shared dump folder, or as the dump or samples folder itself, are
// refused: the dump never replaces files where that user chose.
TEST_F(SimProcess, DumpAndSamplesNeverFollowAnotherUsersLink) {
  testing_support::OtherUser other;
  if (!other.Made()) GTEST_SKIP() << other.Why();
  const fs::path keep = runtimeDir_ / "keep";
  fs::create_directories(keep);
  std::ofstream(keep / "job.bin") << "precious";
  // lchown changes the link itself; chown would follow it and give away the keep folder instead.
  // The ASSERT only leaves the lambda, hence the ASSERT_NO_FATAL_FAILURE around each call.
  auto plant = [&](const fs::path& link) {
    fs::create_symlink(keep, link);
    ASSERT_EQ(lchown(link.c_str(), other.Uid(), other.Gid()), 0);
  };
  const fs::path shared = runtimeDir_ / "dumps";
  fs::create_directories(shared);
  ASSERT_NO_FATAL_FAILURE(plant(shared / "unit1"));
  // Only unit1 is a planted link. The dump made on SIGTERM must fail for that unit, giving status
  // 1, and still go on to write unit2.
  ASSERT_NO_FATAL_FAILURE(
      Start({"--units", "2", "--dump", QString::fromStdString(shared.string())}));
  ASSERT_NO_FATAL_FAILURE(Stop(1));
  EXPECT_TRUE(fs::exists(shared / "unit2" / "job.bin")) << "the other unit is dumped";
  output_.clear();

  ASSERT_NO_FATAL_FAILURE(plant(runtimeDir_ / "dumplink"));
  ASSERT_NO_FATAL_FAILURE(Start(
      {"--units", "1", "--dump", QString::fromStdString((runtimeDir_ / "dumplink").string())}));
  ASSERT_NO_FATAL_FAILURE(Stop(1));

  ASSERT_NO_FATAL_FAILURE(plant(runtimeDir_ / "samplelink"));
  const ProgramRun samples = RunProgram(
      QStringLiteral(VELMIR_BIN_DIR "/velmir-sim"),
      {"--write-samples", QString::fromStdString((runtimeDir_ / "samplelink").string())});
  EXPECT_EQ(samples.exitCode, 1);
  EXPECT_NE(samples.err.find("is a symbolic link that belongs to another user"), std::string::npos)
      << samples.err;

  // The exact list matters as much as the content: a temporary file or another dump file written
  // through one of the three links would show up here beside job.bin.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(keep)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"job.bin"});
  std::ifstream in(keep / "job.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
}

// velmir-imgload names the system's reason, and a failed write keeps the earlier output.
TEST_F(SimProcess, ImgloadSaysWhyAndKeepsTheEarlierOutput) {
  const QString imgload = QStringLiteral(VELMIR_BIN_DIR "/velmir-imgload");
  const fs::path dir = runtimeDir_ / "img";
  // A folder with a file's extension: it can be opened by name like an image but not read as one.
  // With folder.bin below, both input extensions are tried.
  fs::create_directories(dir / "folder.hex");
  const std::string data(100 * 1024, 'a');
  std::ofstream(dir / "in.bin", std::ios::binary) << data;

  struct Case {
    fs::path in, out;
    const char* reason;
  };
  // The first three cases fail on the input and the last two on the output, where in.bin itself is
  // good: once the output name is a folder, once its parent does not exist.
  for (const Case& c :
       {Case{dir / "folder.hex", dir / "o.bin", "(Is a directory)"},
        Case{dir / "folder.bin", dir / "o.bin", "(Is a directory)"},
        Case{dir / "missing.bin", dir / "o.bin", "(No such file or directory)"},
        Case{dir / "in.bin", dir / "folder.hex", "(Is a directory)"},
        Case{dir / "in.bin", dir / "none" / "o.bin", "(No such file or directory)"}}) {
    fs::create_directories(dir / "folder.bin");
    const ProgramRun run = RunProgram(
        imgload, {QString::fromStdString(c.in.string()), QString::fromStdString(c.out.string())});
    EXPECT_EQ(run.exitCode, 1) << c.in << " " << c.out;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "o.bin"));

  testing_support::ScratchMount small(runtimeDir_ / "small", "64k");
  if (!small.Mounted()) GTEST_SKIP() << small.Why();
  const fs::path out = small.path() / "out.bin";
  std::ofstream(out) << "earlier";
  // Filled only after the earlier output is in place, so the new 100 KB have nowhere to go while
  // the old file is intact. Writing over it directly would already have truncated it.
  small.Fill();
  const ProgramRun full = RunProgram(imgload, {QString::fromStdString((dir / "in.bin").string()),
                                               QString::fromStdString(out.string())});
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_NE(full.err.find("(No space left on device)"), std::string::npos) << full.err;
  std::ifstream kept(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier");
}

// Two simulators on one table: the second takes the next free numbers, and each takes only
// its own entries away.
TEST_F(SimProcess, SecondSimulatorTakesTheNextNames) {
  ASSERT_NO_FATAL_FAILURE(Start({"--units", "2"}));
  EXPECT_NE(output_.find(" as sim1\n"), std::string::npos) << output_;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtimeDir_.string()));
  // A process of its own beside sim_, so its output is gathered by the loop below; WaitForLine
  // reads only from sim_.
  QProcess second;
  second.setProcessEnvironment(env);
  second.start(QStringLiteral(VELMIR_BIN_DIR "/velmir-sim"), {"--units", "2"});
  ASSERT_TRUE(second.waitForStarted(5000));
  std::string secondOutput;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (secondOutput.find("ready\n") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    second.waitForReadyRead(100);
    secondOutput += second.readAllStandardOutput().toStdString();
  }
  // Unit numbers belong to each simulator and start at 1 again, while the port names go on across
  // both: unit 1 of the second simulator is sim3.
  EXPECT_NE(secondOutput.find("unit 1: /dev/"), std::string::npos) << secondOutput;
  EXPECT_NE(secondOutput.find(" as sim3\n"), std::string::npos) << secondOutput;
  EXPECT_NE(secondOutput.find(" as sim4\n"), std::string::npos) << secondOutput;
  auto listed = ListedPorts();
  for (const char* name : {"sim1", "sim2", "sim3", "sim4"}) EXPECT_TRUE(Has(listed, name)) << name;

  second.terminate();
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 0);
  // The first simulator is still running, so its two names must survive the cleanup the second one
  // did on its way out.
  listed = ListedPorts();
  EXPECT_TRUE(Has(listed, "sim1"));
  EXPECT_TRUE(Has(listed, "sim2"));
  EXPECT_FALSE(Has(listed, "sim3"));
  ASSERT_NO_FATAL_FAILURE(Stop());
}

// A table folder others may change is not used; the simulator says why, in the words the
// gang programmer's pane uses.
TEST_F(SimProcess, RefusesATableOthersMayChange) {
  const fs::path table = runtimeDir_ / "velmir" / "ports";
  fs::create_directories(table);
  // The parent folder is made private so that the table folder's own mode, 0777, is the only thing
  // left to object to.
  fs::permissions(runtimeDir_ / "velmir", fs::perms::owner_all);
  fs::permissions(table, fs::perms::all);
  std::string expected;
  // The same check is run in this process to get its wording. The simulator must print exactly
  // that after its own name, and the last line pins the text itself, so the two cannot change
  // together unnoticed.
  ASSERT_FALSE(link::EnsurePortTableDir(&expected));
  const ProgramRun run = RunProgram(QStringLiteral(VELMIR_BIN_DIR "/velmir-sim"), {"--units", "1"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "velmir-sim: " + expected + "\n");
  EXPECT_EQ(expected, "Port table folder " + table.string() + " is writable by group or others");
}

// Gathers every frame a port receives, as the gang programmer's receive path does.
struct FrameCollector {
  explicit FrameCollector(link::SerialPort& port) {
    port.OnReceiveData = [this](std::span<const std::uint8_t> chunk) {
      std::copy(chunk.begin(), chunk.end(), rx.begin() + static_cast<std::ptrdiff_t>(rxLen));
      rxLen += chunk.size();
      for (;;) {
        std::size_t len = 0;
        const std::uint8_t r = link::DecodeFrame(rx.data(), rxLen, packet, len);
        if (r == link::kResultIncomplete) break;
        if (r == link::kResultOk) packets.emplace_back(packet.begin(), packet.begin() + len);
      }
    };
  }
  std::vector<std::uint8_t> rx = std::vector<std::uint8_t>(link::kRxBufSize);
  std::size_t rxLen = 0;
  std::vector<std::uint8_t> packet = std::vector<std::uint8_t>(link::kPacketBufSize);
  std::vector<std::vector<std::uint8_t>> packets;
};

TEST_F(SimProcess, DownloadThenOfflineCycleOverThePty) {
  const fs::path dump = runtimeDir_ / "dump";
  ASSERT_NO_FATAL_FAILURE(Start({"--units", "1", "--pace", "--cycle-ms", "300", "--dump",
                                 QString::fromStdString(dump.string())}));
  test::LoopPort loopPort;
  link::SerialPort& port = loopPort.port;
  test::PacketCollector rx;
  rx.Bind(port);
  port.SetCommName("sim1");
  port.Open();
  ASSERT_TRUE(port.IsOpen());

  const auto job = sim::testing::MakeJob({16, 4096, 0, 0, "MT5725xx", 3});
  gang::PseudoRandom rng(1);
  std::vector<std::vector<std::uint8_t>> frames;
  frames.push_back(sim::testing::Frame(sim::testing::DownloadStart(job, rng)));
  // Blocks are 4 KB, so the 16 KB application goes out as kb 0, 4, 8 and 12, and the boot block
  // follows at 16. With the start request that makes six frames.
  for (std::uint16_t kb = 0; kb < 16; kb += 4) frames.push_back(sim::testing::MainBlock(job, kb));
  frames.push_back(sim::testing::BootBlock(job, 16));
  // One frame at a time: each must be answered with status 0 before the next is written. Comparing
  // with the count from before the write keeps an older reply from being taken for the new one.
  for (const auto& frame : frames) {
    const std::size_t before = rx.good.size();
    ASSERT_TRUE(port.Write(frame));
    ASSERT_TRUE(SpinUntil([&] { return rx.good.size() > before; }));
    ASSERT_EQ(link::CheckReplyStatus(rx.good.back()), 0);
  }

  // Marks where the packets of the offline cycle begin, so that the download replies are not
  // searched for a state.
  const std::size_t before = rx.good.size();
  ASSERT_TRUE(port.Write(sim::testing::ControlPacket(link::kCmdStartOffline)));
  auto finished = [&] {
    return std::any_of(rx.good.begin() + static_cast<std::ptrdiff_t>(before), rx.good.end(),
                       [](const auto& p) { return p[link::kInfoState] == link::kInfoFinished; });
  };
  ASSERT_TRUE(SpinUntil(finished));
  std::vector<std::uint8_t> states;
  // Stops at the first finished packet, since more may have arrived in the same round of the event
  // loop. The list below is therefore the whole course of one cycle, in order and with repeats,
  // ending in 240.
  for (std::size_t k = before; k < rx.good.size(); ++k) {
    ASSERT_TRUE(link::InfoSumOk(rx.good[k]));
    states.push_back(rx.good[k][link::kInfoState]);
    if (states.back() == link::kInfoFinished) {
      EXPECT_EQ(rx.good[k][link::kInfoResult], link::kInfoResultOk);
      break;
    }
  }
  EXPECT_EQ(states, (std::vector<std::uint8_t>{16, 32, 48, 64, 64, 64, 64, 64, 112, 240}));

  ASSERT_EQ(kill(static_cast<pid_t>(sim_.processId()), SIGUSR1), 0);
  ASSERT_TRUE(WaitForLine("dump written to " + dump.string()));
  auto read = [&](const char* name) {
    std::ifstream file(dump / "unit1" / name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
  };
  const auto stored = read("job.bin");
  // Checked before the comparisons because std::equal, given only the start of the second range,
  // would read past the end of a shorter file.
  ASSERT_EQ(stored.size(), 68U * 1024);
  EXPECT_TRUE(std::equal(job.app.begin(), job.app.end(), stored.begin()));
  // The boot code is stored directly behind the application: 16 KB is 16384 bytes, the same place
  // the boot block was addressed to.
  EXPECT_TRUE(std::equal(job.boot.begin(), job.boot.end(), stored.begin() + 16384));
  const auto chip = read("chip.bin");
  ASSERT_EQ(chip.size(), 64U * 1024);
  // chip.bin is what the offline cycle programmed, so the application went from the line into the
  // job memory and from there into the simulated chip.
  EXPECT_TRUE(std::equal(job.app.begin(), job.app.end(), chip.begin()));
  port.Close();
  ASSERT_NO_FATAL_FAILURE(Stop());
}

}  // namespace
}  // namespace velmir
