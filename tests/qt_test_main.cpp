// The main of the test programs that need a QApplication: the offscreen platform with one
// screen of 1280x1024 (the smallest the windows are made for; the platform's own is 800x600),
// and a private, empty port table so that no search ever touches a real device of this
// machine; a test that needs units points XDG_RUNTIME_DIR at a port table of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  QTemporaryDir runtimeDir;
  if (!runtimeDir.isValid()) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit().constData(), 1);
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform == "offscreen") {
    const QString config = runtimeDir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"screens": [{"name": "Screen1", "x": 0, "y": 0, "width": 1280,)"
                   R"( "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0) {
      return 1;
    }
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
  }

#ifdef VELMIR_TEST_SCALE_FACTOR
  // A program of window tests at a larger size, as a desktop with QT_SCALE_FACTOR set shows it.
  qputenv("QT_SCALE_FACTOR", VELMIR_TEST_SCALE_FACTOR);
#endif

  QApplication app(argc, argv);
  // VELMIR_TEST_FONT_SCALE: the window tests with a larger application font, as a desktop
  // whose user chose one gives it.
  if (const double scale = qEnvironmentVariable("VELMIR_TEST_FONT_SCALE").toDouble(); scale > 0) {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * scale);
    QApplication::setFont(font);
  }
  // One test's window closing (Exit, pressed with the mouse) must not end the event loops of
  // the tests after it, as it ends a program's.
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
