#pragma once

// The data folder and the small file helpers every component uses.

#include <istream>
#include <string>
#include <string_view>

#include "lib/platform/file.h"
#include "lib/utils/error.h"

namespace corvqxia::runtime {

// The agent's data folder (the common application-data folder, then "Corvanta", then
// "QXIdentityAgent"), joined with `name` when it is not empty. Separators in `name` are
// normalised, so "data/verifier.db" names data\verifier.db.
Result<std::string> GetDataFolder(std::string_view name = {});

// Replaces the file at `path` with `data`, whole or not at all, with the mode `permissions`
// (platform::WriteFileAtomically); a failure is "Failed to write file '<path>' (<cause>)".
Error WriteFile(const std::string& path, std::string_view data, int permissions);

// Reads `reader` to its end.
Result<std::string> ReadToBytes(std::istream& reader);

// Decodes the JSON text of `reader` into `target`. A record type makes itself readable by
// providing `Error DecodeJson(std::string_view json, T& target)`, found by argument-dependent
// lookup.
template <typename T>
Error ReadToStruct(std::istream& reader, T& target) {
  Result<std::string> bytes = ReadToBytes(reader);
  if (!bytes.ok()) return bytes.error();
  return DecodeJson(*bytes, target);
}

// ReadToStruct over the content of the file at `path`.
template <typename T>
Error ReadFileToStruct(const std::string& path, T& target) {
  Result<std::string> bytes = platform::ReadFile(path);
  if (!bytes.ok()) return bytes.error();
  return DecodeJson(*bytes, target);
}

// Applies the owner's part of a permission mode (platform::SetOwnerPermissions). On Windows only
// the owner-write bit matters: without it the file becomes read-only.
Error SetFilePermForCredProvider(const std::string& path, int permissions);

}  // namespace corvqxia::runtime
