#pragma once

// Reading the JSON lists that the cloud keeps in its state folder (devices.json, users.json,
// tenants.json).

#include <string>
#include <vector>

#include "lib/platform/file.h"
#include "lib/protocol/codec.h"
#include "lib/utils/error.h"

namespace corvqxia::tools::cloud {

// The records listed in `file`; none when there is no such file. A file that does not decode
// fails with "reading <file> (<why>)".
template <typename Record>
Result<std::vector<Record>> ReadStateFile(const std::string& file) {
  ASSIGN_OR_RETURN(const bool exists, platform::PathExists(file));
  std::vector<Record> records;
  if (!exists) return records;
  ASSIGN_OR_RETURN(const std::string text, platform::ReadFile(file));
  if (Error err = protocol::DecodeJson(text, records); !err.ok()) {
    return Error::Wrap("reading " + file, err);
  }
  return records;
}

}  // namespace corvqxia::tools::cloud
