#include "lib/updater/verifierdb_updater.h"

#include "lib/updater/log.h"

namespace corvqxia::updater {

namespace {

constexpr char kVerifierDbVersionFile[] = "verifierdb_version";

}  // namespace

VerifierdbUpdater::VerifierdbUpdater() {
  addStep("Updater_1_2", [this] { return Updater_1_2(); });
}

Result<int> VerifierdbUpdater::getFromVersion() const {
  return getVersionFromDataFile(kVerifierDbVersionFile, &kCurrentVersion);
}

Error VerifierdbUpdater::SetVersion(int version) const {
  return setVersionToDataFile(kVerifierDbVersionFile, version);
}

Error VerifierdbUpdater::Updater_1_2() {
  Log().Info("Do Updater_1_2");
  return Error();
}

}  // namespace corvqxia::updater
