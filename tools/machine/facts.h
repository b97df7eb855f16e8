#pragma once

// The machine's facts as the agent's probes see them, as JSON.

#include <boost/json/value.hpp>
#include <string>

#include "lib/system/manager.h"

namespace corvqxia::tools::machine {

// Runs every probe of `manager` and gives an object with one key per fact, named as in the agent's
// reports ("hostname", "cpuBrand", "uuid", "storageTotal", ...), and "systemVolumeUuid". A probe
// that fails leaves its keys null and adds its error text under "errors" (absent when none failed).
boost::json::object CollectFacts(const system::Manager& manager);

// `value` as indented JSON text, one member per line, ending in a line feed.
std::string PrettyJson(const boost::json::value& value);

}  // namespace corvqxia::tools::machine
