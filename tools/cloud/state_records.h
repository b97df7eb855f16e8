#pragma once

// Records that the cloud keeps by identifier, in memory and in a JSON list in its state folder,
// written whole and atomically after every change. Not synchronised: its owner guards it.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/platform/file.h"
#include "lib/protocol/codec.h"
#include "lib/utils/error.h"
#include "tools/cloud/state_file.h"

namespace corvqxia::tools::cloud {

template <typename Record>
class StateRecords {
 public:
  using Map = std::map<std::string, Record, std::less<>>;

  // Records written to `file` with the permissions `mode`, identified by their member `id`.
  StateRecords(std::string file, int mode, std::string Record::*id)
      : file_(std::move(file)), mode_(mode), id_(id) {}

  // Reads the records of the file, when there is one.
  Error Load() {
    ASSIGN_OR_RETURN(std::vector<Record> records, ReadStateFile<Record>(file_));
    for (Record& record : records) {
      const std::string id = record.*id_;
      records_[id] = std::move(record);
    }
    return {};
  }

  const Map& map() const { return records_; }

  // The record `id`; `unknown` when there is none.
  Result<Record> Find(std::string_view id, const Error& unknown) const {
    const auto found = records_.find(id);
    if (found == records_.end()) return unknown;
    return found->second;
  }

  // The records of `tenant` (every record when it is empty), by identifier.
  std::vector<Record> OfTenant(std::string_view tenant) const {
    std::vector<Record> records;
    for (const auto& [id, record] : records_) {
      if (tenant.empty() || record.Tenant == tenant) records.push_back(record);
    }
    return records;
  }

  // Adds `record` or replaces the one of its identifier; nothing changes when the file cannot be
  // written.
  Error Store(Record record) {
    const std::string id = record.*id_;
    std::optional<Record> previous;
    if (const auto found = records_.find(id); found != records_.end()) previous = found->second;
    records_[id] = std::move(record);
    if (Error err = save(); !err.ok()) {
      if (previous) {
        records_[id] = std::move(*previous);
      } else {
        records_.erase(id);
      }
      return err;
    }
    return {};
  }

  // Removes the record `id` and gives it; `unknown` when there is none. Nothing changes when the
  // file cannot be written.
  Result<Record> Remove(std::string_view id, const Error& unknown) {
    const auto found = records_.find(id);
    if (found == records_.end()) return unknown;
    Record removed = std::move(found->second);
    records_.erase(found);
    if (Error err = save(); !err.ok()) {
      const std::string key = removed.*id_;
      records_.emplace(key, std::move(removed));
      return err;
    }
    return removed;
  }

  // Replaces every record; nothing changes when the file cannot be written.
  Error Replace(Map records) {
    std::swap(records, records_);
    if (Error err = save(); !err.ok()) {
      records_ = std::move(records);
      return err;
    }
    return {};
  }

 private:
  Error save() const {
    std::vector<Record> records;
    for (const auto& [id, record] : records_) records.push_back(record);
    ASSIGN_OR_RETURN(const std::string text, protocol::EncodeJson(records));
    return platform::WriteFileAtomically(file_, text, mode_);
  }

  const std::string file_;
  const int mode_;
  std::string Record::*const id_;
  Map records_;
};

}  // namespace corvqxia::tools::cloud
