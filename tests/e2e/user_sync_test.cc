// Directory users of the development cloud mirrored onto the local accounts of an approved device:
// the agent, the cloud and the emulated machine as real processes and files. The tests create the
// local accounts themselves (the agent never does) and start each synchronisation with one of the
// cloud's pushes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/deployment.h"

namespace corvqxia::e2e {
namespace {

namespace json = boost::json;

using ::testing::ElementsAre;

// A local account as a test compares it: "full name; groups; enabled|disabled".
using Profiles = std::map<std::string, std::string>;
constexpr char kMissing[] = "missing";

class UserSyncTest : public ::testing::Test {
 protected:
  void changeUser(const std::string& id, const json::object& fields) {
    const HttpAnswer answer = deployment_.Admin("PATCH", "/users/" + id, json::serialize(fields));
    ASSERT_EQ(answer.status, 200) << answer.body;
  }

  // Adds a local account: `options` as corvqxia-machine's "account add" takes them.
  void addAccount(const std::string& name, std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"account", "add", name});
    deployment_.Machine(options);
  }

  void signIn(const std::string& name) { deployment_.Machine({"session", "start", name}); }

  // What a listing verb of corvqxia-machine printed.
  json::array machineList(const std::vector<std::string>& arguments) {
    json::value listed = json::parse(deployment_.Machine(arguments));
    return std::move(listed.as_array());
  }

  bool signedIn(const std::string& name) {
    for (const json::value& session : machineList({"session", "list"})) {
      if (JsonText(session.at("user")) == name) return true;
    }
    return false;
  }

  // The profiles of the local accounts `names`; kMissing for a name without an account.
  Profiles profiles(const std::vector<std::string>& names) {
    Profiles found;
    for (const std::string& name : names) found[name] = kMissing;
    for (const json::value& account : machineList({"account", "list"})) {
      const auto wanted = found.find(JsonText(account.at("name")));
      if (wanted == found.end()) continue;
      std::string groups;
      for (const json::value& group : account.at("groups").as_array()) {
        groups += (groups.empty() ? "" : ",") + JsonText(group);
      }
      wanted->second = JsonText(account.at("full_name")) + "; " + groups + "; " +
                       (account.at("enabled").as_bool() ? "enabled" : "disabled");
    }
    return found;
  }

  // Waits until the local accounts have the profiles `expected`.
  ::testing::AssertionResult profilesBecome(const Profiles& expected) {
    std::vector<std::string> names;
    for (const auto& [name, profile] : expected) names.push_back(name);
    Profiles seen;
    if (WaitUntil([&] { return (seen = profiles(names)) == expected; }, kSettleLimit)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the local accounts are " << ::testing::PrintToString(seen) << "\n"
           << deployment_.AgentLog();
  }

  // The identifiers of each request for users by "ID" that the device sent, in order.
  std::vector<std::set<std::string>> requestsByID() {
    std::vector<std::set<std::string>> requests;
    for (const json::value& request : deployment_.SentData("user")) {
      if (JsonText(request.at("idType")) != "ID") continue;
      std::set<std::string>& ids = requests.emplace_back();
      for (const json::value& user : request.at("users").as_array())
        ids.insert(JsonText(user.at("id")));
    }
    return requests;
  }

  void startApproved() { ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog(); }

  Deployment deployment_{"init"};
};

TEST_F(UserSyncTest, CloudUsersAreMirroredOntoTheMatchingLocalAccounts) {
  deployment_.AddUser({{"id", "u-alice"},
                       {"username", "alice"},
                       {"displayName", "Alice Archer"},
                       {"privilege", "administrator"}});
  deployment_.AddUser({{"id", "u-bob"},
                       {"username", "Bob"},
                       {"displayName", "Bob Baker"},
                       {"userStatus", "Disabled"}});
  deployment_.AddUser({{"id", "u-carl"}, {"username", "carl"}, {"displayName", "Carl Cole"}});
  addAccount("alice");
  addAccount("bob", {"--admin"});
  addAccount("carl", {"--disabled"});
  addAccount("dora", {"--full-name", "Dora Local"});

  // Names match without regard to case (Bob is bob); dora has no directory user and stays as is.
  startApproved();
  EXPECT_TRUE(profilesBecome({{"alice", "Alice Archer; Administrators; enabled"},
                              {"bob", "Bob Baker; Users; disabled"},
                              {"carl", "Carl Cole; Users; enabled"},
                              {"dora", "Dora Local; Users; enabled"}}));
}

TEST_F(UserSyncTest, RenameMovesTheAccountAndAThirdAccountHoldingTheNameMovesAside) {
  deployment_.AddUser({{"id", "u-carol"}, {"username", "carol"}, {"displayName", "Carol Cole"}});
  addAccount("carol");
  addAccount("dave", {"--full-name", "Dave Local"});
  startApproved();
  ASSERT_TRUE(profilesBecome(
      {{"carol", "Carol Cole; Users; enabled"}, {"dave", "Dave Local; Users; enabled"}}));

  changeUser("u-carol", {{"username", "dave"}, {"displayName", "Carol Dave"}});
  deployment_.PushTenantEvent("userChangedEvent", {{"id", "u-carol"}});
  EXPECT_TRUE(profilesBecome({{"carol", kMissing},
                              {"dave", "Carol Dave; Users; enabled"},
                              {"dave-1", "Dave Local; Users; enabled"}}));
  EXPECT_THAT(deployment_.UploadedAbout("carol", 1),
              ElementsAre("carol has been renamed to dave on " + deployment_.HostName() + "."));
}

TEST_F(UserSyncTest, DisabledAtTheCloudSignsTheUserOutThenDisablesTheAccount) {
  deployment_.AddUser({{"id", "u-erin"}, {"username", "erin"}, {"displayName", "Erin Eve"}});
  addAccount("erin");
  signIn("erin");
  startApproved();
  ASSERT_TRUE(profilesBecome({{"erin", "Erin Eve; Users; enabled"}}));
  EXPECT_TRUE(signedIn("erin"));

  changeUser("u-erin", {{"userStatus", "Disabled"}});
  deployment_.PushTenantEvent("userChangedEvent", {{"id", "u-erin"}});
  EXPECT_TRUE(profilesBecome({{"erin", "Erin Eve; Users; disabled"}}));
  EXPECT_FALSE(signedIn("erin"));
  const std::string host = deployment_.HostName();
  EXPECT_THAT(deployment_.UploadedAbout("erin", 2),
              ElementsAre("erin has been forced to sign out on " + host + ".",
                          "erin has been disabled on " + host + " successfully."))
      << deployment_.AgentLog();
}

TEST_F(UserSyncTest, PrivilegeDropSignsTheUserOutBeforeTheAccountLeavesTheAdministrators) {
  deployment_.AddUser({{"id", "u-frank"},
                       {"username", "frank"},
                       {"displayName", "Frank Fox"},
                       {"privilege", "administrator"}});
  addAccount("frank", {"--admin"});
  signIn("frank");
  startApproved();
  ASSERT_TRUE(profilesBecome({{"frank", "Frank Fox; Administrators; enabled"}}));
  EXPECT_TRUE(signedIn("frank"));

  changeUser("u-frank", {{"privilege", "general"}});
  deployment_.PushTenantEvent("groupChangedEvent");
  EXPECT_TRUE(profilesBecome({{"frank", "Frank Fox; Users; enabled"}}));
  EXPECT_FALSE(signedIn("frank"));
  // The events are recorded as the steps are done: the sign-out, then the group change.
  const std::string host = deployment_.HostName();
  EXPECT_THAT(deployment_.UploadedAbout("frank", 2),
              ElementsAre("frank has been forced to sign out on " + host + ".",
                          "frank's privilege has been changed from admin to general user on " +
                              host + " successfully."));
}

TEST_F(UserSyncTest, UserWhoseLocalAccountWasDeletedIsPurgedAtTheNextRun) {
  deployment_.AddUser({{"id", "u-gina"}, {"username", "gina"}, {"displayName", "Gina Gray"}});
  deployment_.AddUser({{"id", "u-hank"}, {"username", "hank"}, {"displayName", "Hank Hill"}});
  addAccount("gina");
  addAccount("hank");
  startApproved();
  ASSERT_TRUE(profilesBecome(
      {{"gina", "Gina Gray; Users; enabled"}, {"hank", "Hank Hill; Users; enabled"}}));

  // A full run asks for the stored users by identifier: both are stored.
  deployment_.PushTenantEvent("groupChangedEvent");
  ASSERT_TRUE(WaitUntil([&] { return !requestsByID().empty(); }, kSettleLimit))
      << deployment_.AgentLog();
  EXPECT_EQ(requestsByID().back(), (std::set<std::string>{"u-gina", "u-hank"}));

  deployment_.Machine({"account", "remove", "gina"});
  const std::size_t before = requestsByID().size();
  deployment_.PushTenantEvent("groupChangedEvent");
  ASSERT_TRUE(WaitUntil([&] { return requestsByID().size() > before; }, kSettleLimit))
      << deployment_.AgentLog();
  EXPECT_EQ(requestsByID().back(), (std::set<std::string>{"u-hank"}));
}

}  // namespace
}  // namespace corvqxia::e2e
