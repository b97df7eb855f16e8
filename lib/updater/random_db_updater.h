#pragma once

// RandomDBUpdater: random.db's layout, version file "randomdb_version" (missing reads as 1).

#include "lib/updater/updater.h"

namespace corvqxia::updater {

class RandomDBUpdater final : public IUpdater {
 public:
  static constexpr int kCurrentVersion = 2;

  RandomDBUpdater();

  std::string_view typeName() const override { return "RandomDBUpdater"; }
  std::vector<UpdaterEdge> getEdges() const override { return {{1, 2}}; }
  Result<int> getFromVersion() const override;
  int getToVersion() const override { return kCurrentVersion; }
  Error SetVersion(int version) const override;

  // Moves the user table of the first layout to the current one; every copied user gets status 0.
  Error Updater_1_2();
};

}  // namespace corvqxia::updater
