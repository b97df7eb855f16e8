#include "tools/cloud/command_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_machine_root.h"
#include "tools/cloud/command_results.h"

namespace corvqxia::tools::cloud {
namespace {

// An arbitrary present, in milliseconds since 1970-01-01 UTC.
constexpr std::int64_t kNow = 1'765'000'000'000;
constexpr std::int64_t kMinute = 60'000;

CommandUpdate Command(const std::string& id, const std::string& run_on,
                      std::optional<CommandSchedule> schedule = std::nullopt) {
  CommandUpdate update;
  update.Tenant = "t1";
  update.CommandID = id;
  update.Type = kScriptBatch;
  update.Script = "echo";
  update.Timeout = 5;
  update.RunOn = run_on;
  update.Schedule = schedule;
  return update;
}

std::vector<std::string> Ids(const Result<std::vector<CloudCommand>>& commands) {
  EXPECT_TRUE(commands.ok()) << commands.error().Message();
  std::vector<std::string> ids;
  if (commands.ok()) {
    for (const CloudCommand& command : *commands) ids.push_back(command.CommandID);
  }
  return ids;
}

class CommandDirectoryTest : public ::testing::Test {
 protected:
  std::unique_ptr<CommandDirectory> Open() {
    Result<std::unique_ptr<CommandDirectory>> directory = CommandDirectory::Open(machine_.root());
    EXPECT_TRUE(directory.ok()) << directory.error().Message();
    return directory.ok() ? std::move(*directory) : nullptr;
  }

  corvqxia::testing::TempMachineRoot machine_;
};

TEST_F(CommandDirectoryTest, ScheduledCommandsFallDueAtTheirTimesWithInjectedTime) {
  auto commands = Open();
  ASSERT_TRUE(commands);
  ASSERT_TRUE(commands->Add(Command("once", kRunOnSchedule, {{kNow + kMinute, 0}}), kNow).ok());
  ASSERT_TRUE(
      commands->Add(Command("hourly", kRunOnSchedule, {{kNow + kMinute, 3600}}), kNow).ok());
  ASSERT_TRUE(commands->Add(Command("manual", kRunOnDemand), kNow).ok());

  EXPECT_TRUE(Ids(commands->TakeDue(kNow + kMinute - 1)).empty());
  EXPECT_EQ(Ids(commands->TakeDue(kNow + kMinute)), (std::vector<std::string>{"hourly", "once"}));
  EXPECT_TRUE(Ids(commands->TakeDue(kNow + kMinute)).empty());  // each start is made once
  EXPECT_EQ(commands->Find("once")->Schedule->Next, 0);
  EXPECT_EQ(commands->Find("hourly")->Schedule->Next, kNow + kMinute + 60 * kMinute);

  // Three hours pass unseen (the cloud was down): one start, then the next hour on the period.
  const std::int64_t later = kNow + kMinute + 3 * 60 * kMinute + 5;
  commands.reset();
  commands = Open();
  ASSERT_TRUE(commands);
  EXPECT_EQ(Ids(commands->TakeDue(later)), std::vector<std::string>{"hourly"});
  EXPECT_EQ(commands->Find("hourly")->Schedule->Next, kNow + kMinute + 4 * 60 * kMinute);
  EXPECT_TRUE(Ids(commands->TakeDue(later + 1)).empty());
}

TEST_F(CommandDirectoryTest, ARescheduleReplacesTheNextStartAndOtherRunOnsDropTheSchedule) {
  auto commands = Open();
  ASSERT_TRUE(commands);
  ASSERT_TRUE(commands->Add(Command("c", kRunOnSchedule, {{kNow + kMinute, 0}}), kNow).ok());
  CommandUpdate later;
  later.Schedule = CommandSchedule{kNow + 2 * kMinute, 0};
  ASSERT_TRUE(commands->Change("c", later, kNow).ok());
  EXPECT_TRUE(Ids(commands->TakeDue(kNow + kMinute)).empty());
  CommandUpdate manual;
  manual.RunOn = kRunOnDemand;
  const Result<CloudCommand> changed = commands->Change("c", manual, kNow);
  ASSERT_TRUE(changed.ok()) << changed.error().Message();
  EXPECT_FALSE(changed->Schedule);
  EXPECT_TRUE(Ids(commands->TakeDue(kNow + 2 * kMinute)).empty());
}

TEST_F(CommandDirectoryTest, TakesTheScriptTypesTheAgentRuns) {
  auto commands = Open();
  ASSERT_TRUE(commands);
  for (const char* type : {kScriptPowershell, kScriptBatch, kScriptShell}) {
    CommandUpdate command = Command(std::string("c-") + type, kRunOnDemand);
    command.Type = type;
    const Result<CloudCommand> added = commands->Add(command, kNow);
    ASSERT_TRUE(added.ok()) << added.error().Message();
    EXPECT_EQ(added->Type, type);
  }
  CommandUpdate other = Command("c-bash", kRunOnDemand);
  other.Type = "bash";
  const Result<CloudCommand> refused = commands->Add(other, kNow);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(ErrInvalidCommand()));
  EXPECT_EQ(refused.error().Message(),
            R"(type "bash" is not one of powershell batch shell (invalid command))");
}

TEST(CommandResultsTest, KeepsTheNewestResultsPerDeviceAndCommand) {
  corvqxia::testing::TempMachineRoot machine;
  Result<std::unique_ptr<CommandResults>> results = CommandResults::Open(machine.root());
  ASSERT_TRUE(results.ok()) << results.error().Message();
  const auto add = [&](const std::string& device, const std::string& job) {
    CommandResult result;
    result.DeviceUUID = device;
    result.CommandID = "c-1";
    result.JobID = job;
    ASSERT_TRUE((*results)->Add(result).ok());
  };
  add("d-2", "other");
  for (std::size_t i = 1; i <= kMaxResultsPerCommand + 5; ++i) add("d-1", "j-" + std::to_string(i));
  add("d-1", "j-7");  // reported again: replaces and becomes the newest

  const std::vector<CommandResult> kept = (*results)->List("c-1", "d-1");
  ASSERT_EQ(kept.size(), kMaxResultsPerCommand);
  EXPECT_EQ(kept.front().JobID, "j-6");
  EXPECT_EQ(kept.back().JobID, "j-7");
  EXPECT_EQ((*results)->List("c-1", "d-2").size(), 1u);
  EXPECT_EQ((*results)->List("", "").size(), kMaxResultsPerCommand + 1);
}

}  // namespace
}  // namespace corvqxia::tools::cloud
