#pragma once

// activity.db: the local cache of activity events waiting for upload. Every operation holds the
// store's mutex throughout.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/db/base_db.h"
#include "lib/db/sql.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"

namespace corvqxia::db {

struct ActivityCtx {
  std::uint64_t ID = 0;  // assigned by the database
  std::int64_t Level = 0;
  Time LogTime{};
  std::string Actor;
  std::string Event;
  std::vector<std::string> DisplayArgs;

  // The JSON array text of DisplayArgs; "[]" when encoding fails.
  std::string MarshalDisplayArgs() const;
  // Fills DisplayArgs from such a text; a text that does not decode is ignored.
  void UnmarshalDisplayArgs(std::string_view text);

  friend bool operator==(const ActivityCtx&, const ActivityCtx&) = default;
};

// An event is named in failure messages by its event name.
inline const std::string& EntryID(const ActivityCtx& activity) { return activity.Event; }

class activityDb : public baseDb {
 public:
  // Opens activity.db in the data folder.
  Error Init();
  // Nothing when already open; otherwise opens and creates activity_cache in one transaction.
  Error InitWithPath(const std::string& path);

  Error InsertActivityCache(std::span<const ActivityCtx> activities);
  Error DeleteActivityCache(std::span<const std::int64_t> ids);
  // At most `limit` events in ascending id order; on a failure while reading, `activities` holds
  // the events read so far.
  Error ListActivityCache(std::int64_t limit, std::vector<ActivityCtx>& activities);
  // Moves every commit from the write-ahead log into the database file and empties the log, so
  // that a stopped agent leaves the database whole in its one file.
  Error Checkpoint();

 private:
  Mutex mutex_;
};

// The process-wide activity store, created unopened on first use.
activityDb& ActivityDb();

}  // namespace corvqxia::db
