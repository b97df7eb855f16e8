// The emulated machine's Windows Update history, kept in the state file update_history.json (see
// state_store.h):
//   {"history": [{"title": "<update title>", "result_code": <OperationResultCode>}, ...]}
// in the order recorded. A missing file is an empty history; a missing title is empty and a
// missing result code is 0 (not started).

#include "lib/platform/emulated/update_history.h"

#include <boost/json/value.hpp>

#include "lib/platform/emulated/json_fields.h"
#include "lib/platform/emulated/state_store.h"

namespace corvqxia::platform::emulated {
namespace {

constexpr char kUpdateHistoryFile[] = "update_history.json";

Result<std::vector<UpdateHistoryEntry>> FromDocument(const boost::json::value& document) {
  ASSIGN_OR_RETURN(boost::json::object object, DocumentObject(document, kUpdateHistoryFile));
  ASSIGN_OR_RETURN(std::vector<boost::json::object> stored,
                   ObjectsField(object, "history", kUpdateHistoryFile));
  std::vector<UpdateHistoryEntry> history;
  for (const boost::json::object& fields : stored) {
    ASSIGN_OR_RETURN(std::string title, TextField(fields, "title", kUpdateHistoryFile));
    ASSIGN_OR_RETURN(std::int32_t code, Int32Field(fields, "result_code", kUpdateHistoryFile));
    history.push_back({std::move(title), code});
  }
  return history;
}

}  // namespace

Result<std::vector<UpdateHistoryEntry>> QueryUpdateHistory() {
  ASSIGN_OR_RETURN(boost::json::value document, ReadState(kUpdateHistoryFile));
  return FromDocument(document);
}

Error RecordUpdate(const UpdateHistoryEntry& entry) {
  return UpdateState(kUpdateHistoryFile, [&](boost::json::value& document) {
    // Reading first refuses to extend a history that is not one.
    ASSIGN_OR_RETURN(std::vector<UpdateHistoryEntry> history, FromDocument(document));
    history.push_back(entry);
    boost::json::array entries;
    for (const UpdateHistoryEntry& each : history) {
      entries.push_back(
          boost::json::object{{"title", each.title}, {"result_code", each.result_code}});
    }
    document = boost::json::object{{"history", std::move(entries)}};
    return Error();
  });
}

}  // namespace corvqxia::platform::emulated
