// Costs of the verifier store, each beside references measured in the same run:
// - Insert of 10,000 users (13 columns, a 512-character verifier) in one call into a keyed
//   verifier.db, against the same call on an unkeyed file (the "system" mode layout) and against a
//   hand-written prepared-statement loop on the same keyed database, opened through the same VFS
//   (ratio_vs_hand = layer time / hand time; the goal is at most 1.2);
// - opening a keyed verifier.db (SQLCipher's key derivation) against opening an unkeyed one;
// - upserting 10,000 users into both verifier.db and random.db, one transaction per database with
//   a savepoint per user (ratio = that time / the floor: one list insert into each database), and
//   beside it one transaction per user and database (measured on the first kPerRowUsers users and
//   scaled to 10,000, since each of its commits costs a file sync).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/ratio.h"
#include "lib/crypto/protector.h"
#include "lib/db/random_db.h"
#include "lib/db/verifier_db.h"
#include "lib/platform/encrypted_file_vfs.h"
#include "lib/runtime/config_manager.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::db {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUsers = 10000;
constexpr std::size_t kKeySize = 96;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::vector<UserCtx> Users() {
  std::vector<UserCtx> users;
  users.reserve(kUsers);
  for (int i = 0; i < kUsers; ++i) {
    const std::string id = "user-" + std::to_string(i);
    users.push_back(UserCtx{.UserID = id,
                            .Username = "name-" + std::to_string(i),
                            .DisplayName = "Display " + std::to_string(i),
                            .HashType = "pbkdf2-sha256",
                            .HashMeta = R"({"iterations":100000})",
                            .SrpVerifier = std::string(512, static_cast<char>('a' + i % 6)),
                            .SrpSalt = std::string(64, 'f'),
                            .UserStatus = "Active",
                            .UID = 1000 + i,
                            .GID = 2000 + i,
                            .TOTPKey = "JBSWY3DPEHPK3PXP",
                            .Privilege = "User",
                            .Version = i});
  }
  return users;
}

std::unique_ptr<crypto::Protector> Key() {
  std::vector<std::uint8_t> bytes(kKeySize, 0x42);
  auto key = std::make_unique<crypto::Protector>();
  (void)key->Set(bytes);
  return key;
}

// The lowercase hexadecimal text of Key(): "42" repeated.
std::string HexKey() {
  std::string hex;
  for (std::size_t i = 0; i < kKeySize; ++i) hex += "42";
  return hex;
}

// The reference: the same insert written directly on the SQLite API.
class HandLoop {
 public:
  HandLoop(const std::string& path, const std::string& key) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                    platform::EncryptedFileVfsName());
    sqlite3_key(db_, key.data(), static_cast<int>(key.size()));
    sqlite3_prepare_v2(db_,
                       "INSERT OR REPLACE INTO user_table (userid, username, display_name, "
                       "hash_type, hash_meta, srp_verifier, srp_salt, user_status, uid, gid, "
                       "totp_key, privilege, version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?)",
                       -1, &insert_, nullptr);
  }
  ~HandLoop() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }

  bool Insert(const std::vector<UserCtx>& users) {
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    for (const UserCtx& u : users) {
      int i = 1;
      for (const std::string* text : {&u.UserID, &u.Username, &u.DisplayName, &u.HashType,
                                      &u.HashMeta, &u.SrpVerifier, &u.SrpSalt, &u.UserStatus}) {
        sqlite3_bind_text(insert_, i++, text->data(), static_cast<int>(text->size()),
                          SQLITE_TRANSIENT);
      }
      sqlite3_bind_int64(insert_, i++, u.UID);
      sqlite3_bind_int64(insert_, i++, u.GID);
      sqlite3_bind_text(insert_, i++, u.TOTPKey.data(), static_cast<int>(u.TOTPKey.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_, i++, u.Privilege.data(), static_cast<int>(u.Privilege.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert_, i++, u.Version);
      if (sqlite3_step(insert_) != SQLITE_DONE) return false;
      sqlite3_reset(insert_);
    }
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  void Clear() { sqlite3_exec(db_, "DELETE FROM user_table", nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// Opens `store` on `path` unkeyed: the "system" layout with file-encryption operations that do
// nothing.
Error OpenUnkeyed(verifierDb& store, const std::string& path) {
  SetFileProtectionOps(FileProtectionOps{
      .addCert = [](const std::string&, const std::string&) { return Error(); },
      .removeCert = [](const std::string&, const std::string&) { return Error(); },
      .impersonate = [](const std::string&, std::string_view) { return Error(); },
      .revertToSelf = [] { return Error(); },
  });
  RETURN_IF_ERROR(runtime::SetConfig(runtime::kFileProtectionConfig, "system"));
  Error err = store.InitWithPath(*Key(), path);
  RETURN_IF_ERROR(runtime::SetConfig(runtime::kFileProtectionConfig, "agent"));
  return err;
}

void BM_Insert10000Users(benchmark::State& state) {
  testing::TempMachineRoot root;
  const std::vector<UserCtx> users = Users();
  verifierDb keyed;
  verifierDb plain;
  if (Error err = runtime::SetConfig(runtime::kFileProtectionConfig, "agent");
      !err.ok() || !keyed.InitWithPath(*Key(), root.DataPath("keyed.db")).ok() ||
      !OpenUnkeyed(plain, root.DataPath("plain.db")).ok()) {
    state.SkipWithError("cannot open the databases");
    return;
  }
  HandLoop hand(root.DataPath("keyed.db"), HexKey());

  Clock::duration layer{}, unkeyed{}, reference{};
  for (auto _ : state) {
    state.PauseTiming();
    (void)keyed.DeleteAll();
    (void)plain.DeleteAll();
    state.ResumeTiming();
    Clock::time_point start = Clock::now();
    if (!keyed.Insert(users).ok()) state.SkipWithError("keyed insert failed");
    layer += Clock::now() - start;

    state.PauseTiming();
    hand.Clear();
    state.ResumeTiming();
    start = Clock::now();
    if (!hand.Insert(users)) state.SkipWithError("hand-written insert failed");
    reference += Clock::now() - start;

    start = Clock::now();
    if (!plain.Insert(users).ok()) state.SkipWithError("unkeyed insert failed");
    unkeyed += Clock::now() - start;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["keyed_ms"] = Milliseconds(layer) / iterations;
  state.counters["hand_keyed_ms"] = Milliseconds(reference) / iterations;
  state.counters["unkeyed_ms"] = Milliseconds(unkeyed) / iterations;
  state.counters["ratio_vs_hand"] = Milliseconds(layer) / Milliseconds(reference);
  state.counters["ratio_vs_unkeyed"] = Milliseconds(layer) / Milliseconds(unkeyed);
}
BENCHMARK(BM_Insert10000Users)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OpenVerifierDb(benchmark::State& state) {
  testing::TempMachineRoot root;
  {
    verifierDb create;
    verifierDb createPlain;
    if (!create.InitWithPath(*Key(), root.DataPath("keyed.db")).ok() ||
        !OpenUnkeyed(createPlain, root.DataPath("plain.db")).ok()) {
      state.SkipWithError("cannot create the databases");
      return;
    }
  }
  Clock::duration keyedOpen{}, plainOpen{};
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    {
      verifierDb store;
      if (!store.InitWithPath(*Key(), root.DataPath("keyed.db")).ok()) {
        state.SkipWithError("keyed open failed");
      }
    }
    keyedOpen += Clock::now() - start;
    start = Clock::now();
    {
      verifierDb store;
      if (!OpenUnkeyed(store, root.DataPath("plain.db")).ok()) {
        state.SkipWithError("unkeyed open failed");
      }
    }
    plainOpen += Clock::now() - start;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["keyed_open_ms"] = Milliseconds(keyedOpen) / iterations;
  state.counters["unkeyed_open_ms"] = Milliseconds(plainOpen) / iterations;
  bench::ReportRatio(state, Milliseconds(keyedOpen) / Milliseconds(plainOpen));
}
BENCHMARK(BM_OpenVerifierDb)->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr int kPerRowUsers = 1000;

std::vector<RandomDbUserCtx> RandomUsers(const std::vector<UserCtx>& users) {
  std::vector<RandomDbUserCtx> out;
  out.reserve(users.size());
  for (const UserCtx& u : users) {
    out.push_back(RandomDbUserCtx{.UserID = u.UserID,
                                  .Username = u.Username,
                                  .FullName = u.DisplayName,
                                  .HashType = u.HashType,
                                  .HashMeta = u.HashMeta,
                                  .Status = UserStatus::kActive});
  }
  return out;
}

void BM_Upsert10000UsersWithSavepoints(benchmark::State& state) {
  testing::TempMachineRoot root;
  const std::vector<UserCtx> users = Users();
  const std::vector<RandomDbUserCtx> randomUsers = RandomUsers(users);
  verifierDb verifier;
  randomDb random;
  if (Error err = runtime::SetConfig(runtime::kFileProtectionConfig, "agent");
      !err.ok() || !verifier.InitWithPath(*Key(), root.DataPath("verifier.db")).ok() ||
      !random.InitWithPath(root.DataPath("random.db")).ok()) {
    state.SkipWithError("cannot open the databases");
    return;
  }
  auto clear = [&] {
    state.PauseTiming();
    (void)verifier.DeleteAll();
    (void)random.DeleteAllUsers();
    state.ResumeTiming();
  };
  auto timed = [](Clock::duration& total, auto&& run) {
    const Clock::time_point start = Clock::now();
    const bool ok = run();
    total += Clock::now() - start;
    return ok;
  };

  Clock::duration savepoints{}, floor{}, perRow{};
  for (auto _ : state) {
    clear();
    const bool withSavepoints = timed(savepoints, [&] {
      return verifier
          .TxExec([&](Tx& vtx) {
            return random.TxExec([&](Tx& rtx) -> Error {
              for (std::size_t i = 0; i < users.size(); ++i) {
                RETURN_IF_ERROR(vtx.Savepoint([&] {
                  return rtx.Savepoint([&] {
                    RETURN_IF_ERROR(random.InsertUser(rtx, randomUsers[i]));
                    return verifier.Insert(vtx, users[i]);
                  });
                }));
              }
              return Error();
            });
          })
          .ok();
    });
    if (!withSavepoints) state.SkipWithError("upsert with savepoints failed");

    clear();
    const bool listed = timed(
        floor, [&] { return verifier.Insert(users).ok() && random.InsertUser(randomUsers).ok(); });
    if (!listed) state.SkipWithError("list upsert failed");

    clear();
    const bool rowByRow = timed(perRow, [&] {
      for (int i = 0; i < kPerRowUsers; ++i) {
        if (!random.InsertUser(std::span(&randomUsers[i], 1)).ok() ||
            !verifier.Insert(std::span(&users[i], 1)).ok()) {
          return false;
        }
      }
      return true;
    });
    if (!rowByRow) state.SkipWithError("upsert row by row failed");
  }
  const double iterations = static_cast<double>(state.iterations());
  const double perRowMs =
      Milliseconds(perRow) / iterations * static_cast<double>(kUsers) / kPerRowUsers;
  state.counters["savepoints_ms"] = Milliseconds(savepoints) / iterations;
  state.counters["floor_ms"] = Milliseconds(floor) / iterations;
  state.counters["tx_per_row_ms"] = perRowMs;
  bench::ReportRatio(state, Milliseconds(savepoints) / Milliseconds(floor));
  if (bench::kOptimisedBuild) {
    state.counters["ratio_tx_per_row"] = perRowMs / (Milliseconds(savepoints) / iterations);
  }
}
BENCHMARK(BM_Upsert10000UsersWithSavepoints)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace corvqxia::db
