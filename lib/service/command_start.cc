#include "lib/service/command_start.h"

#include <utility>

#include "lib/db/clean.h"
#include "lib/platform/file.h"
#include "lib/service/log.h"

namespace corvqxia::service {

namespace {

// Records the current boot time when no boot time is stored yet.
Error initBootTime(db::CommandDB& store, const BootTimeFn& bootTime) {
  Result<std::string> stored = store.GetConfig(db::kSystemUptimeKey);
  if (stored.ok()) return Error();
  if (!stored.error().Is(db::ErrNotFound())) {
    Log().Error("get uptime failed, {}", stored.error());
    return stored.error();
  }
  Result<std::uint64_t> now = bootTime();
  if (!now.ok()) {
    Log().Error("get uptime failed, {}", now.error());
    return now.error();
  }
  if (Error err = store.SetConfig(db::kSystemUptimeKey, std::to_string(*now)); !err.ok()) {
    Log().Error("set uptime failed, {}", err);
    return err;
  }
  return Error();
}

}  // namespace

CommandDbStart initializeCommandDb(const std::string& path, const BootTimeFn& bootTime) {
  Result<std::unique_ptr<db::CommandDB>> opened = db::NewCommandDb(path);
  if (!opened.ok()) {
    Log().Error("unable to init command db ({})", opened.error());
    return {nullptr, opened.error()};
  }
  std::shared_ptr<db::CommandDB> store = std::move(*opened);
  if (Error err = store->SetAbortedResultsStopped(); !err.ok()) {
    Log().Error("SetAbortedResultsStopped, {}", err);
    return {std::move(store), err};
  }
  Error err = initBootTime(*store, bootTime);
  return {std::move(store), err};
}

std::shared_ptr<db::CommandDB> openCommandDb(const std::string& path, const BootTimeFn& bootTime) {
  CommandDbStart start;
  for (int attempt = 1; attempt <= kCommandDbInitAttempts; ++attempt) {
    start = initializeCommandDb(path, bootTime);
    if (start.error.ok()) break;
    Log().Error("initialize command db failed, retry={}", attempt);
    // A store that opened holds the file: deleting it under the store would lose what the store
    // writes from now on, and its committed results with it.
    if (start.store != nullptr) {
      if (attempt < kCommandDbInitAttempts) start.store.reset();
      continue;
    }
    if (Error err = platform::RemoveFile(path); !err.ok()) {
      Log().Warning("remove command db failed, {}", err);
    }
  }
  return std::move(start.store);
}

void registerCommandDbCleanUp(std::shared_ptr<db::CommandDB> store) {
  db::RegisterCleanDBCallback("command db", [store = std::move(store)] {
    Log().Info("clean up command db");
    return store->Clear();
  });
}

}  // namespace corvqxia::service
