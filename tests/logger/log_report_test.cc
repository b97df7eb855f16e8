#include "lib/logger/log_report.h"

#include <gtest/gtest.h>

#include <chrono>

#include "lib/logger/hook.h"

namespace corvqxia::logger {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

class ManualClock final : public Clock {
 public:
  TimePoint Now() const override { return now_; }
  void Advance(Clock::TimePoint::duration by) { now_ += by; }

 private:
  TimePoint now_ = TimePoint() + hours(24 * 365 * 50);
};

class LogReportTest : public testing::Test {
 protected:
  ManualClock clock_;
  LogReport report_{clock_};
};

TEST_F(LogReportTest, NoErrorNoReport) {
  EXPECT_FALSE(report_.NeedReport());
  clock_.Advance(hours(48));
  EXPECT_FALSE(report_.NeedReport());
}

TEST_F(LogReportTest, AReportIsDueTenSecondsAfterTheFirstError) {
  report_.NotifyErrorFired();
  clock_.Advance(seconds(9));
  report_.NotifyErrorFired();  // a later error does not move the first one
  EXPECT_FALSE(report_.NeedReport());
  clock_.Advance(seconds(1));
  EXPECT_TRUE(report_.NeedReport());
  EXPECT_TRUE(report_.NeedReport());  // asking does not change the state
}

TEST_F(LogReportTest, AtMostOneReportADay) {
  report_.NotifyErrorFired();
  clock_.Advance(hours(1));
  report_.NotifyErrorFired();
  ASSERT_TRUE(report_.NeedReport());
  report_.SetLastErrorSent(clock_.Now());
  EXPECT_FALSE(report_.NeedReport());

  // A second error five hours after the report waits for the day to pass.
  clock_.Advance(hours(5));
  report_.NotifyErrorFired();
  clock_.Advance(seconds(10));
  EXPECT_FALSE(report_.NeedReport());
  clock_.Advance(hours(19) - seconds(11));
  EXPECT_FALSE(report_.NeedReport());
  clock_.Advance(seconds(1));
  EXPECT_TRUE(report_.NeedReport());
}

TEST_F(LogReportTest, AnErrorLongAfterTheLastReportIsReportedAfterTenSeconds) {
  report_.SetLastErrorSent(clock_.Now());
  clock_.Advance(hours(30));
  report_.NotifyErrorFired();
  EXPECT_FALSE(report_.NeedReport());
  clock_.Advance(seconds(10));
  EXPECT_TRUE(report_.NeedReport());
}

// The wall clock set back after a report, or after an error, restarts the wait from the new time
// rather than stretching it by the size of the jump.
TEST_F(LogReportTest, AClockSetBackRestartsTheWaitsInsteadOfStretchingThem) {
  report_.SetLastErrorSent(clock_.Now());
  clock_.Advance(-hours(24 * 30));
  report_.NotifyErrorFired();
  clock_.Advance(hours(24));
  EXPECT_TRUE(report_.NeedReport()) << "a day after the jump";

  report_.SetLastErrorSent(clock_.Now());
  clock_.Advance(hours(30));
  report_.NotifyErrorFired();
  clock_.Advance(-hours(5));
  EXPECT_FALSE(report_.NeedReport());
  clock_.Advance(seconds(10));
  EXPECT_TRUE(report_.NeedReport()) << "ten seconds after the error, the jump not counted";
}

TEST_F(LogReportTest, TheHookNotesErrorsAndFatalEntriesOnly) {
  const struct {
    spdlog::level::level_enum level;
    bool noted;
  } cases[] = {
      {spdlog::level::critical, true}, {spdlog::level::err, true},    {spdlog::level::warn, false},
      {spdlog::level::info, false},    {spdlog::level::debug, false},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    LogReport report(clock);
    Hook hook(report);
    ASSERT_TRUE(hook.should_log(c.level));
    hook.log(spdlog::details::log_msg("lib_db", c.level, "entry"));
    clock.Advance(seconds(10));
    EXPECT_EQ(report.NeedReport(), c.noted) << spdlog::level::to_string_view(c.level).data();
  }
}

TEST_F(LogReportTest, TheHookTakesTheLevelsFatalToDebug) {
  Hook hook(report_);
  EXPECT_TRUE(hook.should_log(spdlog::level::critical));
  EXPECT_TRUE(hook.should_log(spdlog::level::debug));
  EXPECT_FALSE(hook.should_log(spdlog::level::trace));
}

}  // namespace
}  // namespace corvqxia::logger
