// The main window's database state at the menu bar's corner, against a private PostgreSQL
// server: up with the lines stored, down with the reason while the server is stopped and the
// lines that wait meanwhile counted, up again when it is back, and refused (with the reason) when
// the database's tables are not this program's version.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <string>

#include "gang/ui/station_dialog.h"
#include "record/production_entry.h"
#include "record/production_record.h"
#include "record/record_columns.h"
#include "store/conninfo.h"
#include "tests/gang/ui/ui_rig.h"
#include "tests/support/pg_cluster.h"

namespace velmir::gang::ui {
namespace {

// Waits (the window's timer running) until the label shows part; returns what it shows.
QString WaitFor(const QLabel& label, const QString& part) {
  for (int i = 0; i < 1500 && !label.text().contains(part); ++i) QTest::qWait(20);
  return label.text();
}

TEST(DatabaseState, FollowsTheDatabaseThroughAStopAStartAndARefusal) {
  testing_support::PgCluster db;
  if (!db.Available()) GTEST_SKIP() << db.Why();
  ASSERT_TRUE(db.Start());
  // The user's settings and the window's start folder are the test's own.
  static QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  QTemporaryDir work;
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(work.path()));
  const std::string record =
      work.filePath(QStringLiteral("Production_2026-12-15.csv")).toStdString();
  auto lines = [](int from, int to) {
    std::string text;
    for (int n = from; n <= to; ++n) {
      record::ProductionEntry entry;
      entry.isoTime = "2026-12-15T10:00:0" + std::to_string(n) + "+01:00";
      entry.channel = n;
      entry.resultCode = 6;
      entry.resultText = "Successed!";
      entry.totalOk = n;
      text += record::ProductionRecordLine(entry) + "\r\n";
    }
    return text;
  };
  {
    std::string text;
    for (std::string_view column : record::kColumnNames) {
      text += (text.empty() ? "" : ",") + std::string(column);
    }
    std::ofstream(record, std::ios::binary) << text << "\r\n" << lines(1, 3);
  }
  StationSettings station;
  station.identity.station = "A";
  station.database = db.ConnInfo();
  ASSERT_EQ(SaveStationSettings(station), "");
  {
    WindowRig rig;
    rig.window->show();
    const QLabel* label = rig.window->findChild<QLabel*>(QStringLiteral("DatabaseState"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(WaitFor(*label, QStringLiteral("Database up: 3 lines stored"))
                    .contains(QStringLiteral("Database up: 3 lines stored")))
        << label->text().toStdString();

    db.Stop();
    EXPECT_TRUE(WaitFor(*label, QStringLiteral("Database down")).contains(QStringLiteral("down")))
        << label->text().toStdString();
    // The reason, naming the database without its secrets.
    EXPECT_TRUE(
        label->toolTip().contains(QString::fromStdString(store::ShownDatabase(db.ConnInfo()))))
        << label->toolTip().toStdString();

    // Production goes on while the database is away: the lines wait in the record, and the
    // label counts them as they come.
    std::ofstream(record, std::ios::binary | std::ios::app) << lines(4, 5);
    EXPECT_EQ(WaitFor(*label, QStringLiteral("2 waiting")),
              QStringLiteral("Database down: 3 lines stored, 2 waiting"));
    std::ofstream(record, std::ios::binary | std::ios::app) << lines(6, 6);
    EXPECT_EQ(WaitFor(*label, QStringLiteral("3 waiting")),
              QStringLiteral("Database down: 3 lines stored, 3 waiting"));

    ASSERT_TRUE(db.Start());
    EXPECT_EQ(WaitFor(*label, QStringLiteral("Database up: 6 lines stored")),
              QStringLiteral("Database up: 6 lines stored"))
        << "the waiting lines stored, none left waiting";

    ASSERT_EQ(db.Exec("UPDATE velmir_schema SET version = 99"), "");
    db.Stop();
    ASSERT_TRUE(db.Start());
    EXPECT_TRUE(
        WaitFor(*label, QStringLiteral("Database refused")).contains(QStringLiteral("refused")))
        << label->text().toStdString();
    EXPECT_TRUE(label->toolTip().contains(QStringLiteral("schema version 99")))
        << label->toolTip().toStdString();
    EXPECT_EQ(db.Query("SELECT count(*) FROM production_record"), "6") << "nothing stored twice";
  }
  QDir::setCurrent(before);
  EXPECT_EQ(SaveStationSettings({}), "");
}

}  // namespace
}  // namespace velmir::gang::ui
