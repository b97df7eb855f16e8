#include "lib/platform/emulated/state_store.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "lib/platform/file.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform::emulated {
namespace {

Error SetCounter(boost::json::value& document, std::int64_t value) {
  document = {{"counter", value}};
  return {};
}

TEST(StateStoreTest, StateFolderIsUnderTheMachineRoot) {
  TempMachineRoot root;
  EXPECT_EQ(StateFolder(), root.Join("Windows/System32/config"));
}

TEST(StateStoreTest, MissingStateFileReadsAsNull) {
  TempMachineRoot root;
  auto state = ReadState("computer.json");
  ASSERT_THAT(state, testing::IsOk());
  EXPECT_TRUE(state->is_null());
}

TEST(StateStoreTest, UpdateCreatesTheFolderAndReplacesTheFile) {
  TempMachineRoot root;
  ASSERT_TRUE(UpdateState("counter.json", [](boost::json::value& document) {
                EXPECT_TRUE(document.is_null());
                return SetCounter(document, 1);
              }).ok());
  ASSERT_TRUE(UpdateState("counter.json", [](boost::json::value& document) {
                EXPECT_EQ(document.at("counter").as_int64(), 1);
                return SetCounter(document, 2);
              }).ok());

  auto state = ReadState("counter.json");
  ASSERT_THAT(state, testing::IsOk());
  EXPECT_EQ(*state, boost::json::parse(R"({"counter":2})"));
  // Only the state file and the lock file are left: no temporary file.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(StateFolder())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{".state.lock", "counter.json"}));
}

TEST(StateStoreTest, FailedChangeLeavesTheFileAlone) {
  TempMachineRoot root;
  ASSERT_TRUE(UpdateState("counter.json", [](boost::json::value& document) {
                return SetCounter(document, 1);
              }).ok());
  const Error refused = Error::New("refused");
  const Error error = UpdateState("counter.json", [&](boost::json::value& document) {
    (void)SetCounter(document, 99);
    return refused;
  });
  EXPECT_TRUE(error.Is(refused));
  EXPECT_EQ(*ReadState("counter.json"), boost::json::parse(R"({"counter":1})"));
}

TEST(StateStoreTest, ConcurrentUpdatesLoseNothing) {
  TempMachineRoot root;
  constexpr int kThreads = 4;
  constexpr int kIncrements = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kIncrements; ++i) {
        const Error error = UpdateState("counter.json", [](boost::json::value& document) {
          const std::int64_t now = document.is_null() ? 0 : document.at("counter").as_int64();
          return SetCounter(document, now + 1);
        });
        EXPECT_TRUE(error.ok()) << error.Message();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ReadState("counter.json")->at("counter").as_int64(), kThreads * kIncrements);
}

TEST(StateStoreTest, StateFileThatIsNotJsonIsAnError) {
  TempMachineRoot root;
  ASSERT_THAT(CreateDirectories(StateFolder()), testing::IsOk());
  const std::string path = JoinPath(StateFolder(), "computer.json");
  ASSERT_THAT(WriteFileAtomically(path, "{\"netbios_name\": ", 0644), testing::IsOk());
  auto state = ReadState("computer.json");
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().Message().rfind("state file " + path + " is not JSON: ", 0), 0u)
      << state.error().Message();
  EXPECT_FALSE(UpdateState("computer.json", [](boost::json::value&) { return Error(); }).ok());
}

}  // namespace
}  // namespace corvqxia::platform::emulated
