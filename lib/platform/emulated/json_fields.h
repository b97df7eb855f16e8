#pragma once

// Reading the fields of the emulated machine's state documents: the one place that checks what a
// state file holds. Every reader of a state file goes through these accessors, so that a file of
// any content gives an error rather than an exception. An error names the file and the field and
// carries the Windows code kErrorFileCorrupt, which no other fault of the emulated facilities
// reports, so a caller never mistakes a damaged file for an answer (such as "user not found").
// A missing field gives the caller's default; a field of the wrong type is an error.

#include <boost/json/value.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

// "<file>: <what>", with the code kErrorFileCorrupt.
Error CorruptState(std::string_view file, std::string_view what);

// The document of a state file as an object; an empty object for a missing file (null).
Result<boost::json::object> DocumentObject(const boost::json::value& document,
                                           std::string_view file);

Result<std::string> TextField(const boost::json::object& object, std::string_view key,
                              std::string_view file, std::string fallback = {});
// A whole number from 0 to `max`.
Result<std::uint64_t> NumberField(const boost::json::object& object, std::string_view key,
                                  std::string_view file, std::uint64_t fallback = 0,
                                  std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
Result<std::uint32_t> Number32Field(const boost::json::object& object, std::string_view key,
                                    std::string_view file, std::uint32_t fallback = 0);
// A whole number from INT32_MIN to INT32_MAX.
Result<std::int32_t> Int32Field(const boost::json::object& object, std::string_view key,
                                std::string_view file, std::int32_t fallback = 0);
Result<bool> BoolField(const boost::json::object& object, std::string_view key,
                       std::string_view file, bool fallback);
// The array under `key`; an empty one when missing.
Result<boost::json::array> ArrayField(const boost::json::object& object, std::string_view key,
                                      std::string_view file);
// The object under `key`; an empty one when missing.
Result<boost::json::object> ObjectField(const boost::json::object& object, std::string_view key,
                                        std::string_view file);
// The entries of the array under `key`, each an object; none when missing.
Result<std::vector<boost::json::object>> ObjectsField(const boost::json::object& object,
                                                      std::string_view key, std::string_view file);
// The entries of the array under `key`, each a text; none when missing.
Result<std::vector<std::string>> TextsField(const boost::json::object& object, std::string_view key,
                                            std::string_view file);
// The bytes written as hexadecimal digits in `text` (`what` names it in the error).
Result<std::vector<std::uint8_t>> HexBytes(std::string_view text, std::string_view file,
                                           std::string_view what);

}  // namespace corvqxia::platform::emulated
