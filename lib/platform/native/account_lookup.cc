#include "lib/platform/native/account_lookup.h"

#include <crypt.h>
#include <grp.h>
#include <openssl/crypto.h>
#include <pwd.h>
#include <shadow.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "lib/platform/file.h"
#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform::native {
namespace {

// A buffer for one entry: far more than any real entry needs, and doubled on ERANGE up to the
// limit.
constexpr std::size_t kFirstBufferSize = 16 * 1024;
constexpr std::size_t kMaxBufferSize = 4 * 1024 * 1024;

// Calls `lookup(entry, buffer, size, found)`, one of the C library's *_r lookups, with a buffer
// big enough, and hands the entry found to `convert`. Not finding is nothing, whichever of the
// ways the name services say it (0, ENOENT, ESRCH) comes back.
template <typename Entry, typename Lookup, typename Convert>
auto LookUp(const std::string& what, Lookup lookup, Convert convert)
    -> Result<std::optional<decltype(convert(std::declval<const Entry&>()))>> {
  using Converted = decltype(convert(std::declval<const Entry&>()));
  std::vector<char> buffer(kFirstBufferSize);
  for (;;) {
    Entry entry{};
    Entry* found = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxBufferSize) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (found != nullptr) return std::optional<Converted>(convert(*found));
    if (error == 0 || error == ENOENT || error == ESRCH) return std::optional<Converted>();
    // Not a Windows status: no code.
    return Error::New(PosixError("look up " + what, error).Message());
  }
}

UserRecord ToUserRecord(const passwd& entry) {
  return {entry.pw_name, entry.pw_uid, entry.pw_gid, entry.pw_gecos ? entry.pw_gecos : "",
          entry.pw_dir ? entry.pw_dir : ""};
}

GroupRecord ToGroupRecord(const group& entry) {
  GroupRecord record{entry.gr_name, entry.gr_gid, {}};
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    record.members.emplace_back(*member);
  }
  return record;
}

ShadowRecord ToShadowRecord(const spwd& entry) {
  return {entry.sp_lstchg, entry.sp_max, entry.sp_expire};
}

// LookUp of the shadow entry of `name`.
template <typename Convert>
auto LookUpShadow(const std::string& name, Convert convert) {
  return LookUp<spwd>(
      "shadow entry of " + name,
      [&](spwd* entry, char* buffer, std::size_t size, spwd** found) {
        return ::getspnam_r(name.c_str(), entry, buffer, size, found);
      },
      convert);
}

bool ParseId(std::string_view text, std::uint32_t& id) {
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), id);
  return !text.empty() && status == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<std::optional<UserRecord>> FindUser(const std::string& name) {
  return LookUp<passwd>(
      "user " + name,
      [&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
      },
      ToUserRecord);
}

Result<std::optional<UserRecord>> FindUserById(uid_t uid) {
  return LookUp<passwd>(
      "uid " + std::to_string(uid),
      [&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwuid_r(uid, entry, buffer, size, found);
      },
      ToUserRecord);
}

Result<std::optional<GroupRecord>> FindGroup(const std::string& name) {
  return LookUp<group>(
      "group " + name,
      [&](group* entry, char* buffer, std::size_t size, group** found) {
        return ::getgrnam_r(name.c_str(), entry, buffer, size, found);
      },
      ToGroupRecord);
}

Result<bool> GroupIdTaken(gid_t gid) {
  ASSIGN_OR_RETURN(const std::optional<gid_t> found,
                   LookUp<group>(
                       "gid " + std::to_string(gid),
                       [&](group* entry, char* buffer, std::size_t size, group** found) {
                         return ::getgrgid_r(gid, entry, buffer, size, found);
                       },
                       [](const group& entry) { return entry.gr_gid; }));
  return found.has_value();
}

Result<std::optional<ShadowRecord>> FindShadow(const std::string& name) {
  return LookUpShadow(name, ToShadowRecord);
}

Result<bool> ShadowPasswordMatches(const std::string& name, const std::string& password) {
  auto data = std::make_unique<crypt_data>();
  ASSIGN_OR_RETURN(const std::optional<bool> matches, LookUpShadow(name, [&](const spwd& entry) {
                     const std::string_view hash = entry.sp_pwdp ? entry.sp_pwdp : "";
                     // "*" and "!..." are never a hash's first character; an empty field is no
                     // password, which is no sign-in either.
                     if (hash.empty() || hash.front() == '*' || hash.front() == '!') return false;
                     const char* computed = ::crypt_r(password.c_str(), entry.sp_pwdp, data.get());
                     const bool same = computed != nullptr &&
                                       std::string_view(computed).size() == hash.size() &&
                                       CRYPTO_memcmp(computed, hash.data(), hash.size()) == 0;
                     // The entry lives in LookUp's buffer; the hash computed lives here.
                     OPENSSL_cleanse(data.get(), sizeof(crypt_data));
                     return same;
                   }));
  return matches.value_or(false);
}

Result<std::vector<gid_t>> GroupIdsOf(const std::string& user, gid_t gid) {
  std::vector<gid_t> groups(64);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(user.c_str(), gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      return groups;
    }
    if (static_cast<std::size_t>(count) <= groups.size()) {
      return Error::New("look up the groups of " + user + ": the group list keeps growing");
    }
    groups.resize(static_cast<std::size_t>(count));
  }
}

std::vector<UserRecord> ParsePasswd(std::string_view text) {
  std::vector<UserRecord> records;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
      const std::size_t colon = line.find(':', at);
      fields.push_back(line.substr(at, colon - at));
      if (colon == std::string_view::npos) break;
      at = colon + 1;
    }
    UserRecord record;
    if (fields.size() != 7 || fields[0].empty() || fields[0].front() == '+' ||
        fields[0].front() == '-' || !ParseId(fields[2], record.uid) ||
        !ParseId(fields[3], record.gid)) {
      continue;
    }
    record.name = fields[0];
    record.gecos = fields[4];
    record.home = fields[5];
    records.push_back(std::move(record));
  }
  return records;
}

Result<std::vector<UserRecord>> ReadPasswd(const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return Error::New(text.error().Message());
  return ParsePasswd(*text);
}

}  // namespace corvqxia::platform::native
