#include "lib/logger/logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/logger/log_report.h"
#include "lib/logger/registry.h"
#include "lib/logger/split.h"
#include "tests/support/temp_folder.h"

namespace corvqxia::logger {
namespace {

class ManualClock final : public Clock {
 public:
  TimePoint Now() const override { return now_; }
  void Advance(TimePoint::duration by) { now_ += by; }

 private:
  TimePoint now_ = TimePoint() + std::chrono::hours(24 * 365 * 50);
};

// The lines of a log file, which must all end in "\r\n".
std::vector<std::string> FileLines(const std::string& content) {
  std::vector<std::string> lines;
  for (const std::string_view piece : Split(content, '\n')) lines.emplace_back(piece);
  EXPECT_EQ(lines.back(), "") << "no line end at the end of the file";
  lines.pop_back();
  for (std::string& line : lines) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return lines;
}

// A log line of `level` with `msg` (as written) from this file.
std::regex LinePattern(const std::string& level, const std::string& msg, const std::string& func) {
  return std::regex(R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" level=)re" + level +
                    " msg=" + msg + " func=" + func + R"( file="logger_test\.cc:\d+")");
}

class LoggerTest : public ::testing::Test {
 protected:
  void Reset(const std::string& levels) {
    registry_.ResetLogPathAndLogLevel(dir_.Join("service.log"),
                                      dir_.WriteFile("component.debug", levels));
  }
  std::vector<std::string> ServiceLog() const { return FileLines(dir_.ReadFile("service.log")); }

  testing::TempFolder dir_;
  ManualClock clock_;
  LogReport report_{clock_};
  Registry registry_{report_};
};

TEST_F(LoggerTest, BeforeResetEntriesGoToStandardOutputAtInfo) {
  CLogger& log = registry_.NewWithPath("lib_db", dir_.Join("own.log"));
  ::testing::internal::CaptureStdout();
  log.Info("opened {} of {}", 1, 2);
  log.Debug("hidden");
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(std::regex_match(out, std::regex(R"(time="[^"]+" level=info msg="opened 1 of 2" )"
                                               R"(func=TestBody file="logger_test\.cc:\d+"\n)")))
      << out;
  EXPECT_EQ(dir_.ReadFile("own.log"), "");
}

TEST_F(LoggerTest, ResetWritesCrlfLinesIntoTheDefaultPath) {
  CLogger& db = registry_.NewWithPath("lib_db", "");
  CLogger& service = registry_.NewWithPath("lib_service", "");
  Reset("lib_db=5\n");

  db.Debug("query {}", "users");
  service.Debug("hidden");
  service.Info("started");
  db.Warning("slow");
  service.Error("failed: {}", "disk full");

  const std::vector<std::string> lines = ServiceLog();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(lines[0], LinePattern("debug", "\"query users\"", "TestBody")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], LinePattern("info", "started", "TestBody"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], LinePattern("warning", "slow", "TestBody"))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], LinePattern("error", "\"failed: disk full\"", "TestBody")))
      << lines[3];
}

TEST_F(LoggerTest, TheLevelsFileSetsEachComponentsLevel) {
  const struct {
    const char* levels;
    Level db;       // the level lib_db ends at
    Level service;  // the level lib_service ends at
  } cases[] = {
      {"lib_db=5", Level::kDebug, Level::kInfo},
      {"lib_db=5\n", Level::kDebug, Level::kInfo},
      {"lib_db=5\r\n", Level::kInfo, Level::kInfo},
      {"lib_service=2\r\nlib_db=5", Level::kDebug, Level::kInfo},
      {"lib_service=2\nlib_db=6", Level::kTrace, Level::kError},
      {"lib_db=1", Level::kFatal, Level::kInfo},
      {"lib_db=9\nlib_service=-1", Level::kTrace, Level::kTrace},
      {"", Level::kInfo, Level::kInfo},
  };
  const Level all[] = {Level::kFatal, Level::kError, Level::kWarning,
                       Level::kInfo,  Level::kDebug, Level::kTrace};
  for (const auto& c : cases) {
    ManualClock clock;
    LogReport report(clock);
    Registry registry(report);
    CLogger& db = registry.NewWithPath("lib_db", "");
    CLogger& service = registry.NewWithPath("lib_service", "");
    registry.ResetLogPathAndLogLevel(dir_.Join("service.log"),
                                     dir_.WriteFile("component.debug", c.levels));
    for (const Level level : all) {
      EXPECT_EQ(db.Enabled(level), level <= c.db) << c.levels << " lib_db " << int(level);
      EXPECT_EQ(service.Enabled(level), level <= c.service)
          << c.levels << " lib_service " << int(level);
    }
  }
}

TEST_F(LoggerTest, LevelZeroWritesNothing) {
  CLogger& db = registry_.NewWithPath("lib_db", "");
  Reset("lib_db=0");
  EXPECT_FALSE(db.Enabled(Level::kFatal));
  db.Error("hidden");
  EXPECT_EQ(dir_.ReadFile("service.log"), "");
}

TEST_F(LoggerTest, LoggersOfOneNameShareItsLevel) {
  CLogger& channel = registry_.NewWithPath("lib_ipc", "");
  CLogger& actions = registry_.NewWithPath("lib_ipc", "");
  Reset("lib_ipc=6");
  EXPECT_TRUE(channel.Enabled(Level::kTrace));
  EXPECT_TRUE(actions.Enabled(Level::kTrace));
}

TEST_F(LoggerTest, ALoggerMadeAfterResetTakesThePathAndLevel) {
  Reset("lib_auto_update=5");
  CLogger& late = registry_.NewWithPath("lib_auto_update", "");
  CLogger& other = registry_.NewWithPath("lib_command", "");
  late.Debug("late");
  other.Debug("hidden");
  other.Info("other");

  const std::vector<std::string> lines = ServiceLog();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], LinePattern("debug", "late", "TestBody"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], LinePattern("info", "other", "TestBody"))) << lines[1];
}

TEST_F(LoggerTest, ALoggerWithAPathOfItsOwnKeepsIt) {
  CLogger& own = registry_.NewWithPath("lib_updater", dir_.Join("updater.log"));
  Reset("");
  own.Info("mine");
  EXPECT_EQ(FileLines(dir_.ReadFile("updater.log")).size(), 1u);
  EXPECT_EQ(dir_.ReadFile("service.log"), "");
}

TEST_F(LoggerTest, ErrorsAreNotedForTheLogReport) {
  CLogger& db = registry_.NewWithPath("lib_db", "");
  Reset("");
  db.Warning("not an error");
  clock_.Advance(std::chrono::seconds(10));
  EXPECT_FALSE(report_.NeedReport());

  db.Error("an error");
  clock_.Advance(std::chrono::seconds(10));
  EXPECT_TRUE(report_.NeedReport());
}

TEST_F(LoggerTest, FatalWritesTheEntryAndEndsTheProcess) {
  CLogger& service = registry_.NewWithPath("lib_service", "");
  Reset("");
  EXPECT_EXIT(service.Fatal("cannot start: {}", 7), ::testing::ExitedWithCode(1), "");

  const std::vector<std::string> lines = ServiceLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], LinePattern("fatal", "\"cannot start: 7\"", "TestBody")))
      << lines[0];
}

TEST_F(LoggerTest, EntriesFromManyThreadsStayWhole) {
  CLogger& db = registry_.NewWithPath("lib_db", "");
  CLogger& ipc = registry_.NewWithPath("lib_ipc", "");
  Reset("");
  constexpr int kThreads = 4;
  constexpr int kEntries = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CLogger& log = t % 2 == 0 ? db : ipc;
      for (int i = 0; i < kEntries; ++i) log.Info("entry {} of thread {}", i, t);
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> lines = ServiceLog();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEntries));
  const std::regex pattern = LinePattern("info", R"("entry \d+ of thread \d")", "TestBody");
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, pattern)) << line;
  }
}

// The process-wide component list behind New; the only test of this binary that uses it.
TEST(ProcessLoggersTest, NewAndResetLogPathAndLogLevel) {
  testing::TempFolder dir;
  CLogger& early = New("lib_handler");
  ResetLogPathAndLogLevel(dir.Join("service.log"),
                          dir.WriteFile("component.debug", "lib_handler=5\nlib_system=5"));
  CLogger& late = New("lib_system");
  early.Debug("early");
  late.Debug("late");

  const std::vector<std::string> lines = FileLines(dir.ReadFile("service.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], LinePattern("debug", "early", "TestBody"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], LinePattern("debug", "late", "TestBody"))) << lines[1];
}

}  // namespace
}  // namespace corvqxia::logger
