// The stamp of pane lines and log names: the system's short date and long time, in the
// locale the program set and the local time zone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <clocale>
#include <optional>
#include <string>

#include "gang/shell/shell.h"

namespace velmir::gang {
namespace {

// Sets TZ for one test and puts the old one back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

constexpr std::time_t kNoonishUtc = 1797330672;  // 2026-12-15 10:31:12 UTC

TEST(LocalDateTime, IsTheLocalesShortDateAndTimeInTheLocalZone) {
  std::setlocale(LC_ALL, "C");
  struct Case {
    const char* zone;
    const char* date;
    const char* time;
  } const cases[] = {
      {"UTC0", "12/15/26", "10:31:12"},
      {"CET-1", "12/15/26", "11:31:12"},
      {"XYZ+11", "12/14/26", "23:31:12"},  // the day before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    const TimeZone zone(c.zone);
    const DateTimeTexts texts = LocalDateTime::At(kNoonishUtc);
    EXPECT_EQ(texts.date, c.date);
    EXPECT_EQ(texts.time, c.time);
  }
}

TEST(LocalDateTime, NowIsThePresentSecond) {
  LocalDateTime clock;
  std::time_t before = 0;
  DateTimeTexts now;
  std::time_t after = 0;
  do {  // the same second on both sides of the call
    before = std::time(nullptr);
    now = clock.Now();
    after = std::time(nullptr);
  } while (before != after);
  EXPECT_EQ(now.Joined(), LocalDateTime::At(before).Joined());
  EXPECT_EQ(clock.Now().date.empty(), false);
}

}  // namespace
}  // namespace velmir::gang
