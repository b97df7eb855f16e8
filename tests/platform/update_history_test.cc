#include "lib/platform/update_history.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "lib/platform/file.h"
#include "lib/platform/windows_error.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

std::vector<std::pair<std::string, std::int32_t>> Entries() {
  Result<std::vector<UpdateHistoryEntry>> history = QueryUpdateHistory();
  EXPECT_THAT(history, testing::IsOk());
  std::vector<std::pair<std::string, std::int32_t>> entries;
  if (history.ok()) {
    for (const UpdateHistoryEntry& entry : *history) {
      entries.emplace_back(entry.title, entry.result_code);
    }
  }
  return entries;
}

Error WriteHistoryFile(const TempMachineRoot& root, const std::string& content) {
  RETURN_IF_ERROR(CreateDirectories(root.Join("Windows/System32/config")));
  return WriteFileAtomically(root.Join("Windows/System32/config/update_history.json"), content,
                             0600);
}

TEST(UpdateHistoryTest, AMachineThatRanNoUpdateHasAnEmptyHistory) {
  TempMachineRoot root;
  EXPECT_TRUE(Entries().empty());
}

TEST(UpdateHistoryTest, RecordedEntriesComeBackInOrder) {
  TempMachineRoot root;
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::vector<std::pair<std::string, std::int32_t>> recorded = {
      {"Security Update (KB5034441)", kOrcInProgress},
      {"", kOrcSucceeded},
      {"Défenseur \"quoted\"", kOrcAborted},
      {"KB-low", kMin},
      {"KB-high", kMax},
  };
  for (const auto& [title, code] : recorded) {
    ASSERT_TRUE(RecordUpdate({title, code}).ok()) << title;
  }
  EXPECT_EQ(Entries(), recorded);
}

TEST(UpdateHistoryTest, MissingFieldsReadAsEmptyTitleAndNotStarted) {
  TempMachineRoot root;
  ASSERT_TRUE(
      WriteHistoryFile(root, R"({"history": [{"title": "KB1"}, {"result_code": 4}]})").ok());
  const std::vector<std::pair<std::string, std::int32_t>> expected = {{"KB1", kOrcNotStarted},
                                                                      {"", kOrcFailed}};
  EXPECT_EQ(Entries(), expected);
}

TEST(UpdateHistoryTest, RecordLeavesADamagedHistoryAsItIs) {
  TempMachineRoot root;
  const std::string damaged = R"({"history": [{"title": 7}]})";
  ASSERT_THAT(WriteHistoryFile(root, damaged), testing::IsOk());
  EXPECT_EQ(RecordUpdate({"KB1", kOrcInProgress}).SystemCode(), kErrorFileCorrupt);
  Result<std::string> content = ReadFile(root.Join("Windows/System32/config/update_history.json"));
  ASSERT_THAT(content, testing::IsOk());
  EXPECT_EQ(*content, damaged);
}

}  // namespace
}  // namespace corvqxia::platform
