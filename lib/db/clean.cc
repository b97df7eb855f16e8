#include "lib/db/clean.h"

#include <map>

#include "lib/db/log.h"
#include "lib/db/random_db.h"
#include "lib/db/verifier_db.h"
#include "lib/platform/file.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/utils/mutex.h"

namespace corvqxia::db {

namespace {

constexpr char kDBCriticalName[] = "QXIdentityAgentDBSync";

struct CleanTable {
  Mutex mutex;
  std::map<std::string, std::function<Error()>> callbacks GUARDED_BY(mutex);
};

CleanTable& cleanTable() {
  static CleanTable* table = new CleanTable();  // lives until the process ends
  return *table;
}

}  // namespace

runtime::SystemLock& DBCritical() {
  static runtime::SystemLock* lock = runtime::NewSystemLock(kDBCriticalName).release();
  return *lock;
}

void RegisterCleanDBCallback(const std::string& name, std::function<Error()> callback) {
  CleanTable& table = cleanTable();
  MutexLock lock(table.mutex);
  table.callbacks[name] = std::move(callback);
}

Error CleanUpRDBAndVDB() { return cleanUpDB(false); }

Error CleanUpVDB() { return cleanUpDB(true); }

Error cleanUpDB(bool keepRandom, Duration lockTimeout) {
  runtime::CriticalSection critical({{DBCritical(), "DBCritical"}}, lockTimeout, Log());
  if (!critical.entered()) return Error();
  return cleanUpDBLocked(keepRandom);
}

Error cleanUpDBLocked(bool keepRandom) {
  Error result;
  std::map<std::string, std::function<Error()>> callbacks;
  {
    CleanTable& table = cleanTable();
    MutexLock lock(table.mutex);
    callbacks = table.callbacks;
  }
  for (const auto& [name, callback] : callbacks) {
    if (Error err = callback(); !err.ok()) {
      Log().Error("clean db failed, name: {}, error: {}", name, err);
      result = err;
    }
  }

  if (Error err = DestroyVerifierDb(); !err.ok()) {
    Log().Error("DestroyVerifierDb ({})", err);
    result = err;
  } else {
    runtime::Flags().Unset({runtime::kVerifierReadyFlag});
  }

  if (!keepRandom) {
    if (Error err = RandomDb().DeleteAllUsers(); !err.ok()) {
      Log().Error("RandomDb DeleteAllUsers ({})", err);
      result = err;
    }
  }
  return result;
}

Error CleanUpLeftUserData() {
  Result<std::string> path = GetVerifierDbPath();
  if (!path.ok()) return path.error();
  Result<bool> verifierLeft = platform::PathExists(*path);
  if (!verifierLeft.ok()) return verifierLeft.error();
  Result<bool> randomLeft = RandomDb().HoldsRows();
  if (!randomLeft.ok()) return randomLeft.error();
  if (!*verifierLeft && !*randomLeft) return Error();
  Log().Info("user data left after the device left the tenant, clean up");
  return CleanUpRDBAndVDB();
}

Error DestroyVerifierDb() {
  VerifierDb()->Close();
  Result<std::string> path = GetVerifierDbPath();
  if (!path.ok()) {
    Log().Error("GetVerifierDbPath failed, {}", path.error());
    return path.error();
  }
  Result<bool> exists = platform::PathExists(*path);
  if (!exists.ok() || *exists) {
    if (Error err = platform::RemoveFile(*path); !err.ok()) {
      Log().Warning("os.Remove failed, {}", err);
      return err;
    }
  }
  DiscardVerifierDb();
  return Error();
}

}  // namespace corvqxia::db
