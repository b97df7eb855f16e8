#pragma once

// Versioned migrations. Each updater keeps its version in a small file in the data folder and
// declares its steps as edges between versions; Update runs the shortest chain of steps from the
// stored version to the current one and writes the new version only when every step succeeded.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::updater {

// One migration step.
struct UpdaterEdge {
  int from = 0;
  int to = 0;
};

class IUpdater {
 public:
  virtual ~IUpdater() = default;

  // The updater's type name, for the log.
  virtual std::string_view typeName() const = 0;
  virtual std::vector<UpdaterEdge> getEdges() const = 0;
  // The stored version.
  virtual Result<int> getFromVersion() const = 0;
  // The version this build expects.
  virtual int getToVersion() const = 0;
  virtual Error SetVersion(int version) const = 0;

  // The step named "Updater_<from>_<to>", or null when there is none.
  const std::function<Error()>* step(const std::string& name) const;

 protected:
  // Registers a step under its name.
  void addStep(std::string name, std::function<Error()> step);

 private:
  std::map<std::string, std::function<Error()>> steps_;
};

// "Updater find no path", "No corresponding edge function", "Update edge failed".
const Error& ErrNoPath();
const Error& ErrNoEdgeFunction();
const Error& ErrEdgeFailed();

Error Update(const IUpdater& updater);

// The version file: the version as decimal text and nothing else.
Result<int> getVersionFromFile(const std::string& path);
Error setVersionToFile(const std::string& path, int version);

// The stored version of the data-folder file `name`; `missing` when the file does not exist, or
// the read failure when `missing` is null.
Result<int> getVersionFromDataFile(const std::string& name, const int* missing);
Error setVersionToDataFile(const std::string& name, int version);

}  // namespace corvqxia::updater
