#pragma once

// VerifierdbUpdater: verifier.db, version file "verifierdb_version" (missing reads as the current
// version).

#include "lib/updater/updater.h"

namespace corvqxia::updater {

class VerifierdbUpdater final : public IUpdater {
 public:
  static constexpr int kCurrentVersion = 2;

  VerifierdbUpdater();

  std::string_view typeName() const override { return "VerifierdbUpdater"; }
  std::vector<UpdaterEdge> getEdges() const override { return {{1, 2}}; }
  Result<int> getFromVersion() const override;
  int getToVersion() const override { return kCurrentVersion; }
  Error SetVersion(int version) const override;

  Error Updater_1_2();
};

}  // namespace corvqxia::updater
