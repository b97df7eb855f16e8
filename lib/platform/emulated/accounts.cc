#include "lib/platform/accounts.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <boost/json/value.hpp>
#include <chrono>
#include <optional>

#include "lib/platform/emulated/accounts_state.h"
#include "lib/platform/emulated/json_fields.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/emulated/text.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/machine.h"
#include "lib/utils/utf16.h"

namespace corvqxia::platform {
namespace {

using emulated::kAccountsStateFile;

constexpr char kBuiltinSidPrefix[] = "S-1-5-32-";
constexpr char kBuiltinDomain[] = "BUILTIN";
constexpr char kServiceDomain[] = "NT SERVICE";
constexpr std::uint32_t kPbkdf2Iterations = 10000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// USER_INFO_1 field indexes that NetUserAdd reports for a refused field.
constexpr std::uint32_t kPrivParmNum = 5;
constexpr std::uint32_t kFlagsParmNum = 8;

struct PasswordHash {
  std::string salt;  // hex
  std::string hash;  // hex
  std::uint64_t iterations = 0;
};

struct Account {
  std::uint32_t rid = 0;
  std::string name;
  std::string full_name;
  std::string comment;
  std::string usr_comment;
  std::uint32_t flags = 0;
  std::string home_dir;
  std::string script_path;
  std::uint64_t password_set = 0;
  std::optional<PasswordHash> password;
};

struct Group {
  std::uint32_t rid = 0;
  std::string name;
  std::string comment;
  std::vector<std::string> members;
};

struct AccountsState {
  std::string machine_sid;
  std::uint32_t next_rid = emulated::kFirstUserRid;
  std::uint32_t enum_page_size = 0;
  std::vector<Account> accounts;
  std::vector<Group> groups;

  std::string AccountSid(const Account& account) const {
    return machine_sid + "-" + std::to_string(account.rid);
  }
};

std::string GroupSid(const Group& group) { return kBuiltinSidPrefix + std::to_string(group.rid); }

// Windows' comparison of account names: without regard to case (ASCII letters here; other
// characters compare as they are).
bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

Error Status(int code, const std::string& context) { return WindowsError(context, code); }

// A reader of one state document that keeps the first error, so that parsing reads straight.
class FieldReader {
 public:
  Error error;

  std::string Text(const boost::json::object& object, std::string_view key) {
    return Take(emulated::TextField(object, key, kAccountsStateFile), std::string());
  }
  std::uint64_t Number(const boost::json::object& object, std::string_view key,
                       std::uint64_t fallback = 0) {
    return Take(emulated::NumberField(object, key, kAccountsStateFile, fallback), fallback);
  }
  std::uint32_t Number32(const boost::json::object& object, std::string_view key,
                         std::uint32_t fallback = 0) {
    return Take(emulated::Number32Field(object, key, kAccountsStateFile, fallback), fallback);
  }
  std::vector<boost::json::object> Objects(const boost::json::object& object,
                                           std::string_view key) {
    return Take(emulated::ObjectsField(object, key, kAccountsStateFile),
                std::vector<boost::json::object>());
  }
  std::vector<std::string> Texts(const boost::json::object& object, std::string_view key) {
    return Take(emulated::TextsField(object, key, kAccountsStateFile), std::vector<std::string>());
  }
  void Fail(const std::string& what) {
    if (error.ok()) error = emulated::CorruptState(kAccountsStateFile, what);
  }

 private:
  template <typename T>
  T Take(Result<T> result, T fallback) {
    if (!error.ok()) return fallback;
    if (!result.ok()) {
      error = result.error();
      return fallback;
    }
    return std::move(*result);
  }
};

Result<AccountsState> ParseState(const boost::json::value& document) {
  Result<boost::json::object> root = emulated::DocumentObject(document, kAccountsStateFile);
  if (!root.ok()) return root.error();
  FieldReader read;
  AccountsState state;
  state.machine_sid = read.Text(*root, "machine_sid");
  state.next_rid = read.Number32(*root, "next_rid", emulated::kFirstUserRid);
  state.enum_page_size = read.Number32(*root, "enum_page_size");
  for (const boost::json::object& entry : read.Objects(*root, "accounts")) {
    Account account;
    account.rid = read.Number32(entry, "rid");
    account.name = read.Text(entry, "name");
    account.full_name = read.Text(entry, "full_name");
    account.comment = read.Text(entry, "comment");
    account.usr_comment = read.Text(entry, "usr_comment");
    account.flags = read.Number32(entry, "flags", kUfScript | kUfNormalAccount);
    account.home_dir = read.Text(entry, "home_dir");
    account.script_path = read.Text(entry, "script_path");
    account.password_set = read.Number(entry, "password_set");
    if (const boost::json::value* password = entry.if_contains("password");
        password != nullptr && !password->is_null()) {
      if (!password->is_object()) {
        read.Fail("a \"password\" is not a JSON object");
      } else {
        const boost::json::object& hash = password->get_object();
        account.password = PasswordHash{read.Text(hash, "salt"), read.Text(hash, "hash"),
                                        read.Number(hash, "iterations")};
      }
    }
    if (read.error.ok() && (account.name.empty() || account.rid == 0)) {
      read.Fail("an account lacks its \"name\" or \"rid\"");
    }
    state.accounts.push_back(std::move(account));
  }
  for (const boost::json::object& entry : read.Objects(*root, "groups")) {
    Group group;
    group.rid = read.Number32(entry, "rid");
    group.name = read.Text(entry, "name");
    group.comment = read.Text(entry, "comment");
    group.members = read.Texts(entry, "members");
    if (read.error.ok() && (group.name.empty() || group.rid == 0)) {
      read.Fail("a group lacks its \"name\" or \"rid\"");
    }
    state.groups.push_back(std::move(group));
  }
  if (read.error.ok() && !state.accounts.empty() && state.machine_sid.empty()) {
    read.Fail("\"machine_sid\" is missing");
  }
  if (!read.error.ok()) return read.error;
  std::stable_sort(state.accounts.begin(), state.accounts.end(),
                   [](const Account& a, const Account& b) { return a.rid < b.rid; });
  return state;
}

boost::json::value Serialise(const AccountsState& state) {
  boost::json::array accounts;
  for (const Account& account : state.accounts) {
    boost::json::object entry{{"rid", account.rid},
                              {"name", account.name},
                              {"full_name", account.full_name},
                              {"comment", account.comment},
                              {"usr_comment", account.usr_comment},
                              {"flags", account.flags},
                              {"home_dir", account.home_dir},
                              {"script_path", account.script_path},
                              {"password_set", account.password_set}};
    if (account.password) {
      entry["password"] = boost::json::object{{"salt", account.password->salt},
                                              {"hash", account.password->hash},
                                              {"iterations", account.password->iterations}};
    } else {
      entry["password"] = nullptr;
    }
    accounts.push_back(std::move(entry));
  }
  boost::json::array groups;
  for (const Group& group : state.groups) {
    boost::json::array members;
    for (const std::string& member : group.members) members.emplace_back(member);
    groups.push_back(boost::json::object{{"rid", group.rid},
                                         {"name", group.name},
                                         {"comment", group.comment},
                                         {"members", std::move(members)}});
  }
  return boost::json::object{{"machine_sid", state.machine_sid},
                             {"next_rid", state.next_rid},
                             {"enum_page_size", state.enum_page_size},
                             {"accounts", std::move(accounts)},
                             {"groups", std::move(groups)}};
}

Result<AccountsState> ReadAccounts() {
  Result<boost::json::value> document = emulated::ReadState(kAccountsStateFile);
  if (!document.ok()) return document.error();
  return ParseState(*document);
}

// Reads, changes and writes back the database under the state lock; an error from `change` leaves
// the file untouched.
Error UpdateAccounts(const std::function<Error(AccountsState&)>& change) {
  return emulated::UpdateState(kAccountsStateFile, [&](boost::json::value& document) {
    Result<AccountsState> state = ParseState(document);
    if (!state.ok()) return state.error();
    RETURN_IF_ERROR(change(*state));
    document = Serialise(*state);
    return Error();
  });
}

Account* FindAccount(AccountsState& state, std::string_view name) {
  for (Account& account : state.accounts) {
    if (SameName(account.name, name)) return &account;
  }
  return nullptr;
}

const Account* FindAccount(const AccountsState& state, std::string_view name) {
  return FindAccount(const_cast<AccountsState&>(state), name);
}

Group* FindGroup(AccountsState& state, std::string_view name) {
  for (Group& group : state.groups) {
    if (SameName(group.name, name)) return &group;
  }
  return nullptr;
}

const Group* FindGroup(const AccountsState& state, std::string_view name) {
  return FindGroup(const_cast<AccountsState&>(state), name);
}

bool NameTaken(const AccountsState& state, std::string_view name, const Account* except) {
  const Account* account = FindAccount(state, name);
  return (account != nullptr && account != except) || FindGroup(state, name) != nullptr;
}

std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Windows refuses empty and over-long names, control characters (the zero character among them),
// the characters " / \ [ ] : ; | = , + * ? < > @, and names of only dots and blanks.
bool ValidName(std::string_view name) {
  if (name.empty() || CharacterCount(name) > kMaxAccountNameLength) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    if (std::string_view("\"/\\[]:;|=,+*?<>@").find(c) != std::string_view::npos) return false;
  }
  return name.find_first_not_of(". ") != std::string_view::npos;
}

bool OneAccountKind(std::uint32_t flags) {
  const std::uint32_t kind = flags & kUfAccountTypeMask;
  return kind != 0 && (kind & (kind - 1)) == 0;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

Result<std::array<std::uint8_t, kHashBytes>> DeriveHash(const std::string& password,
                                                        const std::string& salt_hex,
                                                        std::uint64_t iterations) {
  std::array<std::uint8_t, kHashBytes> hash{};
  if (iterations == 0 || iterations > INT32_MAX ||
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt_hex.data()),
                        static_cast<int>(salt_hex.size()), static_cast<int>(iterations),
                        EVP_sha256(), static_cast<int>(hash.size()), hash.data()) != 1) {
    return Error::New(fmt::format("{}: cannot hash a password", kAccountsStateFile));
  }
  return hash;
}

Result<PasswordHash> HashPassword(const std::string& password) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  RETURN_IF_ERROR(RandomBytes(salt));
  PasswordHash stored{Hex(salt), {}, kPbkdf2Iterations};
  Result<std::array<std::uint8_t, kHashBytes>> hash =
      DeriveHash(password, stored.salt, stored.iterations);
  if (!hash.ok()) return hash.error();
  stored.hash = Hex(*hash);
  OPENSSL_cleanse(hash->data(), hash->size());
  return stored;
}

bool PasswordMatches(const Account& account, const std::string& password) {
  // An account without a password takes only the empty one.
  if (!account.password) return password.empty();
  Result<std::array<std::uint8_t, kHashBytes>> hash =
      DeriveHash(password, account.password->salt, account.password->iterations);
  if (!hash.ok()) return false;
  const std::string hex = Hex(*hash);
  OPENSSL_cleanse(hash->data(), hash->size());
  return hex.size() == account.password->hash.size() &&
         CRYPTO_memcmp(hex.data(), account.password->hash.data(), hex.size()) == 0;
}

std::uint64_t UnixNow() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

Result<std::string> ComputerName() {
  Result<std::u16string> name = GetComputerNameEx(ComputerNameFormat::kNetBios);
  if (!name.ok()) return name.error();
  return Utf16ToUtf8(*name);
}

// The SID a group member "DOMAIN\name" (or a bare name) stands for: a local account's or group's
// SID, or "NT SERVICE\name" for a service's virtual account.
Result<std::string> MemberSid(const AccountsState& state, const std::string& member) {
  const std::size_t slash = member.find('\\');
  const std::string_view domain =
      slash == std::string::npos ? std::string_view() : std::string_view(member).substr(0, slash);
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(member)
                                    : std::string_view(member).substr(slash + 1);
  const Error none = Status(kErrorNoSuchMember, "member " + member);
  if (SameName(domain, kServiceDomain)) {
    if (!ValidName(name)) return none;
    return std::string(kServiceDomain) + "\\" + std::string(name);
  }
  if (!domain.empty() && domain != "." && !SameName(domain, kBuiltinDomain)) {
    Result<std::string> computer = ComputerName();
    if (!computer.ok()) return computer.error();
    if (!SameName(domain, *computer)) return none;
  }
  if (const Account* account = FindAccount(state, name)) return state.AccountSid(*account);
  if (const Group* group = FindGroup(state, name)) return GroupSid(*group);
  return none;
}

// The name "DOMAIN\name" of a member SID, for listings.
std::string MemberName(const AccountsState& state, const std::string& sid,
                       const std::string& computer) {
  for (const Account& account : state.accounts) {
    if (state.AccountSid(account) == sid) return computer + "\\" + account.name;
  }
  for (const Group& group : state.groups) {
    if (GroupSid(group) == sid) return std::string(kBuiltinDomain) + "\\" + group.name;
  }
  return sid;
}

// The groups that `sid` belongs to, directly and, with `indirect`, through groups that are
// members of other groups; in group order.
std::vector<const Group*> GroupsOf(const AccountsState& state, const std::string& sid,
                                   bool indirect) {
  std::vector<std::string> sids{sid};
  std::vector<const Group*> found;
  for (std::size_t i = 0; i < sids.size(); ++i) {
    for (const Group& group : state.groups) {
      if (std::find(group.members.begin(), group.members.end(), sids[i]) == group.members.end() ||
          std::find(found.begin(), found.end(), &group) != found.end()) {
        continue;
      }
      found.push_back(&group);
      if (indirect) sids.push_back(GroupSid(group));
    }
  }
  std::sort(found.begin(), found.end());  // storage order: the groups live in one vector
  return found;
}

std::uint32_t Privilege(const AccountsState& state, const Account& account) {
  const std::vector<const Group*> groups = GroupsOf(state, state.AccountSid(account), true);
  auto member_of = [&](std::uint32_t rid) {
    return std::any_of(groups.begin(), groups.end(),
                       [&](const Group* group) { return group->rid == rid; });
  };
  if (member_of(emulated::kAdministratorsRid)) return kUserPrivAdmin;
  if (member_of(emulated::kGuestsRid) && !member_of(emulated::kUsersRid)) return kUserPrivGuest;
  return kUserPrivUser;
}

// Applies `change` to the account `name`; kNerrUserNotFound when there is none.
Error UpdateAccount(const std::string& name,
                    const std::function<Error(AccountsState&, Account&)>& change) {
  return UpdateAccounts([&](AccountsState& state) {
    Account* account = FindAccount(state, name);
    if (account == nullptr) return Status(kNerrUserNotFound, "user " + name);
    return change(state, *account);
  });
}

Error ChangeMembership(const std::string& group_name, const std::string& member, bool add) {
  return UpdateAccounts([&](AccountsState& state) {
    Group* group = FindGroup(state, group_name);
    if (group == nullptr) return Status(kNerrGroupNotFound, "group " + group_name);
    Result<std::string> sid = MemberSid(state, member);
    if (!sid.ok()) return sid.error();
    auto at = std::find(group->members.begin(), group->members.end(), *sid);
    if (add) {
      if (at != group->members.end()) return Status(kErrorMemberInAlias, member);
      group->members.push_back(*sid);
    } else {
      if (at == group->members.end()) return Status(kErrorMemberNotInAlias, member);
      group->members.erase(at);
    }
    return Error();
  });
}

}  // namespace

Error NetUserAdd(const UserInfo1& info, std::uint32_t* parm_err) {
  if (parm_err != nullptr) *parm_err = 0;
  if (!ValidName(info.name)) return Status(kNerrBadUsername, "user name");
  if (info.priv != kUserPrivUser || !OneAccountKind(info.flags)) {
    if (parm_err != nullptr) *parm_err = info.priv != kUserPrivUser ? kPrivParmNum : kFlagsParmNum;
    return Status(kErrorInvalidParameter, "user " + info.name);
  }
  Result<PasswordHash> password = HashPassword(info.password);
  if (!password.ok()) return password.error();
  return UpdateAccounts([&](AccountsState& state) {
    if (state.machine_sid.empty())
      return Error::New(std::string(kAccountsStateFile) + ": no machine SID");
    if (NameTaken(state, info.name, nullptr)) return Status(kNerrUserExists, "user " + info.name);
    Account account;
    account.rid = state.next_rid++;
    account.name = info.name;
    account.comment = info.comment;
    account.flags = info.flags;
    account.home_dir = info.home_dir;
    account.script_path = info.script_path;
    account.password_set = UnixNow();
    account.password = *password;
    for (Group& group : state.groups) {
      if (group.rid == emulated::kUsersRid) group.members.push_back(state.AccountSid(account));
    }
    state.accounts.push_back(std::move(account));
    return Error();
  });
}

Error NetUserDel(const std::string& name) {
  return UpdateAccounts([&](AccountsState& state) {
    Account* account = FindAccount(state, name);
    if (account == nullptr) return Status(kNerrUserNotFound, "user " + name);
    const std::string sid = state.AccountSid(*account);
    for (Group& group : state.groups) std::erase(group.members, sid);
    state.accounts.erase(state.accounts.begin() + (account - state.accounts.data()));
    return Error();
  });
}

Error NetUserGetInfo1(const std::string& name, UserInfo1* info) {
  Result<AccountsState> state = ReadAccounts();
  if (!state.ok()) return state.error();
  const Account* account = FindAccount(*state, name);
  if (account == nullptr) return Status(kNerrUserNotFound, "user " + name);
  const std::uint64_t now = UnixNow();
  *info = UserInfo1{
      account->name,
      {},
      static_cast<std::uint32_t>(now > account->password_set ? now - account->password_set : 0),
      Privilege(*state, *account),
      account->home_dir,
      account->comment,
      account->flags,
      account->script_path};
  return {};
}

Error NetUserGetInfo10(const std::string& name, UserInfo10* info) {
  Result<AccountsState> state = ReadAccounts();
  if (!state.ok()) return state.error();
  const Account* account = FindAccount(*state, name);
  if (account == nullptr) return Status(kNerrUserNotFound, "user " + name);
  *info = UserInfo10{account->name, account->comment, account->usr_comment, account->full_name};
  return {};
}

Error NetUserSetName(const std::string& name, const std::string& new_name) {
  if (!ValidName(new_name)) return Status(kNerrBadUsername, "user name");
  return UpdateAccount(name, [&](AccountsState& state, Account& account) {
    if (NameTaken(state, new_name, &account)) return Status(kNerrUserExists, "user " + new_name);
    account.name = new_name;
    return Error();
  });
}

Error NetUserSetFlags(const std::string& name, std::uint32_t flags) {
  return UpdateAccount(name, [&](AccountsState&, Account& account) {
    if ((flags & kUfAccountTypeMask) != 0 && !OneAccountKind(flags)) {
      return Status(kErrorInvalidParameter, "flags of " + name);
    }
    // Flags without a kind keep the account's kind.
    account.flags =
        (flags & kUfAccountTypeMask) != 0 ? flags : flags | (account.flags & kUfAccountTypeMask);
    return Error();
  });
}

Error NetUserSetFullName(const std::string& name, const std::string& full_name) {
  return UpdateAccount(name, [&](AccountsState&, Account& account) {
    account.full_name = full_name;
    return Error();
  });
}

Error NetUserSetPassword(const std::string& name, const std::string& password) {
  Result<PasswordHash> hash = HashPassword(password);
  if (!hash.ok()) return hash.error();
  return UpdateAccount(name, [&](AccountsState&, Account& account) {
    account.password = *hash;
    account.password_set = UnixNow();
    return Error();
  });
}

Result<UserEnumPage> NetUserEnum(std::uint32_t filter, std::uint32_t* resume_handle) {
  Result<AccountsState> state = ReadAccounts();
  if (!state.ok()) return state.error();
  // The filter bits are the account-kind flags shifted right by 8.
  const std::uint32_t kinds = filter == 0 ? kUfAccountTypeMask : filter << 8;
  std::vector<const Account*> remaining;
  for (const Account& account : state->accounts) {
    if ((account.flags & kinds) != 0 && account.rid >= *resume_handle)
      remaining.push_back(&account);
  }
  UserEnumPage page;
  page.total_entries = static_cast<std::uint32_t>(remaining.size());
  const std::size_t count = state->enum_page_size == 0
                                ? remaining.size()
                                : std::min<std::size_t>(remaining.size(), state->enum_page_size);
  for (std::size_t i = 0; i < count; ++i) page.names.push_back(remaining[i]->name);
  if (count < remaining.size()) {
    page.status = kErrorMoreData;
    *resume_handle = remaining[count]->rid;
  } else {
    *resume_handle = 0;
  }
  return page;
}

Error SetUserEnumPageSize(std::uint32_t page_size) {
  return UpdateAccounts([&](AccountsState& state) {
    state.enum_page_size = page_size;
    return Error();
  });
}

Error NetLocalGroupAddMembers(const std::string& group, const std::string& member) {
  return ChangeMembership(group, member, true);
}

Error NetLocalGroupDelMembers(const std::string& group, const std::string& member) {
  return ChangeMembership(group, member, false);
}

Error NetLocalGroupGetMembers(const std::string& group_name, std::vector<std::string>* members) {
  Result<AccountsState> state = ReadAccounts();
  if (!state.ok()) return state.error();
  const Group* group = FindGroup(*state, group_name);
  if (group == nullptr) return Status(kNerrGroupNotFound, "group " + group_name);
  Result<std::string> computer = ComputerName();
  if (!computer.ok()) return computer.error();
  members->clear();
  for (const std::string& sid : group->members) {
    members->push_back(MemberName(*state, sid, *computer));
  }
  return {};
}

Error NetUserGetLocalGroups(const std::string& name, bool include_indirect,
                            std::vector<std::string>* groups) {
  Result<AccountsState> state = ReadAccounts();
  if (!state.ok()) return state.error();
  const Account* account = FindAccount(*state, name);
  if (account == nullptr) return Status(kNerrUserNotFound, "user " + name);
  groups->clear();
  for (const Group* group : GroupsOf(*state, state->AccountSid(*account), include_indirect)) {
    groups->push_back(group->name);
  }
  return {};
}

std::string WellKnownSid(int sid_type) {
  switch (sid_type) {
    case kWinBuiltinAdministratorsSid:
      return kBuiltinSidPrefix + std::to_string(emulated::kAdministratorsRid);
    case kWinBuiltinUsersSid:
      return kBuiltinSidPrefix + std::to_string(emulated::kUsersRid);
    case kWinBuiltinGuestsSid:
      return kBuiltinSidPrefix + std::to_string(emulated::kGuestsRid);
    default:
      return {};
  }
}

Error LookupAccountSidW(const std::string& sid, char16_t* name, std::uint32_t* name_size,
                        char16_t* domain, std::uint32_t* domain_size) {
  Result<AccountsState> state = ReadAccounts();
  if (!state.ok()) return state.error();
  std::string found_name;
  std::string found_domain;
  for (const Group& group : state->groups) {
    if (GroupSid(group) == sid) {
      found_name = group.name;
      found_domain = kBuiltinDomain;
    }
  }
  for (const Account& account : state->accounts) {
    if (state->AccountSid(account) == sid) {
      Result<std::string> computer = ComputerName();
      if (!computer.ok()) return computer.error();
      found_name = account.name;
      found_domain = *computer;
    }
  }
  if (found_name.empty()) return Status(kErrorNoneMapped, "SID " + sid);
  Result<std::u16string> name16 = Utf8ToUtf16(found_name);
  if (!name16.ok()) return name16.error();
  Result<std::u16string> domain16 = Utf8ToUtf16(found_domain);
  if (!domain16.ok()) return domain16.error();
  const auto name_needed = static_cast<std::uint32_t>(name16->size() + 1);
  const auto domain_needed = static_cast<std::uint32_t>(domain16->size() + 1);
  if (name == nullptr || domain == nullptr || *name_size < name_needed ||
      *domain_size < domain_needed) {
    *name_size = name_needed;
    *domain_size = domain_needed;
    return Status(kErrorInsufficientBuffer, "LookupAccountSid");
  }
  std::copy(name16->begin(), name16->end(), name);
  name[name16->size()] = u'\0';
  std::copy(domain16->begin(), domain16->end(), domain);
  domain[domain16->size()] = u'\0';
  *name_size = name_needed - 1;
  *domain_size = domain_needed - 1;
  return {};
}

Error SetLocalGroupName(int sid_type, const std::string& name) {
  const std::string sid = WellKnownSid(sid_type);
  if (!ValidName(name)) return Status(kNerrBadUsername, "group name");
  return UpdateAccounts([&](AccountsState& state) {
    for (Group& group : state.groups) {
      if (GroupSid(group) != sid) continue;
      const Group* other = FindGroup(state, name);
      if ((other != nullptr && other != &group) || FindAccount(state, name) != nullptr) {
        return Status(kNerrUserExists, "group " + name);
      }
      group.name = name;
      return Error();
    }
    return Status(kNerrGroupNotFound, "group of SID " + sid);
  });
}

Result<std::string> CheckAccountPassword(const std::string& name, const std::string& password) {
  Result<AccountsState> state = ReadAccounts();
  if (!state.ok()) return state.error();
  const Account* account = FindAccount(*state, name);
  if (account == nullptr || !PasswordMatches(*account, password)) {
    return Status(kErrorLogonFailure, "LogonUser");
  }
  if ((account->flags & kUfAccountDisable) != 0) return Status(kErrorAccountDisabled, "LogonUser");
  return state->AccountSid(*account);
}

Result<std::string> LookupAccountSid(const std::string& name) {
  if (emulated::EqualsIgnoringCase(name, kSystemAccount) ||
      emulated::EqualsIgnoringCase(name, "NT AUTHORITY\\SYSTEM")) {
    return std::string(kSystemSid);
  }
  Result<AccountsState> state = ReadAccounts();
  if (!state.ok()) return state.error();
  Result<std::string> sid = MemberSid(*state, name);
  if (!sid.ok() || sid->starts_with(kServiceDomain)) {
    if (sid.ok() || sid.error().SystemCode() == kErrorNoSuchMember) {
      return Status(kErrorNoneMapped, "LookupAccountName " + name);
    }
    return sid.error();
  }
  return sid;
}

namespace emulated {

Error InitAccounts() {
  Result<AccountsState> current = ReadAccounts();
  if (!current.ok()) return current.error();
  if (!current->machine_sid.empty()) return {};
  std::array<std::uint8_t, 12> random{};
  RETURN_IF_ERROR(RandomBytes(random));
  std::array<std::uint32_t, 3> parts{};
  for (std::size_t i = 0; i < random.size(); ++i) parts[i / 4] = (parts[i / 4] << 8) | random[i];
  return UpdateAccounts([&](AccountsState& state) {
    if (!state.machine_sid.empty()) return Error();  // another writer was first
    state.machine_sid = fmt::format("S-1-5-21-{}-{}-{}", parts[0], parts[1], parts[2]);
    const std::uint64_t now = UnixNow();
    const std::uint32_t builtin =
        kUfScript | kUfAccountDisable | kUfNormalAccount | kUfDontExpirePasswd;
    state.accounts = {
        Account{kAdministratorRid, "Administrator", "",
                "Built-in account for administering the computer/domain", "", builtin, "", "", now,
                std::nullopt},
        Account{kGuestRid, "Guest", "", "Built-in account for guest access to the computer/domain",
                "", builtin | kUfPasswdCantChange, "", "", now, std::nullopt},
        Account{kDefaultAccountRid, "DefaultAccount", "", "A user account managed by the system.",
                "", builtin, "", "", now, std::nullopt},
    };
    state.groups = {
        Group{kAdministratorsRid,
              "Administrators",
              "Administrators have complete and unrestricted access to the computer/domain",
              {state.AccountSid(state.accounts[0])}},
        Group{kUsersRid,
              "Users",
              "Users are prevented from making accidental or intentional system-wide changes and "
              "can run most applications",
              {}},
        Group{kGuestsRid,
              "Guests",
              "Guests have the same access as members of the Users group by default, except for "
              "the Guest account which is further restricted",
              {state.AccountSid(state.accounts[1])}},
    };
    state.next_rid = kFirstUserRid;
    return Error();
  });
}

}  // namespace emulated
}  // namespace corvqxia::platform
