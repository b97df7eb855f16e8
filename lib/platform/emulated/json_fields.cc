#include "lib/platform/emulated/json_fields.h"

#include <fmt/format.h>

#include "lib/platform/windows_error.h"

namespace corvqxia::platform::emulated {
namespace {

Error WrongType(std::string_view file, std::string_view key, std::string_view expected) {
  return CorruptState(file, fmt::format("\"{}\" is not {}", key, expected));
}

// The elements of the array under `key`, each converted by `convert` (null when the element is not
// of the kind `expected`).
template <typename T, typename Convert>
Result<std::vector<T>> Elements(const boost::json::object& object, std::string_view key,
                                std::string_view file, std::string_view expected, Convert convert) {
  Result<boost::json::array> array = ArrayField(object, key, file);
  if (!array.ok()) return array.error();
  std::vector<T> elements;
  for (const boost::json::value& element : *array) {
    const auto* converted = convert(element);
    if (converted == nullptr) {
      return CorruptState(file, fmt::format("an entry of \"{}\" is not {}", key, expected));
    }
    elements.emplace_back(*converted);
  }
  return elements;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Error CorruptState(std::string_view file, std::string_view what) {
  return Error::System(kErrorFileCorrupt, fmt::format("{}: {}", file, what));
}

Result<boost::json::object> DocumentObject(const boost::json::value& document,
                                           std::string_view file) {
  if (document.is_null()) return boost::json::object();
  if (!document.is_object()) {
    return Error::System(kErrorFileCorrupt, fmt::format("{} does not hold a JSON object", file));
  }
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
                                  std::string_view file, std::uint64_t fallback,
                                  std::uint64_t max) {
  const boost::json::value* field = object.if_contains(key);
  if (field == nullptr) return fallback;
  std::uint64_t number = 0;
  if (field->is_uint64()) {
    number = field->get_uint64();
  } else if (field->is_int64() && field->get_int64() >= 0) {
    number = static_cast<std::uint64_t>(field->get_int64());
  } else {
    return WrongType(file, key, "a whole number of 0 or more");
  }
  if (number > max) return CorruptState(file, fmt::format("\"{}\" is out of range", key));
  return number;
}

Result<std::uint32_t> Number32Field(const boost::json::object& object, std::string_view key,
                                    std::string_view file, std::uint32_t fallback) {
  Result<std::uint64_t> number =
      NumberField(object, key, file, fallback, std::numeric_limits<std::uint32_t>::max());
  if (!number.ok()) return number.error();
  return static_cast<std::uint32_t>(*number);
}

Result<std::int32_t> Int32Field(const boost::json::object& object, std::string_view key,
                                std::string_view file, std::int32_t fallback) {
  const boost::json::value* field = object.if_contains(key);
  if (field == nullptr) return fallback;
  const bool fits =
      (field->is_int64() && field->get_int64() >= std::numeric_limits<std::int32_t>::min() &&
       field->get_int64() <= std::numeric_limits<std::int32_t>::max()) ||
      (field->is_uint64() && field->get_uint64() <= std::numeric_limits<std::int32_t>::max());
  if (!fits) return WrongType(file, key, "a whole number that fits 32 bits");
  return static_cast<std::int32_t>(field->to_number<std::int64_t>());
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

Result<boost::json::object> ObjectField(const boost::json::object& object, std::string_view key,
                                        std::string_view file) {
  const boost::json::value* field = object.if_contains(key);
  if (field == nullptr) return boost::json::object();
  if (!field->is_object()) return WrongType(file, key, "a JSON object");
  return field->get_object();
}

Result<std::vector<boost::json::object>> ObjectsField(const boost::json::object& object,
                                                      std::string_view key, std::string_view file) {
  return Elements<boost::json::object>(object, key, file, "a JSON object",
                                       [](const boost::json::value& v) { return v.if_object(); });
}

Result<std::vector<std::string>> TextsField(const boost::json::object& object, std::string_view key,
                                            std::string_view file) {
  return Elements<std::string>(object, key, file, "a text",
                               [](const boost::json::value& v) { return v.if_string(); });
}

Result<std::vector<std::uint8_t>> HexBytes(std::string_view text, std::string_view file,
                                           std::string_view what) {
  if (text.size() % 2 != 0) return CorruptState(file, fmt::format("{} is not hexadecimal", what));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return CorruptState(file, fmt::format("{} is not hexadecimal", what));
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace corvqxia::platform::emulated
