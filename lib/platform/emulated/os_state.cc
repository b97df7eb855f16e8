#include "lib/platform/emulated/os_state.h"

#include <boost/json/value.hpp>

#include "lib/platform/emulated/json_fields.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/system_facts.h"

namespace corvqxia::platform {
namespace emulated {
namespace {

Result<OsState> FromDocument(const boost::json::value& document) {
  Result<boost::json::object> object = DocumentObject(document, kOsStateFile);
  if (!object.ok()) return object.error();
  OsState state;
  for (auto [key, field] : {std::pair{"caption", &state.caption},
                            {"version", &state.version},
                            {"windows_directory", &state.windows_directory}}) {
    Result<std::string> text = TextField(*object, key, kOsStateFile, *field);
    if (!text.ok()) return text.error();
    *field = std::move(*text);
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
  Result<boost::json::value> document = ReadState(kOsStateFile);
  if (!document.ok()) return document.error();
  return FromDocument(*document);
}

Error UpdateOsState(const std::function<Error(OsState&)>& change) {
  return UpdateState(kOsStateFile, [&](boost::json::value& document) {
    Result<OsState> state = FromDocument(document);
    if (!state.ok()) return state.error();
    RETURN_IF_ERROR(change(*state));
    document = ToDocument(*state);
    return Error();
  });
}

std::string SystemDrive(const OsState& state) { return state.windows_directory.substr(0, 2); }

}  // namespace emulated

Result<std::string> SystemWindowsDirectory() {
  Result<emulated::OsState> state = emulated::ReadOsState();
  if (!state.ok()) return state.error();
  return state->windows_directory;
}

}  // namespace corvqxia::platform
