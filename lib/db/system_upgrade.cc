#include "lib/db/system_upgrade.h"

#include <boost/json.hpp>

#include "lib/db/log.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/utils/mutex.h"

namespace corvqxia::db {

namespace {

constexpr char kUpdateHistoryState[] = "update_history.json";
constexpr std::int64_t kInProgress = 1;
constexpr std::int64_t kLastKnownResultCode = 5;

}  // namespace

bool checkSystemUpgrade() {
  static Mutex mutex;
  MutexLock lock(mutex);

  Result<boost::json::value> state = platform::emulated::ReadState(kUpdateHistoryState);
  if (!state.ok()) {
    Log().Warning("error encountered when attempting to query for histories: {}", state.error());
    return false;
  }
  const boost::json::object* document = state->if_object();
  const boost::json::value* history = document ? document->if_contains("history") : nullptr;
  if (history == nullptr || !history->is_array()) return false;

  bool inProgress = false;
  for (const boost::json::value& entry : history->get_array()) {
    const boost::json::object* fields = entry.if_object();
    if (fields == nullptr) continue;
    std::string title;
    if (const auto* value = fields->if_contains("title"); value && value->is_string()) {
      title = value->get_string();
    }
    std::int64_t code = 0;
    if (const auto* value = fields->if_contains("result_code"); value && value->is_int64()) {
      code = value->get_int64();
    }
    if (code == kInProgress) {
      Log().Info("{}: InProgress", title);
      inProgress = true;
    } else if (code < 0 || code > kLastKnownResultCode) {
      Log().Info("{}: Unknown {}", title, code);
    }
  }
  return inProgress;
}

}  // namespace corvqxia::db
