#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/crypto/protector.h"
#include "lib/db/user_ctx.h"

namespace corvqxia::db::db_testing {

// A random key of `size` bytes, each `fill`, in a Protector.
inline std::unique_ptr<crypto::Protector> KeyOf(std::uint8_t fill, std::size_t size = 96) {
  std::vector<std::uint8_t> bytes(size, fill);
  auto key = std::make_unique<crypto::Protector>();
  EXPECT_TRUE(key->Set(bytes).ok());
  return key;
}

// Lowercase hexadecimal text of `size` bytes of `fill`.
inline std::string HexOf(std::uint8_t fill, std::size_t size = 96) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[fill >> 4];
    text += kDigits[fill & 0x0F];
  }
  return text;
}

inline UserCtx User(const std::string& id, const std::string& name) {
  return UserCtx{.UserID = id,
                 .Username = name,
                 .DisplayName = name + " Display",
                 .HashType = "pbkdf2",
                 .HashMeta = "{\"i\":1000}",
                 .SrpVerifier = "ab12",
                 .SrpSalt = "cd34",
                 .UserStatus = "Active",
                 .UID = 1001,
                 .GID = 2002,
                 .TOTPKey = "totp",
                 .Privilege = "User",
                 .Version = 7};
}

// The first column of the first row of `sql` on `path` opened with plain SQLite and `key` (none
// when null), or "error: <text>".
inline std::string PlainQuery(const std::string& path, const char* key, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "error: open";
  }
  if (key != nullptr) sqlite3_key(db, key, static_cast<int>(std::string(key).size()));
  std::string result;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    result = std::string("error: ") + sqlite3_errmsg(db);
  } else if (int rc = sqlite3_step(stmt); rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    result = text ? reinterpret_cast<const char*>(text) : "";
  } else if (rc != SQLITE_DONE) {
    result = std::string("error: ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return result;
}

}  // namespace corvqxia::db::db_testing
