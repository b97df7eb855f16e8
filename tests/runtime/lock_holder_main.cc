// Takes a system lock in a process of its own, for the cross-process tests: prints "locked" once
// it holds the lock, holds it for the given milliseconds, then unlocks and exits.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "lib/runtime/system_lock.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto lock = corvqxia::runtime::NewSystemLock(argv[1]);
  if (lock->Lock()) return 1;
  std::printf("locked\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  return lock->Unlock() ? 1 : 0;
}
