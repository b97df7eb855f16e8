// Mirroring 1,000 directory users onto accounts of the Linux computer: for each, the account made,
// its full name set and the account put in the administrators group, through the platform's
// account calls on the native machine. The floor, measured in the same run, is the same
// shadow-utils calls (useradd, usermod -c, gpasswd -a) started in a plain loop with posix_spawn;
// ratio = account calls / floor (the goal is at most 1.2). The two are interleaved user by user,
// so that both meet the same sizes of /etc/passwd and its siblings, which every call rewrites.
//
// It changes the computer's accounts: run it as
//   tests/native/isolated build/bench/native_accounts_bench
// and it refuses to run anywhere else.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/support/ratio.h"
#include "lib/platform/accounts.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/account_tools.h"
#include "lib/platform/native/accounts.h"
#include "tests/support/isolation.h"
#include "tests/support/temp_machine_root.h"

extern char** environ;

namespace corvqxia::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUsers = 1000;
constexpr char kAdminGroup[] = "sudo";

// Runs `program` with `arguments`, its output discarded, and waits for it: whether it exited 0.
bool Spawn(const char* program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return error == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The same calls as NetUserAdd, NetUserSetFullName and NetLocalGroupAddMembers make.
bool MirrorPlainly(const std::string& name, const std::string& full_name) {
  const std::string id = std::to_string(native::DirectoryUid(name));
  return Spawn(native::kUseradd,
               {"-u", id, "-K", "UID_MIN=" + id, "-K", "UID_MAX=" + id, "-K", "GID_MIN=" + id, "-K",
                "GID_MAX=" + id, "-U", "-G", "users", "-m", "-l", "-p", "*", "--", name}) &&
         Spawn(native::kUsermod, {"-c", full_name, "--", name}) &&
         Spawn(native::kGpasswd, {"-a", name, "--", kAdminGroup});
}

bool MirrorThroughThePlatform(const std::string& name, const std::string& full_name) {
  UserInfo1 info;
  info.name = name;
  return NetUserAdd(info, nullptr).ok() && NetUserSetFullName(name, full_name).ok() &&
         NetLocalGroupAddMembers(kAdminGroup, name).ok();
}

void BM_Mirror1000UsersOntoLinuxAccounts(benchmark::State& state) {
  if (!testing::UnderIsolation()) {
    state.SkipWithError("changes the computer's accounts: run under tests/native/isolated");
    return;
  }
  testing::TempMachineRoot root;
  SelectMachine({MachineKind::kNative, kAdminGroup});
  Clock::duration mirrored{}, floor{};
  for (auto _ : state) {
    for (int i = 0; i < kUsers; ++i) {
      const std::string number = std::to_string(i);
      Clock::time_point start = Clock::now();
      const bool through_platform = MirrorThroughThePlatform("p" + number, "Person " + number);
      mirrored += Clock::now() - start;
      start = Clock::now();
      const bool plainly = MirrorPlainly("q" + number, "Person " + number);
      floor += Clock::now() - start;
      if (!through_platform || !plainly) {
        state.SkipWithError(("user " + number + " was not mirrored").c_str());
        return;
      }
    }
  }
  const double users = static_cast<double>(state.iterations()) * kUsers;
  state.counters["platform_ms_per_user"] =
      std::chrono::duration<double, std::milli>(mirrored).count() / users;
  state.counters["floor_ms_per_user"] =
      std::chrono::duration<double, std::milli>(floor).count() / users;
  bench::ReportRatio(state, std::chrono::duration<double>(mirrored).count() /
                                std::chrono::duration<double>(floor).count());
}
// One pass: a second would meet the accounts of the first.
BENCHMARK(BM_Mirror1000UsersOntoLinuxAccounts)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace corvqxia::platform
