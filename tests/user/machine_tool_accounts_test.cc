// corvqxia-machine's account, group and session verbs, run as a program, seen through the account
// layer.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdio>
#include <fstream>
#include <string>

#include "lib/platform/accounts.h"
#include "lib/user/platform/user_platform.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::user {
namespace {

struct Outcome {
  int status;
  std::string out;
};

Outcome RunTool(const std::string& arguments) {
  const std::string command = std::string(CORVQXIA_MACHINE_TOOL) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
    out.append(buffer, got);
  }
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

boost::json::array RunJson(const std::string& arguments) {
  const Outcome outcome = RunTool(arguments);
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(outcome.out, error);
  EXPECT_FALSE(error) << outcome.out;
  return value.is_array() ? value.get_array() : boost::json::array();
}

const boost::json::object* Find(const boost::json::array& list, const char* key,
                                const std::string& value) {
  for (const boost::json::value& entry : list) {
    if (entry.as_object().at(key) == value.c_str()) return &entry.as_object();
  }
  return nullptr;
}

TEST(MachineToolAccountsTest, AccountsAndSessionsMadeByTheToolAreWhatTheAgentSees) {
  testing::TempMachineRoot root;
  ASSERT_EQ(RunTool("init").status, 0);
  ASSERT_EQ(RunTool("account add alice --password pw1 --full-name 'Alice A' --admin").status, 0);
  ASSERT_EQ(RunTool("account add bob --password pw2").status, 0);
  const Outcome started = RunTool("session start alice");
  ASSERT_EQ(started.status, 0) << started.out;
  ASSERT_EQ(RunTool("account disable bob").status, 0);

  const boost::json::array accounts = RunJson("account list");
  const boost::json::object* alice = Find(accounts, "name", "alice");
  const boost::json::object* bob = Find(accounts, "name", "bob");
  ASSERT_NE(alice, nullptr);
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(alice->at("enabled"), true);
  EXPECT_EQ(bob->at("enabled"), false);
  EXPECT_EQ(alice->at("full_name"), "Alice A");

  const boost::json::array sessions = RunJson("session list");
  const boost::json::object* session = Find(sessions, "user", "alice");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->at("state"), "Active");
  EXPECT_EQ(std::to_string(session->at("id").as_int64()) + "\n", started.out);

  UserPlatform users;
  EXPECT_FALSE(*users.GetEnabled("bob"));
  EXPECT_TRUE(*users.GetEnabled("alice"));
  EXPECT_EQ(*users.GetPrivilege("alice"), "administrator");
  EXPECT_EQ(*users.GetPrivilege("bob"), "general");
  EXPECT_EQ(*users.GetDisplayName("alice"), "Alice A");
  const std::vector<std::string> names = *users.List();
  EXPECT_NE(std::find(names.begin(), names.end(), "bob"), names.end());
  ASSERT_TRUE(users.Logout("alice").ok());
  EXPECT_EQ(Find(RunJson("session list"), "user", "alice"), nullptr);

  // A failing verb says why and changes nothing.
  const Outcome duplicate = RunTool("account add ALICE");
  EXPECT_EQ(duplicate.status, 1);
  EXPECT_NE(duplicate.out.find("corvqxia-machine: "), std::string::npos);
  EXPECT_EQ(RunTool("session start bob").status, 1) << "bob is disabled";
  EXPECT_EQ(RunJson("account list").size(), accounts.size());
}

TEST(MachineToolAccountsTest, PasswordsGroupsAndPaging) {
  testing::TempMachineRoot root;
  ASSERT_EQ(RunTool("init").status, 0);
  ASSERT_EQ(RunTool("account add carol").status, 0);
  ASSERT_EQ(RunTool("account password carol new-secret").status, 0);
  EXPECT_TRUE(platform::CheckAccountPassword("carol", "new-secret").ok());
  const std::string password_file = root.root() + "/password.txt";
  std::ofstream(password_file) << "from-stdin\n";
  ASSERT_EQ(RunTool("account password carol < " + password_file).status, 0);
  EXPECT_TRUE(platform::CheckAccountPassword("carol", "from-stdin").ok());

  ASSERT_EQ(RunTool("group rename administrators Administratoren").status, 0);
  ASSERT_EQ(RunTool("group add Administratoren carol").status, 0);
  const boost::json::array members = RunJson("group members Administratoren");
  ASSERT_EQ(members.size(), 2u);
  EXPECT_TRUE(members[1].as_string().ends_with("\\carol"));
  EXPECT_NE(RunTool("group frob Users carol").status, 0) << "an unknown group action";

  ASSERT_EQ(RunTool("account page-size 1").status, 0);
  UserPlatform users;
  EXPECT_EQ(users.List()->size(), 4u);
}

}  // namespace
}  // namespace corvqxia::user
