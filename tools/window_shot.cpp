// velmir-window-shot: pictures the gang programmer's main window at work, for the README.
// Run in a folder that `velmir-sim --write-samples` filled, with simulated units in the port
// table: the window finds them, the chip is chosen in the chip dialog, the image is loaded,
// and the window is saved as a PNG picture. With --production, the job is downloaded and the
// units produce for that many seconds before the picture (the production view at work); with
// --size the window is given that size first (the production view using the room).
//
// Usage: velmir-window-shot [--production SECONDS] [--size WxH] OUT.png IMAGE-FILE [CHIP]
#include <QApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <optional>

#include "gang/ui/about_box.h"
#include "gang/ui/main_window.h"

namespace {

using velmir::gang::ui::FileDialogs;
using velmir::gang::ui::FileFilter;
using velmir::gang::ui::MainWindow;

// The open dialog answers with the one image; nothing is saved.
class OneFile : public FileDialogs {
 public:
  explicit OneFile(QString file) : file_(std::move(file)) {}
  std::optional<QString> OpenFile(QWidget*, const QList<FileFilter>&) override { return file_; }
  std::optional<QString> SaveFile(QWidget*, const QList<FileFilter>&, const QString&) override {
    return std::nullopt;
  }

 private:
  QString file_;
};

// Runs the event loop until done() holds or the time is up.
template <typename Done>
bool WaitFor(Done done, int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  while (!done() && !deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

int FoundUnits(MainWindow& window) {
  int found = 0;
  for (int n = 1; n <= velmir::gang::kChannelCount; ++n) {
    if (window.Core().Channel(n).Connected) ++found;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(velmir::gang::ui::kProgramTitle));
  QStringList args = QApplication::arguments();
  args.removeFirst();
  int productionSeconds = 0;
  QSize size;
  while (args.size() >= 2 && args.front().startsWith(QStringLiteral("--"))) {
    const QString option = args.takeFirst();
    const QString value = args.takeFirst();
    if (option == QStringLiteral("--production")) {
      productionSeconds = value.toInt();
    } else if (option == QStringLiteral("--size")) {
      const QStringList wh = value.split(QLatin1Char('x'));
      if (wh.size() == 2) size = QSize(wh[0].toInt(), wh[1].toInt());
    } else {
      args.clear();
    }
  }
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: %s [--production SECONDS] [--size WxH] OUT.png IMAGE-FILE [CHIP]\n",
                 argv[0]);
    return 2;
  }
  const QString out = args[0];
  const QString image = args[1];
  const QString chip = args.size() > 2 ? args[2] : QStringLiteral("MT5725xx");

  MainWindow window;
  window.SetFileDialogs(std::make_unique<OneFile>(image));
  if (size.isValid()) window.resize(size);
  window.show();
  // Start-up searches; the units answer as the events come in.
  WaitFor([&] { return FoundUnits(window) == velmir::gang::kChannelCount; }, 10000);
  std::fprintf(stderr, "%d units found\n", FoundUnits(window));

  // The chip dialog, as the operator uses it: the chip's row, then OK.
  bool chosen = false;
  QTimer::singleShot(0, &window, [&] {
    velmir::gang::ui::ChipSelectDialog& dialog = *window.MTxChipSelectFm;
    const QList<QListWidgetItem*> rows = dialog.ListBoxChips->findItems(chip, Qt::MatchExactly);
    if (!rows.isEmpty()) {
      dialog.ListBoxChips->setCurrentItem(rows.front());
      chosen = true;
    }
    dialog.BitBtnOK->click();
  });
  window.GroupBox2->DevButton->click();
  if (!chosen) {
    std::fprintf(stderr, "no chip %s in the dialog\n", qPrintable(chip));
    return 1;
  }
  window.SpdBtnLoadApp->click();
  WaitFor([] { return false; }, 500);  // boxes and late lines settle
  if (productionSeconds > 0) {
    window.SpdBtnDownLoad->click();
    // A box (a unit gone, say) would stop nobody on the line; it is closed as the operator would.
    WaitFor(
        [] {
          for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
              box->accept();
            }
          }
          return false;
        },
        productionSeconds * 1000);
  }

  if (!window.grab().save(out, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
    return 1;
  }
  window.close();
  return 0;
}
