// The main window on a real X server, typed into with real key events: xdotool sends them
// through the server, which routes them to the window that has the X input focus, and Qt
// hands them to the focused field, bare Shift and Ctrl presses included.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTest>
#include <array>
#include <memory>

#include "gang/ui/main_window.h"
#include "tests/e2e/x_server.h"
#include "tests/support/memory_port.h"

namespace velmir::gang::ui {
namespace {

constexpr int kWaitMs = 10000;

// Runs xdotool with the arguments and waits for it; the events it sends are taken by the
// window once the test returns to the event loop.
void Xdotool(const QStringList& arguments) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), arguments);
  ASSERT_TRUE(tool.waitForFinished(kWaitMs)) << tool.errorString().toStdString();
  ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

class RealKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    const test::XServer* server = test::TheXServer();
    if (server == nullptr || server->Display().empty()) {
      GTEST_SKIP() << "no real X server: "
                   << (server ? server->SkipReason() : std::string("not started"));
    }
    PortArray pointers{};
    for (std::size_t i = 0; i < ports_.size(); ++i) pointers[i] = &ports_[i];
    window_ = std::make_unique<MainWindow>(pointers);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), kWaitMs));
  }

  void TearDown() override { window_.reset(); }

  // A real click in the middle of the field.
  void ClickInto(QWidget* field) {
    field->setEnabled(true);
    const QPoint at = field->mapToGlobal(field->rect().center());
    ASSERT_NO_FATAL_FAILURE(
        Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                 QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }, kWaitMs))
        << "focus is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
  }

  // Ctrl+A, the text, Return.
  void TypeOver(const QString& text) {
    ASSERT_NO_FATAL_FAILURE(Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
    ASSERT_NO_FATAL_FAILURE(
        Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text}));
    ASSERT_NO_FATAL_FAILURE(Xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
  }

  std::array<test::MemoryPort, kChannelCount> ports_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(RealKeys, TextTypedIntoAFieldStaysThere) {
  const std::pair<const char*, const char*> cases[] = {
      {"EditDevAddr", "0xAC"},
      {"SNEdit", "$1A2B3C"},
      {"GainEdit", "0X1F"},
      {"AddrEdit", "0x0000FFE0"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto* edit = window_->findChild<QLineEdit*>(QString::fromUtf8(name));
    ASSERT_NE(edit, nullptr);
    ASSERT_NO_FATAL_FAILURE(ClickInto(edit));
    ASSERT_NO_FATAL_FAILURE(TypeOver(QString::fromUtf8(text)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit->text() == QString::fromUtf8(text); }, kWaitMs))
        << "got " << edit->text().toStdString();
    QTest::qWait(100);  // Return and the key releases have been handled
    EXPECT_TRUE(edit->hasFocus());
  }
}

TEST_F(RealKeys, NumbersTypedIntoASpinBoxStayThere) {
  const std::pair<const char*, int> cases[] = {
      {"SpinEditVddTim", 250}, {"SpinEditPwDnTim", 1500}, {"SpinEditNumb", 25000}};
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    auto* spin = window_->findChild<QSpinBox*>(QString::fromUtf8(name));
    ASSERT_NE(spin, nullptr);
    ASSERT_NO_FATAL_FAILURE(ClickInto(spin));
    ASSERT_NO_FATAL_FAILURE(TypeOver(QString::number(value)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return spin->value() == value; }, kWaitMs))
        << "got " << spin->value();
    QTest::qWait(100);
    EXPECT_TRUE(spin->hasFocus());
  }
}

}  // namespace
}  // namespace velmir::gang::ui
