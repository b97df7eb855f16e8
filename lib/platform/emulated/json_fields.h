#pragma once

// Reading the fields of the emulated machine's state documents, with errors that name the file and
// the field. A missing field gives the caller's default; a field of the wrong type is an error.

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

// The document of a state file as an object; an empty object for a missing file (null).
Result<boost::json::object> DocumentObject(const boost::json::value& document,
                                           std::string_view file);

Result<std::string> TextField(const boost::json::object& object, std::string_view key,
                              std::string_view file, std::string fallback = {});
Result<std::uint64_t> NumberField(const boost::json::object& object, std::string_view key,
                                  std::string_view file, std::uint64_t fallback = 0);
Result<bool> BoolField(const boost::json::object& object, std::string_view key,
                       std::string_view file, bool fallback);
// The array under `key`; an empty one when missing.
Result<boost::json::array> ArrayField(const boost::json::object& object, std::string_view key,
                                      std::string_view file);

}  // namespace corvqxia::platform::emulated
