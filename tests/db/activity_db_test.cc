#include "lib/db/activity_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/result_matchers.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::db {
namespace {

using namespace std::chrono_literals;

ActivityCtx Event(const std::string& name, std::vector<std::string> args) {
  return ActivityCtx{
      .ID = 0,
      .Level = 2,
      .LogTime = Time(std::chrono::sys_days(std::chrono::year(2025) / 1 / 2) + 3h + 123456789ns),
      .Actor = "alice",
      .Event = name,
      .DisplayArgs = std::move(args)};
}

class ActivityDbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.Init().ok()); }

  std::vector<ActivityCtx> List(std::int64_t limit) {
    std::vector<ActivityCtx> events;
    EXPECT_THAT(db_.ListActivityCache(limit, events), testing::IsOk());
    return events;
  }

  testing::TempMachineRoot root_;
  activityDb db_;
};

TEST(DisplayArgsTest, MarshalAndUnmarshal) {
  ActivityCtx event = Event("e", {"a \"b\"", "<c>&"});
  const std::string text = event.MarshalDisplayArgs();
  EXPECT_EQ(text, R"(["a \"b\"","\u003cc\u003e\u0026"])");
  ActivityCtx back;
  back.UnmarshalDisplayArgs(text);
  EXPECT_EQ(back.DisplayArgs, event.DisplayArgs);
  EXPECT_EQ(ActivityCtx{}.MarshalDisplayArgs(), "[]");

  for (const char* bad : {"not json", "{\"a\":1}", "[1,2]", ""}) {
    ActivityCtx kept = Event("e", {"x"});
    kept.UnmarshalDisplayArgs(bad);
    EXPECT_EQ(kept.DisplayArgs, std::vector<std::string>{"x"}) << bad;
  }
}

TEST_F(ActivityDbTest, InsertListAndDeleteInIdOrder) {
  const std::vector<ActivityCtx> events = {Event("one", {"1"}), Event("two", {}),
                                           Event("three", {"3", "33"})};
  ASSERT_THAT(db_.InsertActivityCache(events), testing::IsOk());
  std::vector<ActivityCtx> listed = List(2);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_LT(listed[0].ID, listed[1].ID);
  ActivityCtx expected = events[0];
  expected.ID = listed[0].ID;
  EXPECT_EQ(listed[0], expected);
  EXPECT_EQ(listed[1].Event, "two");

  const std::vector<std::int64_t> ids = {static_cast<std::int64_t>(listed[0].ID)};
  ASSERT_THAT(db_.DeleteActivityCache(ids), testing::IsOk());
  listed = List(10);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Event, "two");
  EXPECT_EQ(listed[1].DisplayArgs, (std::vector<std::string>{"3", "33"}));
}

TEST_F(ActivityDbTest, DisplayArgsThatAreNotJsonReadAsEmpty) {
  ASSERT_TRUE(db_.WithConn([](Connection& conn) {
                   return conn.ExecScript(
                       "INSERT INTO activity_cache (level, log_time, actor, event, display_args) "
                       "VALUES (1, '2025-01-02 03:00:00+00:00', 'a', 'e', 'not json')");
                 })
                  .ok());
  std::vector<ActivityCtx> listed = List(10);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].DisplayArgs.empty());
}

TEST_F(ActivityDbTest, ConcurrentWritersAndReadersAreSerialised) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        const std::vector<ActivityCtx> one = {Event("t" + std::to_string(t), {})};
        EXPECT_THAT(db_.InsertActivityCache(one), testing::IsOk());
        std::vector<ActivityCtx> events;
        EXPECT_THAT(db_.ListActivityCache(5, events), testing::IsOk());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(List(100).size(), 40u);
}

}  // namespace
}  // namespace corvqxia::db
