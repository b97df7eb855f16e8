#include "lib/platform/emulated/json_fields.h"

#include <fmt/format.h>

namespace corvqxia::platform::emulated {
namespace {

Error WrongType(std::string_view file, std::string_view key, std::string_view expected) {
  return Error::New(fmt::format("{}: \"{}\" is not {}", file, key, expected));
}

}  // namespace

Result<boost::json::object> DocumentObject(const boost::json::value& document,
                                           std::string_view file) {
  if (document.is_null()) return boost::json::object();
  if (!document.is_object()) return Error::New(fmt::format("{} does not hold a JSON object", file));
  return document.get_object();
}

Result<std::string> TextField(const boost::json::object& object, std::string_view key,
                              std::string_view file, std::string fallback) {
  const boost::json::value* field = object.if_contains(key);
  if (field == nullptr) return fallback;
  if (!field->is_string()) return WrongType(file, key, "a text");
  return std::string(field->get_string());
}

Result<std::uint64_t> NumberField(const boost::json::object& object, std::string_view key,
                                  std::string_view file, std::uint64_t fallback) {
  const boost::json::value* field = object.if_contains(key);
  if (field == nullptr) return fallback;
  if (field->is_uint64()) return field->get_uint64();
  if (field->is_int64() && field->get_int64() >= 0) {
    return static_cast<std::uint64_t>(field->get_int64());
  }
  return WrongType(file, key, "a whole number of 0 or more");
}

Result<bool> BoolField(const boost::json::object& object, std::string_view key,
                       std::string_view file, bool fallback) {
  const boost::json::value* field = object.if_contains(key);
  if (field == nullptr) return fallback;
  if (!field->is_bool()) return WrongType(file, key, "true or false");
  return field->get_bool();
}

Result<boost::json::array> ArrayField(const boost::json::object& object, std::string_view key,
                                      std::string_view file) {
  const boost::json::value* field = object.if_contains(key);
  if (field == nullptr) return boost::json::array();
  if (!field->is_array()) return WrongType(file, key, "a list");
  return field->get_array();
}

}  // namespace corvqxia::platform::emulated
