// The real main window, with its Qt ports, in a fresh working folder, beside a velmir-sim
// process that plays the units.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gang/ui/main_window.h"
#include "tests/support/gang_core_access.h"
#include "tests/support/pane_text.h"

namespace velmir::gang::ui {

inline constexpr int kWaitMs = 10000;

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Presses a button as the operator does, with a left click in its middle, which only a shown
// and enabled button takes.
inline void Press(QAbstractButton* button) {
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString() << " is hidden";
  ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " is disabled";
  QTest::mouseClick(button, Qt::LeftButton);
}

class GangWindowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtimeDir_.isValid());
    ASSERT_TRUE(workDir_.isValid());
    // The port table lives under XDG_RUNTIME_DIR: the simulator registers its units there and
    // the window lists them from there.
    const char* saved = ::getenv("XDG_RUNTIME_DIR");
    savedRuntimeDir_ = saved ? saved : "";
    hadRuntimeDir_ = saved != nullptr;
    ::setenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit().constData(), 1);
    savedCurrentDir_ = QDir::currentPath();
    QDir::setCurrent(workDir_.path());
  }

  void TearDown() override {
    window_.reset();
    StopSim();
    QDir::setCurrent(savedCurrentDir_);
    if (hadRuntimeDir_) {
      ::setenv("XDG_RUNTIME_DIR", savedRuntimeDir_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // The chips' bootloader files and the sample images, as velmir-sim writes them, in the
  // working folder (the window's start folder).
  void WriteSamples() {
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QStringLiteral(VELMIR_SIM_PATH), {"--write-samples", workDir_.path()});
    ASSERT_TRUE(writer.waitForFinished(10000));
    ASSERT_EQ(writer.exitCode(), 0);
  }

  // Starts velmir-sim and waits for its "ready" line.
  void StartSim(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_.path());
    sim_.setProcessEnvironment(env);
    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim_.start(QStringLiteral(VELMIR_SIM_PATH), args);
    ASSERT_TRUE(sim_.waitForStarted(5000)) << sim_.errorString().toStdString();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Contains(simOutput_, "ready\n")) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "no ready line: " << simOutput_;
      ASSERT_EQ(sim_.state(), QProcess::Running) << simOutput_;
      sim_.waitForReadyRead(100);
      simOutput_ += sim_.readAllStandardOutput().toStdString();
    }
  }

  void StopSim() {
    if (sim_.state() == QProcess::NotRunning) return;
    sim_.terminate();  // SIGTERM: the simulator takes its port entries away
    if (!sim_.waitForFinished(5000)) {
      sim_.kill();
      sim_.waitForFinished(5000);
    }
  }

  // The real window, shown in the working folder: start-up runs the first search.
  void OpenWindow() {
    window_ = std::make_unique<MainWindow>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  GangCore& Core() { return window_->Core(); }
  std::vector<std::string> Lines() { return AllLines(Core().PaneLines()); }

  std::vector<std::string> LinesWith(const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& line : Lines()) {
      if (Contains(line, part)) out.push_back(line);
    }
    return out;
  }

  // Index of the first pane line that ends with end, or -1.
  int LineIndex(const std::string& end) {
    const std::vector<std::string> lines = Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (EndsWith(lines[i], end)) return static_cast<int>(i);
    }
    return -1;
  }

  // Closes every open message box and returns their texts.
  QStringList CloseBoxes() {
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      texts << box->text();
      Press(box->button(QMessageBox::Ok));
    }
    return texts;
  }

  bool WaitForFound(std::size_t count) {
    return QTest::qWaitFor([&] { return LinesWith("Find Device : ").size() >= count; }, kWaitMs);
  }

  std::vector<std::string> BoxItems() {
    std::vector<std::string> items;
    for (int i = 0; i < window_->ComboBoxCOM->count(); ++i) {
      items.push_back(window_->ComboBoxCOM->itemText(i).toStdString());
    }
    return items;
  }

  QTemporaryDir runtimeDir_;
  QTemporaryDir workDir_;
  std::string savedRuntimeDir_;
  bool hadRuntimeDir_ = false;
  QString savedCurrentDir_;
  QProcess sim_;
  std::string simOutput_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace velmir::gang::ui
