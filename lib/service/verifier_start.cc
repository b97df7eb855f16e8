#include "lib/service/verifier_start.h"

#include "lib/crypto/file_encryption.h"
#include "lib/crypto/master_key.h"
#include "lib/db/clean.h"
#include "lib/db/random_db.h"
#include "lib/db/verifier_db.h"
#include "lib/runtime/device_status_store.h"
#include "lib/runtime/system_lock.h"
#include "lib/service/log.h"
#include "lib/updater/verifierdb_updater.h"

namespace corvqxia::service {

namespace {

Error setVerifierVersion() {
  const updater::VerifierdbUpdater verifierUpdater;
  Error err = verifierUpdater.SetVersion(verifierUpdater.getToVersion());
  if (!err.ok()) Log().Error("SetVersion for Verifierdb failed ({})", err);
  return err;
}

// Deletes verifier.db and opens it again empty; success when that worked, else `first`.
Error recoverVerifierDb(const Error& first, crypto::Protector& randomKey,
                        const VerifierStartDeps& deps) {
  Log().Error("initializeVerifierDb failed, remove db file directly and wait to rebuild");
  if (Error err = db::cleanUpDBLocked(true); !err.ok()) return first;
  if (Error err = db::VerifierDb()->Init(randomKey); !err.ok()) {
    Log().Error("Unable to init verifier db ({})", err);
    deps.reportEFSInfo(first);
    return first;
  }
  if (Error err = setVerifierVersion(); !err.ok()) return first;
  Log().Info("recover verifier db success");
  return Error();
}

// Steps 2 to 6 of the start-up, without the recovery.
Error openVerifierDb(crypto::Protector& randomKey, const VerifierStartDeps& deps) {
  if (Error err = updater::Update(updater::VerifierdbUpdater()); !err.ok()) {
    Log().Error("Update verifier db failed {}", err);
    return err;
  }
  Error err;
  int failed = 0;
  for (; failed < kVerifierInitAttempts; ++failed) {
    err = db::VerifierDb()->Init(randomKey);
    if (err.ok()) break;
    Log().Warning("Unable to init verifier db ({})", err);
  }
  if (!err.ok()) {
    Log().Error("Unable to init verifier db ({})", err);
    deps.reportEFSInfo(err);
    return err;
  }
  if (failed > 0) {
    Log().Error("Reopen verifier db succeeded, retry={}", failed);
    return Error();
  }
  return setVerifierVersion();
}

// A device that left the tenant while verifier.db was being opened keeps no verifier.db: the
// clean-up of its removal may have run before the file was opened again, or given up waiting.
Error dropIfLeftTenant() {
  const std::string status = runtime::GetDeviceStatus();
  if (!runtime::HasLeftTenant(status)) return Error();
  Log().Warning("Device status {} once verifier db was open, destroy it", status);
  if (Error err = db::DestroyVerifierDb(); !err.ok()) Log().Error("DestroyVerifierDb ({})", err);
  return Error::New("device left the tenant while verifier db was opened");
}

}  // namespace

Error initializeVerifierDb(const VerifierStartDeps& deps) {
  Result<std::vector<std::uint8_t>> encRKey = db::RandomDb().RandomKeyByMaster();
  if (!encRKey.ok()) {
    Log().Error("Unable to get encRKey ({})", encRKey.error());
    return encRKey.error();
  }
  Result<std::unique_ptr<crypto::Protector>> randomKey = deps.masterDecrypt(*encRKey);
  if (!randomKey.ok()) {
    Log().Error("Unable to create r key protector ({})", randomKey.error());
    return randomKey.error();
  }
  // Opened under DBCritical, so that no clean-up deletes the file while it is being opened.
  if (Error err = runtime::EnterCritical(db::DBCritical(), db::kDBCriticalTimeout); !err.ok()) {
    Log().Error("lock DBCritical, {}", err);
    return err;
  }
  Error err = openVerifierDb(**randomKey, deps);
  if (!err.ok()) err = recoverVerifierDb(err, **randomKey, deps);
  if (err.ok()) err = dropIfLeftTenant();
  if (Error unlock = db::DBCritical().Unlock(); !unlock.ok()) {
    Log().Error("unlock DBCritical, {}", unlock);
  }
  return err;
}

Error initializeVerifierDb() {
  return initializeVerifierDb(VerifierStartDeps{
      .masterDecrypt = crypto::MasterDecrypt,
      .reportEFSInfo =
          [](const Error& err) {
            crypto::reportEFSInfo(err, crypto::EfsReportSource{
                                           .sqlcipher_errno = db::SqliteSystemErrno,
                                           .verifier_db_path = db::GetVerifierDbPath,
                                       });
          },
  });
}

}  // namespace corvqxia::service
