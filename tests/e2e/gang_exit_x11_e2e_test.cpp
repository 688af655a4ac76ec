// The built gang programmer, started as an operator starts it and driven from outside with
// real X input: when the run log cannot be written on Exit, the box says why and the process
// ends once the box is closed (it used to stay in its event loop with no window, for ever).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <filesystem>
#include <string>

#include "tests/e2e/x_server.h"
#include "tests/support/scratch_mount.h"

namespace velmir::gang {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 30000;

// Runs xdotool and returns what it printed; with mustWork, fails the test when it does not
// end in time or fails.
QString Xdotool(const QStringList& arguments, bool mustWork = true) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), arguments);
  if (!tool.waitForFinished(kWaitMs)) {
    tool.kill();
    tool.waitForFinished();
    ADD_FAILURE() << "xdotool " << arguments.join(' ').toStdString() << " did not end";
    return {};
  }
  if (mustWork) {
    EXPECT_EQ(tool.exitCode(), 0) << "xdotool " << arguments.join(' ').toStdString() << ": "
                                  << tool.readAllStandardError().toStdString();
  }
  return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The first visible window of the process, waiting until there is one.
QString WindowOf(qint64 pid) {
  const QString ids =
      Xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
               QStringLiteral("--pid"), QString::number(pid)});
  return ids.section('\n', 0, 0);
}

// Focuses the window and types the key there.
void KeyInto(const QString& window, const QString& key, bool mustWork = true) {
  Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}, mustWork);
  Xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, key}, mustWork);
}

// True once the wire trace shows a decoded frame on `channels` channels (the units'
// answers to the device search).
bool TraceShowsAnswers(const QString& trace, int channels) {
  QFile file(trace);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QSet<QByteArray> answered;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() > 4 && fields[4] == "frame") answered.insert(fields[2]);
  }
  return answered.size() >= channels;
}

enum class StartFolder { kReadOnly, kFull };

class BuiltProgramExit : public ::testing::TestWithParam<StartFolder> {};

TEST_P(BuiltProgramExit, EndsOnceTheRunLogBoxIsClosed) {
  const test::XServer* server = test::TheXServer();
  if (server == nullptr || server->Display().empty()) {
    GTEST_SKIP() << "no real X server: "
                 << (server ? server->SkipReason() : std::string("not started"));
  }
  const bool readOnly = GetParam() == StartFolder::kReadOnly;
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const fs::path start = fs::path(work.path().toStdString()) / "start";
  testing_support::ScratchMount small(start, "256k");
  if (!small.Mounted()) GTEST_SKIP() << small.Why();

  // Three units: with the greeting, three checks and three finds the pane has the seven lines
  // that an automatic run log needs.
  QProcess sim;
  sim.setProcessChannelMode(QProcess::MergedChannels);
  sim.start(QStringLiteral(VELMIR_SIM_PATH), {QStringLiteral("--units"), QStringLiteral("3")});
  ASSERT_TRUE(sim.waitForStarted(kWaitMs));
  QByteArray simSaid;
  QElapsedTimer clock;
  clock.start();
  while (simSaid.count("unit ") < 3 && clock.elapsed() < kWaitMs) {
    sim.waitForReadyRead(100);
    simSaid += sim.readAll();
  }
  ASSERT_GE(simSaid.count("unit "), 3) << simSaid.toStdString();

  if (readOnly) {
    ASSERT_TRUE(small.MakeReadOnly());
  } else {
    small.Fill();
  }

  const QString trace = work.filePath(QStringLiteral("trace"));
  QProcess gang;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("VELMIR_TRACE"), trace);
  // The X11 platform keeps buffers until the process is gone; this test is about ending.
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  gang.setProcessEnvironment(env);
  gang.setWorkingDirectory(QString::fromStdString(start.string()));
  gang.start(QStringLiteral(VELMIR_GANG_PATH), {});
  ASSERT_TRUE(gang.waitForStarted(kWaitMs));

  clock.restart();
  while (!TraceShowsAnswers(trace, 3) && clock.elapsed() < kWaitMs) QThread::msleep(100);
  ASSERT_TRUE(TraceShowsAnswers(trace, 3))
      << "the units were not found; the program said: " << gang.readAllStandardError().toStdString()
      << gang.readAllStandardOutput().toStdString();
  QThread::msleep(300);  // the answers reach the pane in the same turn of the loop

  const QString window = WindowOf(gang.processId());
  ASSERT_FALSE(window.isEmpty());
  KeyInto(window, QStringLiteral("alt+x"));  // the Exit button

  // The box is the program's only visible window once the main window has gone; Return
  // closes it. Windows that come and go while it opens may take a key first, so the key
  // goes to the visible window until the program ends.
  bool boxSeen = false;
  bool ended = false;
  clock.restart();
  while (!ended && clock.elapsed() < kWaitMs) {
    const QString box = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(gang.processId())},
                                false)
                            .section('\n', 0, 0);
    if (!box.isEmpty() && box != window) {
      boxSeen = true;
      KeyInto(box, QStringLiteral("Return"), false);
    }
    ended = gang.waitForFinished(300);
  }
  EXPECT_TRUE(boxSeen) << "no box appeared";
  if (!ended) {
    gang.kill();
    gang.waitForFinished();
  }
  sim.terminate();
  sim.waitForFinished(kWaitMs);
  ASSERT_TRUE(ended) << "the program did not end after the box was closed";
  EXPECT_EQ(gang.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(gang.exitCode(), 0) << gang.readAllStandardError().toStdString();
  for (const auto& entry : fs::directory_iterator(start)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.rfind("MTx_", 0), 0U) << "left behind: " << name;
    EXPECT_NE(name.front(), '.') << "left behind: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, BuiltProgramExit,
                         ::testing::Values(StartFolder::kReadOnly, StartFolder::kFull),
                         [](const auto& info) {
                           return info.param == StartFolder::kReadOnly ? std::string("ReadOnly")
                                                                       : std::string("Full");
                         });

}  // namespace
}  // namespace velmir::gang
