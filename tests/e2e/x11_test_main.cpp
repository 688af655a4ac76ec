// The main of the tests that need a real X server: a private Xvfb, on which Qt runs with its
// X11 platform; without one Qt runs offscreen and the tests skip. As in every window test, a
// private, empty port table keeps searches away from this machine's devices.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include "tests/e2e/x_server.h"

// Qt's X11 platform keeps a D-Bus connection whose buffer libdbus frees only when the
// process is gone; that is no leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<velmir::test::XServer> server;
  // Listing the tests (the build does, to register them) needs no server.
  if (!GTEST_FLAG_GET(list_tests)) server = std::make_unique<velmir::test::XServer>();
  velmir::test::SetTheXServer(server.get());
  if (server && !server->Display().empty()) {
    ::setenv("DISPLAY", server->Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QTemporaryDir runtimeDir;
  if (!runtimeDir.isValid()) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit().constData(), 1);

  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  return status;
}
