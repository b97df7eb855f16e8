// The agent under load for a bounded time: 10,000 directory users at the cloud, the first hundred
// of them mirrored onto local accounts, 500 commands, a day of activity events, and a reconnection
// every few seconds. (The emulated machine reads and rewrites its whole account file at every
// account operation, several per mirrored user, so thousands of local accounts would take hours.)
// Its resident memory and its threads at idle, once the load is in place and again after the run,
// are printed and compared. Disabled in the ordinary runs; scripts/soak runs it, for the seconds in
// CORVQXIA_SOAK_SECONDS (default 60).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lib/db/activity_db.h"
#include "tests/e2e/deployment.h"

namespace corvqxia::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr int kUsers = 10000;
constexpr int kLocalAccounts = 100;
constexpr int kCommands = 500;
constexpr int kActivityEvents = 20000;  // a busy day: one every four seconds or so
constexpr auto kReconnectEvery = 3s;
constexpr auto kDefaultRun = 60s;
// Idle: the device has sent nothing for this long.
constexpr auto kQuiet = 2s;
constexpr auto kLoadLimit = 300s;
// The resident memory after the run may exceed the one before by a tenth, or by 4 MiB when that is
// more. Each connection uploads a hundred of the cached activity events, and SQLite keeps the pages
// it read in its page cache (2 MiB by default): the memory grows by about 10 KiB a reconnection
// until the cache is full or the events are all sent, then stays (a 720 s run: +2.0 MiB over the
// first 200 reconnections, flat over the last 37). The agent runs with one malloc arena: with
// glibc's default of an arena per thread, the threads of each new connection draw on arenas of
// their own and the resident memory wanders up by several MiB in steps whether or not anything
// leaks; with one arena a leak shows.
constexpr double kResidentGrowthTolerance = 0.1;
constexpr long kResidentSlackKiB = 4 * 1024;

std::string username(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "soak-%05d", index);
  return name;
}

std::chrono::seconds runLength() {
  const char* seconds = std::getenv("CORVQXIA_SOAK_SECONDS");
  return seconds != nullptr ? std::chrono::seconds(std::atoi(seconds)) : kDefaultRun;
}

class SoakTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("MALLOC_ARENA_MAX"); }

  // The directory users and the local accounts of the first kLocalAccounts: the first of each made
  // through the cloud and corvqxia-machine, the others copied from it straight into the cloud's
  // users.json and the machine's accounts.json (one at a time through the interfaces would take far
  // too long).
  void addUsers() {
    deployment_.AddUser({{"id", "u-" + username(0)},
                         {"username", username(0)},
                         {"displayName", "Soak " + username(0)},
                         {"password", "soak password"}});
    deployment_.Machine({"account", "add", username(0)});
    deployment_.StopCloud();

    const std::string users_file = deployment_.cloud_state() + "/users.json";
    json::array users = json::parse(ReadFile(users_file)).as_array();
    ASSERT_EQ(users.size(), 1u);
    const json::object user = users.front().as_object();
    const std::string accounts_file =
        deployment_.machine_root() + "/Windows/System32/config/accounts.json";
    json::object accounts = json::parse(ReadFile(accounts_file)).as_object();
    json::array& list = accounts.at("accounts").as_array();
    const json::object account = list.back().as_object();
    ASSERT_EQ(account.at("name"), username(0).c_str());
    const std::string machine_sid(accounts.at("machine_sid").as_string());
    const std::string sid = machine_sid + "-" + std::to_string(account.at("rid").as_int64());
    std::int64_t rid = accounts.at("next_rid").as_int64();
    for (int index = 1; index < kUsers; ++index) {
      json::object copy = user;
      copy["id"] = "u-" + username(index);
      copy["username"] = username(index);
      copy["displayName"] = "Soak " + username(index);
      users.push_back(std::move(copy));
      if (index >= kLocalAccounts) continue;
      json::object local = account;
      local["rid"] = rid;
      local["name"] = username(index);
      list.push_back(std::move(local));
      // The copy belongs to the groups of the first.
      for (json::value& group : accounts.at("groups").as_array()) {
        json::array& members = group.at("members").as_array();
        if (std::find(members.begin(), members.end(), json::value(sid)) != members.end()) {
          members.push_back(json::value(machine_sid + "-" + std::to_string(rid)));
        }
      }
      ++rid;
    }
    accounts["next_rid"] = rid;
    WriteFile(users_file, json::serialize(users));
    WriteFile(accounts_file, json::serialize(accounts));
    deployment_.RestartCloud();
  }

  void addCommands() {
    for (int index = 0; index < kCommands; ++index) {
      const HttpAnswer answer = deployment_.Admin(
          "POST", "/commands",
          json::serialize(json::object{{"tenant", Deployment::kTenant},
                                       {"id", "c-" + std::to_string(index)},
                                       {"type", "batch"},
                                       {"script", "echo " + std::to_string(index)},
                                       {"timeout", 30}}));
      ASSERT_EQ(answer.status, 201) << answer.body;
    }
  }

  // A day of activity events waiting in the activity cache, as a busy day of sign-ins leaves them
  // while the device is offline: stored in one transaction before the agent starts (recording them
  // through the pipe commits each one alone, which takes minutes).
  void addActivityEvents() {
    const db::Time now =
        std::chrono::time_point_cast<db::Time::duration>(std::chrono::system_clock::now());
    std::vector<db::ActivityCtx> events;
    events.reserve(kActivityEvents);
    for (int index = 0; index < kActivityEvents; ++index) {
      events.push_back({.Level = 0,
                        .LogTime = now - 24h + 24h * index / kActivityEvents,
                        .Actor = username(index % kUsers),
                        .Event = "user_login_succeeded",
                        .DisplayArgs = {username(index % kUsers), "soak"}});
    }
    db::activityDb store;
    ASSERT_TRUE(store.InitWithPath(deployment_.data_folder() + "/activity.db").ok());
    ASSERT_TRUE(store.InsertActivityCache(events).ok());
  }

  // The time of the last message the device sent, in milliseconds since 1970; 0 when none.
  std::int64_t lastMessageTime() {
    const json::value messages =
        deployment_.Admin("GET", "/devices/" + deployment_.device_uuid() + "/messages").Json();
    const json::array* list = messages.if_array();
    if (list == nullptr || list->empty()) return 0;
    return list->back().at("time").to_number<std::int64_t>();
  }

  // Waits until the device is connected and has sent nothing for kQuiet.
  bool waitIdle() {
    return WaitUntil(
        [&] {
          const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
          return deployment_.Connected() &&
                 now - lastMessageTime() > std::chrono::milliseconds(kQuiet).count();
        },
        kLoadLimit);
  }

  // How many times the device connected, as the cloud logged it.
  int connections() {
    const std::string log = ReadFile(deployment_.folder() + "/cloud.out");
    int count = 0;
    for (std::size_t at = log.find(" connected from "); at != std::string::npos;
         at = log.find(" connected from ", at + 1)) {
      ++count;
    }
    return count;
  }

  // Asks the device to reconnect, waits until it has and then until it is idle.
  bool reconnectAndSettle() {
    const int before = connections();
    return reconnect() && WaitUntil([&] { return connections() > before; }, kLoadLimit) &&
           waitIdle();
  }

  // Asks the device to reconnect, as after an approval; false when it was not connected.
  bool reconnect() {
    return deployment_
               .Admin("POST", "/devices/" + deployment_.device_uuid() + "/push",
                      R"({"channel":"notifyDevice","data":{"action":"approve"}})")
               .status == 200;
  }

  Deployment deployment_{"init", true, {"--password-iterations", "1000"}};
};

TEST_F(SoakTest, DISABLED_MemoryStaysFlatAndNoThreadLeaksUnderReconnections) {
  const auto start = std::chrono::steady_clock::now();
  const auto phase = [&](const char* name) {
    std::printf("soak: %s after %.1f s\n", name,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  };
  addUsers();
  addCommands();
  addActivityEvents();
  phase("users, commands and activity events added");
  // Measured with one malloc arena; the agent inherits the test's environment.
  ASSERT_EQ(::setenv("MALLOC_ARENA_MAX", "1", 1), 0);
  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  ASSERT_TRUE(WaitUntil([&] { return deployment_.SentData("commandDownload").size() >= kCommands; },
                        kLoadLimit))
      << deployment_.AgentLog();
  // Every local account mirrored (the last has its full name).
  ASSERT_TRUE(WaitUntil(
      [&] {
        const json::value accounts = json::parse(deployment_.Machine({"account", "list"}));
        return accounts.as_array().back().at("full_name") ==
               ("Soak " + username(kLocalAccounts - 1)).c_str();
      },
      kLoadLimit))
      << deployment_.AgentLog();
  phase("commands downloaded and accounts mirrored");
  // Two reconnections before the first measure, so that what a reconnection allocates once is in.
  ASSERT_TRUE(waitIdle());
  for (int warm_up = 0; warm_up < 2; ++warm_up) ASSERT_TRUE(reconnectAndSettle());
  phase("idle");
  const long resident_before = deployment_.AgentResidentKiB();
  const int threads_before = deployment_.AgentThreadCount();

  const int connections_before = connections();
  const auto end = std::chrono::steady_clock::now() + runLength();
  std::string samples;  // the resident memory during the run, for the record
  while (std::chrono::steady_clock::now() < end) {
    reconnect();
    std::this_thread::sleep_for(kReconnectEvery);
    ASSERT_TRUE(deployment_.AgentRunning()) << deployment_.AgentLog();
    samples += " " + std::to_string(deployment_.AgentResidentKiB());
  }
  std::printf("soak: RSS in KiB during the run:%s\n", samples.c_str());

  ASSERT_TRUE(waitIdle());
  phase("idle again");
  int threads_after = -1;
  const bool threads_back =
      WaitUntil([&] { return (threads_after = deployment_.AgentThreadCount()) <= threads_before; },
                kSettleLimit);
  const long resident_after = deployment_.AgentResidentKiB();
  const int reconnections = connections() - connections_before;
  std::printf(
      "soak: %d reconnections in %lld s; idle RSS %ld KiB before, %ld KiB after (%+.1f%%); "
      "threads %d before, %d after\n",
      reconnections, static_cast<long long>(runLength().count()), resident_before, resident_after,
      100.0 * (resident_after - resident_before) / resident_before, threads_before, threads_after);
  EXPECT_GT(reconnections, 0);
  EXPECT_TRUE(threads_back) << threads_after << " threads, " << threads_before << " before";
  EXPECT_LE(
      resident_after,
      resident_before + std::max(kResidentSlackKiB,
                                 static_cast<long>(resident_before * kResidentGrowthTolerance)));
}

}  // namespace
}  // namespace corvqxia::e2e
