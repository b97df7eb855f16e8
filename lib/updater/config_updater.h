#pragma once

// ConfigUpdater: the settings and key files, version file "config_version" (which must exist).
// Every step recognises its own finished work, in its own format and in every later one: a step
// run again (after an interrupted update, or over an installation whose version file was set
// back) leaves the files as they were.

#include <functional>
#include <string>
#include <string_view>

#include "lib/updater/updater.h"
#include "lib/utils/error.h"

namespace corvqxia::updater {

// The operations of other components that the steps use.
struct ConfigUpdaterDeps {
  // Stores the device's private key text again, encrypted with key2 (Key2Manager::SetPrivateKey).
  std::function<Error(std::string_view privateKey)> setPrivateKey;
  // Whether the file system encrypts `path`; never asked on the native machine, whose file
  // protection is always the agent's.
  std::function<Result<bool>(const std::string& path)> isEncrypted;
};

class ConfigUpdater final : public IUpdater {
 public:
  static constexpr int kCurrentVersion = 6;

  // Over the process-wide Key2Manager and the file system's encryption.
  ConfigUpdater();
  explicit ConfigUpdater(ConfigUpdaterDeps deps);

  std::string_view typeName() const override { return "ConfigUpdater"; }
  std::vector<UpdaterEdge> getEdges() const override;
  Result<int> getFromVersion() const override;
  int getToVersion() const override { return kCurrentVersion; }
  Error SetVersion(int version) const override;

  Error Updater_1_2();
  Error Updater_2_3();
  Error Updater_3_4();
  Error Updater_4_5();
  Error Updater_5_6();

 private:
  ConfigUpdaterDeps deps_;
};

}  // namespace corvqxia::updater
