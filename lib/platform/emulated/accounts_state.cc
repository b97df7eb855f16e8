#include "lib/platform/emulated/accounts_state.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <boost/json/value.hpp>
#include <chrono>

#include "lib/platform/accounts.h"
#include "lib/platform/emulated/json_fields.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/emulated/text.h"
#include "lib/platform/linux/host_facts.h"

namespace corvqxia::platform::emulated {
namespace {

constexpr std::uint32_t kPbkdf2Iterations = 10000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// A reader of one state document that keeps the first error, so that parsing reads straight.
class FieldReader {
 public:
  Error error;

  std::string Text(const boost::json::object& object, std::string_view key) {
    return Take(TextField(object, key, kAccountsStateFile), std::string());
  }
  std::uint64_t Number(const boost::json::object& object, std::string_view key,
                       std::uint64_t fallback = 0) {
    return Take(NumberField(object, key, kAccountsStateFile, fallback), fallback);
  }
  std::uint32_t Number32(const boost::json::object& object, std::string_view key,
                         std::uint32_t fallback = 0) {
    return Take(Number32Field(object, key, kAccountsStateFile, fallback), fallback);
  }
  std::vector<boost::json::object> Objects(const boost::json::object& object,
                                           std::string_view key) {
    return Take(ObjectsField(object, key, kAccountsStateFile), std::vector<boost::json::object>());
  }
  std::vector<std::string> Texts(const boost::json::object& object, std::string_view key) {
    return Take(TextsField(object, key, kAccountsStateFile), std::vector<std::string>());
  }
  void Fail(const std::string& what) {
    if (error.ok()) error = CorruptState(kAccountsStateFile, what);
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
  ASSIGN_OR_RETURN(const boost::json::object root, DocumentObject(document, kAccountsStateFile));
  FieldReader read;
  AccountsState state;
  state.machine_sid = read.Text(root, "machine_sid");
  state.next_rid = read.Number32(root, "next_rid", kFirstUserRid);
  state.enum_page_size = read.Number32(root, "enum_page_size");
  for (const boost::json::object& entry : read.Objects(root, "accounts")) {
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
  for (const boost::json::object& entry : read.Objects(root, "groups")) {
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

// The account or group of `entries` named `name`, without regard to case; null when there is none.
template <typename Entry>
Entry* FindNamed(std::vector<Entry>& entries, std::string_view name) {
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
    return EqualsIgnoringCase(entry.name, name);
  });
  return found == entries.end() ? nullptr : &*found;
}

}  // namespace

std::string GroupSid(const Group& group) { return kBuiltinSidPrefix + std::to_string(group.rid); }

Result<AccountsState> ReadAccountsState() {
  ASSIGN_OR_RETURN(const boost::json::value document, ReadState(kAccountsStateFile));
  return ParseState(document);
}

Error UpdateAccountsState(const std::function<Error(AccountsState&)>& change) {
  return UpdateState(kAccountsStateFile, [&](boost::json::value& document) {
    ASSIGN_OR_RETURN(AccountsState state, ParseState(document));
    RETURN_IF_ERROR(change(state));
    document = Serialise(state);
    return Error();
  });
}

Account* FindAccount(AccountsState& state, std::string_view name) {
  return FindNamed(state.accounts, name);
}

const Account* FindAccount(const AccountsState& state, std::string_view name) {
  return FindAccount(const_cast<AccountsState&>(state), name);
}

Group* FindGroup(AccountsState& state, std::string_view name) {
  return FindNamed(state.groups, name);
}

const Group* FindGroup(const AccountsState& state, std::string_view name) {
  return FindGroup(const_cast<AccountsState&>(state), name);
}

Result<PasswordHash> HashPassword(const std::string& password) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  RETURN_IF_ERROR(RandomBytes(salt));
  PasswordHash stored{Hex(salt), {}, kPbkdf2Iterations};
  // Not ASSIGN_OR_RETURN: that would leave a copy of the hash behind, out of reach of the wipe.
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

Error InitAccounts() {
  ASSIGN_OR_RETURN(const AccountsState current, ReadAccountsState());
  if (!current.machine_sid.empty()) return {};
  std::array<std::uint8_t, 12> random{};
  RETURN_IF_ERROR(RandomBytes(random));
  std::array<std::uint32_t, 3> parts{};
  for (std::size_t i = 0; i < random.size(); ++i) parts[i / 4] = (parts[i / 4] << 8) | random[i];
  return UpdateAccountsState([&](AccountsState& state) {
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

}  // namespace corvqxia::platform::emulated
