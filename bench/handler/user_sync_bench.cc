// Applying the cloud's answer of 10,000 users ("user" channel) to a device that stores them all:
// 5% of them renamed and 5% disabled at the cloud, local accounts existing for 20% (the renamed and
// the disabled ones among them). The floor, measured in the same run, is decoding the same message
// plus a one-transaction upsert of the same rows into verifier.db and random.db; ratio = apply time
// / floor (the goal is at most 2). The local accounts are kept in memory here: the benchmark
// measures the synchronisation and its databases, not the machine's account calls.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio.h"
#include "lib/crypto/protector.h"
#include "lib/db/activity_db.h"
#include "lib/handler/user_sync.h"
#include "lib/protocol/user.h"
#include "lib/runtime/config_manager.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_accounts.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::handler {
namespace {

using Clock = std::chrono::steady_clock;
using user::UserCtx;

constexpr int kUsers = 10000;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

class NoSignIns : public login_manager::ILoginManager {
 public:
  void Done(const UserCtx& /*user*/, bool /*forbidden*/) override {}
  Result<UserCtx> Request(const std::string& /*username*/, Duration /*limit*/) override {
    return Error::New("not asked");
  }
};

protocol::UserInfo StoredUser(int i) {
  protocol::UserInfo user;
  user.UserID = "user-" + std::to_string(i);
  user.Username = "name" + std::to_string(i);
  user.DisplayName = "Display " + std::to_string(i);
  user.HashType = "pbkdf2-sha256";
  user.HashMeta = R"({"iterations":600000})";
  user.SrpVerifier = std::string(512, static_cast<char>('a' + i % 6));
  user.SrpSalt = std::string(32, 'f');
  user.UserStatus = user::kStatusActive;
  user.Privilege = user::kPrivilegeGeneral;
  user.Version = 1;
  user.License = true;
  return user;
}

bool HasLocalAccount(int i) { return i % 5 == 0; }
bool Renamed(int i) { return i % 20 == 0; }
bool Disabled(int i) { return i % 20 == 5; }

// The answer: every user at a new version, some renamed or disabled.
protocol::UserInfos Answer() {
  protocol::UserInfos answer{.NotFound = std::vector<std::string>(),
                             .Forbidden = std::vector<std::string>(),
                             .Users = std::vector<protocol::UserInfo>(),
                             .IdType = protocol::kIdTypeID};
  for (int i = 0; i < kUsers; ++i) {
    protocol::UserInfo user = StoredUser(i);
    user.Version = 2;
    if (Renamed(i)) user.Username = "renamed" + std::to_string(i);
    if (Disabled(i)) user.UserStatus = user::kStatusDisabled;
    answer.Users->push_back(user);
  }
  return answer;
}

db::RandomDbUserCtx RandomRow(const UserCtx& user) {
  db::RandomDbUserCtx row{.UserID = user.UserID,
                          .Username = user.Username,
                          .FullName = user.DisplayName,
                          .HashType = user.HashType,
                          .HashMeta = user.HashMeta};
  row.SetStatus(user.UserStatus);
  return row;
}

// Both stores' rows for `users`, written as one list each.
bool Upsert(db::verifierDb& verifier, db::randomDb& random,
            const std::vector<protocol::UserInfo>& users) {
  std::vector<UserCtx> verifierRows(users.begin(), users.end());
  std::vector<db::RandomDbUserCtx> randomRows;
  randomRows.reserve(users.size());
  for (const UserCtx& user : verifierRows) randomRows.push_back(RandomRow(user));
  return verifier.Insert(verifierRows).ok() && random.InsertUser(randomRows).ok();
}

void BM_ApplyAnswerOf10000Users(benchmark::State& state) {
  testing::TempMachineRoot root;
  // The log goes to its file, as the service's does.
  const testing::LogCapture log(root);
  auto verifier = std::make_shared<db::verifierDb>();
  db::randomDb random;
  std::vector<std::uint8_t> keyBytes(96, 0x42);
  crypto::Protector key;
  if (!key.Set(keyBytes).ok() ||
      !runtime::SetConfig(runtime::kFileProtectionConfig, "agent").ok() ||
      !verifier->InitWithPath(key, root.DataPath("verifier.db")).ok() ||
      !random.InitWithPath(root.DataPath("random.db")).ok() || !db::ActivityDb().Init().ok()) {
    state.SkipWithError("cannot open the databases");
    return;
  }
  std::vector<protocol::UserInfo> stored;
  std::vector<std::string> localNames;
  for (int i = 0; i < kUsers; ++i) {
    stored.push_back(StoredUser(i));
    if (HasLocalAccount(i)) localNames.push_back(stored.back().Username);
  }
  const std::string message = EncodeJson(Answer()).value();

  testing::MemoryAccounts accounts;
  NoSignIns logins;
  testing::FakeConversation conversation;
  runtime::FlagWatcher flags;
  runtime::SystemLock syncLock(root.DataPath("sync.lock"));
  runtime::SystemLock dbLock(root.DataPath("db.lock"));
  User handler(UserSyncEnv{.accounts = accounts,
                           .verifierDb = [&] { return verifier; },
                           .randomDb = random,
                           .logins = logins,
                           .conversation = conversation,
                           .flags = flags,
                           .syncCritical = syncLock,
                           .dbCritical = dbLock});

  Clock::duration applied{}, floor{};
  for (auto _ : state) {
    state.PauseTiming();
    bool ready = verifier->DeleteAll().ok() && random.DeleteAllUsers().ok() &&
                 Upsert(*verifier, random, stored);
    accounts.Reset(localNames);
    state.ResumeTiming();

    Clock::time_point start = Clock::now();
    handler.Handle(message);
    applied += Clock::now() - start;
    std::vector<UserCtx> after;
    ready = ready && verifier->ListUsers(after).ok() && after.size() == kUsers &&
            accounts.IsExists("renamed0").value() && !accounts.GetEnabled("name5").value();

    state.PauseTiming();
    ready = ready && verifier->DeleteAll().ok() && random.DeleteAllUsers().ok() &&
            Upsert(*verifier, random, stored);
    state.ResumeTiming();

    start = Clock::now();
    protocol::UserInfos decoded;
    ready = ready && DecodeJson(message, decoded).ok() && Upsert(*verifier, random, *decoded.Users);
    floor += Clock::now() - start;
    if (!ready) state.SkipWithError("the answer was not applied");
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["apply_ms"] = Milliseconds(applied) / iterations;
  state.counters["floor_ms"] = Milliseconds(floor) / iterations;
  bench::ReportRatio(state, Milliseconds(applied) / Milliseconds(floor));
}
BENCHMARK(BM_ApplyAnswerOf10000Users)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvqxia::handler
