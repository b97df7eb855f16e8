#include "lib/updater/provision.h"

#include "lib/crypto/encryption.h"
#include "lib/crypto/random.h"
#include "lib/db/random_db.h"
#include "lib/platform/file.h"
#include "lib/updater/random_db_updater.h"

namespace corvqxia::updater {

Error ProvisionRandomDb(std::span<const std::uint8_t> masterKey) {
  Result<std::string> path = db::GetRandomDbPath();
  if (!path.ok()) return path.error();
  Result<bool> exists = platform::PathExists(*path);
  if (!exists.ok()) return exists.error();
  if (*exists) return Error::New(fmt::format("{} already exists", *path));

  Result<crypto::SecretBytes> randomKey = crypto::CreateKey(kRandomKeySize);
  if (!randomKey.ok()) return randomKey.error();
  Result<std::vector<std::uint8_t>> sealed = crypto::Encrypt(*randomKey, masterKey);
  if (!sealed.ok()) return sealed.error();

  db::randomDb store;
  RETURN_IF_ERROR(store.InitWithPath(*path));
  RETURN_IF_ERROR(store.PutKey(kRandomKeyRowID, *sealed, db::EncType::kByMaster, kRandomKeyAlgo));
  return RandomDBUpdater().SetVersion(RandomDBUpdater::kCurrentVersion);
}

}  // namespace corvqxia::updater
