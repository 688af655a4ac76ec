// A device failure opens a modal error box. While it is open the other channels, and the
// failed one, go on receiving through the main loop, and the core is never entered from
// inside one of its own handlers.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <map>

#include "gang/channel/channel.h"
#include "tests/gang/ui/ui_rig.h"
#include "tests/support/pane_text.h"

namespace velmir::gang::ui {
namespace {

TEST(FailureBox, ChannelsKeepReceivingWhileItIsOpen) {
  WindowRig rig;
  GangCore& core = rig.window->Core();
  rig.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));

  rig.Deliver(3, IdentifyFrame("Velmir200-MT V14"));
  rig.Deliver(5, IdentifyFrame("Velmir200-MT V14"));
  ASSERT_TRUE(core.Channel(3).Connected);
  ASSERT_TRUE(core.Channel(5).Connected);

  int depth = 0;
  int deepest = 0;
  std::map<int, int> reportsWithBoxOpen;
  IdlePacketWatch watch;
  GangCoreTestAccess::WatchIdlePackets(core, watch);
  watch.onPacket = [&](int device, std::span<const std::uint8_t>) {
    ++depth;
    deepest = std::max(deepest, depth);
    if (OpenBox() != nullptr) ++reportsWithBoxOpen[device];
    --depth;
  };

  // Channel 3 waits for the download start reply and gets a damaged frame instead.
  GangCoreTestAccess::SetPendingCmd(core, 3, PendingCommand::kDownloadStart);
  GangCoreTestAccess::StartDeviceProgress(core, 3, 10);
  bool handlerReturned = false;
  rig.Deliver(3, {0xC0, 1, 2, 3, 4, 5, 6, 0xC0});
  handlerReturned = true;
  EXPECT_EQ(OpenBox(), nullptr);
  EXPECT_FALSE(core.Channel(3).Busy);
  EXPECT_TRUE(rig.window->GaugeBars[2]->isRed());

  // Once the box is up, both channels receive reports through the main loop.
  bool boxSeen = false;
  bool returnedBeforeBox = false;
  QTimer feeder;
  QObject::connect(&feeder, &QTimer::timeout, [&] {
    if (OpenBox() == nullptr || boxSeen) return;
    boxSeen = true;
    returnedBeforeBox = handlerReturned;
    rig.Deliver(3, ReportFrame(0x20, 1));
    rig.Deliver(5, ReportFrame(0x20, 2));
    rig.Deliver(5, ReportFrame(0x21, 3));
  });
  feeder.start(5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxSeen; }));
  feeder.stop();

  EXPECT_TRUE(returnedBeforeBox);
  EXPECT_EQ(reportsWithBoxOpen[3], 1);
  EXPECT_EQ(reportsWithBoxOpen[5], 2);
  EXPECT_EQ(deepest, 1);

  // The failure's own line follows the operator's OK.
  QMessageBox* box = OpenBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  const std::string text = box->text().toStdString();
  const std::size_t before = core.PaneLines().LineCount();
  box->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return core.PaneLines().LineCount() > before; }));
  const std::string last = LastLine(core.PaneLines());
  EXPECT_NE(last.find(" Device 3 : " + text), std::string::npos) << last;
  EXPECT_EQ(OpenBox(), nullptr);
}

// The timer keeps ticking under an open box as well.
TEST(FailureBox, TimerRunsWhileItIsOpen) {
  WindowRig rig;
  GangCore& core = rig.window->Core();
  rig.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));
  rig.Deliver(4, IdentifyFrame("Velmir200-MT V14"));
  ASSERT_TRUE(core.Channel(4).Connected);

  GangCoreTestAccess::State(core).MessageBox("File \"x.bin\" has been saved!");
  ASSERT_TRUE(QTest::qWaitFor([] { return OpenBox() != nullptr; }));
  const std::uint16_t ticks = core.Channel(4).TimeoutTicks;
  ASSERT_TRUE(QTest::qWaitFor([&] { return core.Channel(4).TimeoutTicks != ticks; }));
  EXPECT_NE(OpenBox(), nullptr);
  EXPECT_EQ(OpenBox()->icon(), QMessageBox::NoIcon);
}

}  // namespace
}  // namespace velmir::gang::ui
