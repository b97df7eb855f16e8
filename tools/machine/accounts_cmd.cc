#include "tools/machine/accounts_cmd.h"

#include <array>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <iostream>
#include <map>
#include <optional>
#include <vector>

#include "lib/platform/accounts.h"
#include "lib/platform/sessions.h"
#include "lib/utils/utf16.h"

namespace corvqxia::tools::machine {
namespace {

const std::map<std::string, std::uint32_t>& Kinds() {
  static const std::map<std::string, std::uint32_t> kinds{
      {"normal", platform::kUfNormalAccount},
      {"interdomain-trust", platform::kUfInterdomainTrustAccount},
      {"workstation-trust", platform::kUfWorkstationTrustAccount},
      {"server-trust", platform::kUfServerTrustAccount}};
  return kinds;
}

const std::map<std::string, int>& BuiltinGroups() {
  static const std::map<std::string, int> groups{
      {"administrators", platform::kWinBuiltinAdministratorsSid},
      {"users", platform::kWinBuiltinUsersSid},
      {"guests", platform::kWinBuiltinGuestsSid}};
  return groups;
}

std::string KindName(std::uint32_t flags) {
  for (const auto& [name, bit] : Kinds()) {
    if ((flags & bit) != 0) return name;
  }
  return "unknown";
}

Result<std::uint32_t> ParseNumber(const std::string& text, const char* what) {
  std::uint32_t number = 0;
  const char* end = text.data() + text.size();
  auto [after, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || after != end)
    return Error::New(std::string("not ") + what + ": " + text);
  return number;
}

// The name of the built-in group `sid_type` as the machine's language gives it.
Result<std::string> GroupName(int sid_type) {
  std::array<char16_t, 257> name{};
  std::array<char16_t, 257> domain{};
  auto name_size = static_cast<std::uint32_t>(name.size());
  auto domain_size = static_cast<std::uint32_t>(domain.size());
  RETURN_IF_ERROR(platform::LookupAccountSidW(platform::WellKnownSid(sid_type), name.data(),
                                              &name_size, domain.data(), &domain_size));
  return Utf16ToUtf8(std::u16string_view(name.data(), name_size));
}

// One listed account as JSON.
Result<boost::json::object> DescribeAccount(const std::string& name) {
  platform::UserInfo1 info;
  platform::UserInfo10 names;
  std::vector<std::string> groups;
  RETURN_IF_ERROR(platform::NetUserGetInfo1(name, &info));
  RETURN_IF_ERROR(platform::NetUserGetInfo10(name, &names));
  RETURN_IF_ERROR(platform::NetUserGetLocalGroups(name, true, &groups));
  ASSIGN_OR_RETURN(std::string sid, platform::LookupAccountSid(name));
  return boost::json::object{{"name", name},
                             {"sid", sid},
                             {"kind", KindName(info.flags)},
                             {"enabled", (info.flags & platform::kUfAccountDisable) == 0},
                             {"full_name", names.full_name},
                             {"comment", info.comment},
                             {"flags", info.flags},
                             {"groups", boost::json::array(groups.begin(), groups.end())}};
}

Result<boost::json::array> ListAccounts() {
  boost::json::array accounts;
  std::uint32_t resume = 0;
  do {
    Result<platform::UserEnumPage> page = platform::NetUserEnum(0, &resume);
    if (!page.ok()) return page.error();
    for (const std::string& name : page->names) {
      Result<boost::json::object> account = DescribeAccount(name);
      // An account renamed or removed since the enumeration (the agent may be at work) is left
      // out, as a listing on Windows would.
      if (!account.ok()) {
        const std::optional<int> code = account.error().SystemCode();
        if (code == platform::kNerrUserNotFound || code == platform::kErrorNoneMapped) continue;
        return account.error();
      }
      accounts.push_back(std::move(*account));
    }
  } while (resume != 0);
  return accounts;
}

}  // namespace

AccountCommands::AccountCommands(CLI::App& app) {
  account_ = app.add_subcommand("account", "list, add, remove, enable and disable local accounts");
  account_
      ->add_option("verb", verb_,
                   "list: the accounts with their SIDs, kinds and groups, as JSON; add NAME; "
                   "remove, enable or disable NAME; password NAME [PASSWORD] (without PASSWORD: "
                   "the first line of the standard input); page-size N: the entries one "
                   "enumeration call returns at most (0: all)")
      ->required()
      ->check(
          CLI::IsMember({"list", "add", "remove", "enable", "disable", "password", "page-size"}));
  account_->add_option("name", name_, "the account's name (page-size: the number)");
  account_->add_option("password", password_, "password: the new password");
  account_->add_option("--password", password_, "add: the account's password");
  account_->add_option("--full-name", full_name_, "add: the account's full name");
  account_->add_flag("--admin", admin_, "add: make it a member of the administrators group");
  account_->add_flag("--disabled", disabled_, "add: disable it");
  account_->add_option("--kind", kind_, "add: the account's kind (default normal)")
      ->check(CLI::IsMember({"normal", "interdomain-trust", "workstation-trust", "server-trust"}));

  group_ = app.add_subcommand("group", "local group membership and names");
  group_
      ->add_option("verb", verb_,
                   "add or remove GROUP MEMBER; members GROUP, as JSON; rename GROUP NAME, GROUP "
                   "being administrators, users or guests: the group's name in the machine's "
                   "language")
      ->required()
      ->check(CLI::IsMember({"add", "remove", "members", "rename"}));
  group_->add_option("group", name_, "the group")->required();
  group_->add_option("member", second_, "add/remove: NAME or DOMAIN\\NAME; rename: the new name");

  session_ = app.add_subcommand("session", "logon sessions");
  session_
      ->add_option("verb", verb_,
                   "list: the sessions, as JSON; start NAME: prints the new session's id; end ID")
      ->required()
      ->check(CLI::IsMember({"list", "start", "end"}));
  session_->add_option("name", name_, "start: the account; end: the session id");
  session_->add_option("--station", station_, "start: the window station (default Console)");
}

std::optional<Error> AccountCommands::Run(std::ostream& out) {
  if (account_->parsed()) return RunAccount(out);
  if (group_->parsed()) return RunGroup(out);
  if (session_->parsed()) return RunSession(out);
  return std::nullopt;
}

Error AccountCommands::RunAccount(std::ostream& out) {
  if (verb_ == "list") {
    Result<boost::json::array> accounts = ListAccounts();
    if (!accounts.ok()) return accounts.error();
    out << boost::json::serialize(*accounts) << "\n";
    return {};
  }
  if (name_.empty()) return Error::New("give the account's name");
  if (verb_ == "add") {
    platform::UserInfo1 info;
    info.name = name_;
    info.password = password_.value_or("");
    info.flags =
        platform::kUfScript | Kinds().at(kind_) | (disabled_ ? platform::kUfAccountDisable : 0);
    std::uint32_t parm_err = 0;
    RETURN_IF_ERROR(platform::NetUserAdd(info, &parm_err));
    if (!full_name_.empty()) RETURN_IF_ERROR(platform::NetUserSetFullName(name_, full_name_));
    if (!admin_) return {};
    Result<std::string> administrators = GroupName(platform::kWinBuiltinAdministratorsSid);
    if (!administrators.ok()) return administrators.error();
    return platform::NetLocalGroupAddMembers(*administrators, name_);
  }
  if (verb_ == "remove") return platform::NetUserDel(name_);
  if (verb_ == "enable" || verb_ == "disable") {
    platform::UserInfo1 info;
    RETURN_IF_ERROR(platform::NetUserGetInfo1(name_, &info));
    const std::uint32_t flags = verb_ == "enable" ? info.flags & ~platform::kUfAccountDisable
                                                  : info.flags | platform::kUfAccountDisable;
    return platform::NetUserSetFlags(name_, flags);
  }
  if (verb_ == "password") {
    std::string password;
    if (password_) {
      password = *password_;
    } else {
      std::getline(std::cin, password);
    }
    return platform::NetUserSetPassword(name_, password);
  }
  Result<std::uint32_t> page_size = ParseNumber(name_, "a page size");
  if (!page_size.ok()) return page_size.error();
  return platform::SetUserEnumPageSize(*page_size);
}

Error AccountCommands::RunGroup(std::ostream& out) {
  if (verb_ == "members") {
    std::vector<std::string> members;
    RETURN_IF_ERROR(platform::NetLocalGroupGetMembers(name_, &members));
    out << boost::json::serialize(boost::json::array(members.begin(), members.end())) << "\n";
    return {};
  }
  if (second_.empty()) return Error::New("give the member or the new name");
  if (verb_ == "rename") {
    auto group = BuiltinGroups().find(name_);
    if (group == BuiltinGroups().end()) {
      return Error::New("not a built-in group (administrators, users, guests): " + name_);
    }
    return platform::SetLocalGroupName(group->second, second_);
  }
  return verb_ == "add" ? platform::NetLocalGroupAddMembers(name_, second_)
                        : platform::NetLocalGroupDelMembers(name_, second_);
}

Error AccountCommands::RunSession(std::ostream& out) {
  if (verb_ == "list") {
    Result<std::vector<platform::SessionInfo>> sessions = platform::WTSEnumerateSessions();
    if (!sessions.ok()) return sessions.error();
    boost::json::array list;
    for (const platform::SessionInfo& session : *sessions) {
      Result<std::string> user = platform::WTSQuerySessionUserName(session.session_id);
      if (!user.ok()) return user.error();
      list.push_back(boost::json::object{{"id", session.session_id},
                                         {"station", session.win_station_name},
                                         {"state", platform::SessionStateName(session.state)},
                                         {"user", *user}});
    }
    out << boost::json::serialize(list) << "\n";
    return {};
  }
  if (name_.empty()) return Error::New("give the account's name or the session id");
  if (verb_ == "start") {
    Result<std::uint32_t> id = platform::StartSession(name_, station_);
    if (!id.ok()) return id.error();
    out << *id << "\n";
    return {};
  }
  Result<std::uint32_t> id = ParseNumber(name_, "a session id");
  if (!id.ok()) return id.error();
  return platform::WTSLogoffSession(*id);
}

}  // namespace corvqxia::tools::machine
