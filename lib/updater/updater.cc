#include "lib/updater/updater.h"

#include <charconv>
#include <deque>
#include <set>
#include <unordered_map>

#include "lib/platform/file.h"
#include "lib/runtime/files.h"
#include "lib/updater/log.h"

namespace corvqxia::updater {

namespace {

constexpr int kVersionFileMode = 0600;

// The versions of a shortest path (fewest steps) from `from` to `to` over `edges`; empty when
// there is none or `from` is not a version of the graph.
std::vector<int> shortestPath(const std::vector<UpdaterEdge>& edges, int from, int to) {
  std::unordered_map<int, std::vector<int>> next;
  std::set<int> nodes;
  for (const UpdaterEdge& edge : edges) {
    next[edge.from].push_back(edge.to);
    nodes.insert(edge.from);
    nodes.insert(edge.to);
  }
  if (!nodes.contains(from) || !nodes.contains(to)) return {};
  std::unordered_map<int, int> previous;  // breadth-first search tree
  std::deque<int> queue = {from};
  std::set<int> seen = {from};
  while (!queue.empty()) {
    const int node = queue.front();
    queue.pop_front();
    if (node == to) break;
    for (int neighbour : next[node]) {
      if (seen.insert(neighbour).second) {
        previous[neighbour] = node;
        queue.push_back(neighbour);
      }
    }
  }
  if (!seen.contains(to)) return {};
  std::vector<int> path = {to};
  while (path.back() != from) path.push_back(previous[path.back()]);
  return {path.rbegin(), path.rend()};
}

}  // namespace

const std::function<Error()>* IUpdater::step(const std::string& name) const {
  const auto it = steps_.find(name);
  return it == steps_.end() ? nullptr : &it->second;
}

void IUpdater::addStep(std::string name, std::function<Error()> step) {
  steps_[std::move(name)] = std::move(step);
}

const Error& ErrNoPath() {
  static const Error error = Error::New("Updater find no path");
  return error;
}

const Error& ErrNoEdgeFunction() {
  static const Error error = Error::New("No corresponding edge function");
  return error;
}

const Error& ErrEdgeFailed() {
  static const Error error = Error::New("Update edge failed");
  return error;
}

Error Update(const IUpdater& updater) {
  Log().Info("Start to update {}", updater.typeName());
  const int to = updater.getToVersion();
  Result<int> from = updater.getFromVersion();
  if (!from.ok()) return from.error();
  if (*from == to) {
    Log().Info("Already Up-to-date");
    return Error();
  }

  const std::vector<int> path = shortestPath(updater.getEdges(), *from, to);
  if (path.size() < 2) {
    Log().Error("Failed to find update path from {} to {}", *from, to);
    return ErrNoPath();
  }
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const std::string name =
        "Updater_" + std::to_string(path[i]) + "_" + std::to_string(path[i + 1]);
    const std::function<Error()>* step = updater.step(name);
    if (step == nullptr) {
      Log().Error("Cannot find function of {}", name);
      return ErrNoEdgeFunction();
    }
    if (Error err = (*step)(); !err.ok()) {
      Log().Error("{} failed, {}", name, err);
      return ErrEdgeFailed();
    }
  }
  RETURN_IF_ERROR(updater.SetVersion(to));
  Log().Info("Update {} success from {} to {}", updater.typeName(), *from, to);
  return Error();
}

Result<int> getVersionFromFile(const std::string& path) {
  Result<std::string> text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  const char* begin = text->data();
  const char* end = begin + text->size();
  if (begin != end && *begin == '+') ++begin;
  int version = 0;
  const auto [stop, ec] = std::from_chars(begin, end, version);
  if (text->empty() || ec != std::errc() || stop != end) {
    return Error::New(fmt::format("invalid version {:?} in {}", *text, path));
  }
  return version;
}

Error setVersionToFile(const std::string& path, int version) {
  return runtime::WriteFile(path, std::to_string(version), kVersionFileMode);
}

Result<int> getVersionFromDataFile(const std::string& name, const int* missing) {
  Result<std::string> path = runtime::GetDataFolder(name);
  if (!path.ok()) return path.error();
  if (missing != nullptr) {
    Result<bool> exists = platform::PathExists(*path);
    if (!exists.ok()) return exists.error();
    if (!*exists) return *missing;
  }
  return getVersionFromFile(*path);
}

Error setVersionToDataFile(const std::string& name, int version) {
  Result<std::string> path = runtime::GetDataFolder(name);
  if (!path.ok()) return path.error();
  return setVersionToFile(*path, version);
}

}  // namespace corvqxia::updater
