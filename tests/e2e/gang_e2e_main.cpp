// The gang programmer's window against velmir-sim, on the offscreen platform.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Each test points XDG_RUNTIME_DIR at a port table of its own; until then, an empty one.
  QTemporaryDir runtimeDir;
  if (!runtimeDir.isValid()) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
