// The main of the test programs that need a QApplication: the offscreen platform, and a
// private, empty port table so that no search ever touches a real device of this machine;
// a test that needs units points XDG_RUNTIME_DIR at a port table of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir runtimeDir;
  if (!runtimeDir.isValid()) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit().constData(), 1);

  QApplication app(argc, argv);
  // One test's window closing (Exit, pressed with the mouse) must not end the event loops of
  // the tests after it, as it ends a program's.
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
