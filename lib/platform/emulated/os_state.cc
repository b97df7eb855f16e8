#include "lib/platform/emulated/os_state.h"

#include <boost/json/value.hpp>

#include "lib/platform/emulated/json_fields.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/emulated/system_facts.h"

namespace corvqxia::platform {
namespace emulated {
namespace {

Result<OsState> FromDocument(const boost::json::value& document) {
  ASSIGN_OR_RETURN(boost::json::object object, DocumentObject(document, kOsStateFile));
  OsState state;
  for (auto [key, field] : {std::pair{"caption", &state.caption},
                            {"version", &state.version},
                            {"windows_directory", &state.windows_directory}}) {
    ASSIGN_OR_RETURN(std::string text, TextField(object, key, kOsStateFile, *field));
    *field = std::move(text);
  }
  return state;
}

boost::json::value ToDocument(const OsState& state) {
  return boost::json::object{{"caption", state.caption},
                             {"version", state.version},
                             {"windows_directory", state.windows_directory}};
}

}  // namespace

Result<OsState> ReadOsState() {
  ASSIGN_OR_RETURN(boost::json::value document, ReadState(kOsStateFile));
  return FromDocument(document);
}

Error UpdateOsState(const std::function<Error(OsState&)>& change) {
  return UpdateState(kOsStateFile, [&](boost::json::value& document) {
    ASSIGN_OR_RETURN(OsState state, FromDocument(document));
    RETURN_IF_ERROR(change(state));
    document = ToDocument(state);
    return Error();
  });
}

std::string SystemDrive(const OsState& state) { return state.windows_directory.substr(0, 2); }

Result<std::string> SystemWindowsDirectory() {
  ASSIGN_OR_RETURN(OsState state, ReadOsState());
  return state.windows_directory;
}

}  // namespace emulated
}  // namespace corvqxia::platform
