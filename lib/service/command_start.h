#pragma once

// Bringing cmd.db into service: the store opened with its unfinished jobs turned "stopped" and the
// boot time of its first start recorded, retried on a fresh file when that fails, and its clean-up
// registered with the database clean-up table.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/db/command_db.h"
#include "lib/utils/error.h"

namespace corvqxia::service {

inline constexpr int kCommandDbInitAttempts = 3;

// The computer's last start, in whole seconds since the Unix epoch.
using BootTimeFn = std::function<Result<std::uint64_t>()>;

// What an attempt to open the command store gave: a store and an error may come together, when
// the store opened but a later step failed.
struct CommandDbStart {
  std::shared_ptr<db::CommandDB> store;
  Error error;
};

// Opens `path`, turns the results of jobs cut short by the last stop into "stopped", and records
// the current boot time when none is stored, so that the boot during which the store is created
// starts no boot-triggered command.
CommandDbStart initializeCommandDb(const std::string& path, const BootTimeFn& bootTime);

// Up to kCommandDbInitAttempts of initializeCommandDb. A failed attempt that gave no store has
// `path` deleted before the next; one that gave a store keeps the file, which that store holds
// open, and its store is closed before the next. The last attempt's store is used even with an
// error; none when it gave none.
std::shared_ptr<db::CommandDB> openCommandDb(const std::string& path, const BootTimeFn& bootTime);

// Registers the clean-up "command db", which empties `store`.
void registerCommandDbCleanUp(std::shared_ptr<db::CommandDB> store);

}  // namespace corvqxia::service
