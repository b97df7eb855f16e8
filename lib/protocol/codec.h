#pragma once

// The JSON codec of every record the agent exchanges or stores.
//
// Declaring a record: list its keys once, in wire order, with the member each one fills.
//
//   struct ExampleRecord {
//     std::string UserID;
//     std::string Lang;
//     std::optional<std::vector<std::string>> Groups;  // null until filled
//
//     static constexpr auto JsonFields() {
//       return protocol::Fields(
//           protocol::Field("userId", &ExampleRecord::UserID),
//           protocol::Field("lang", &ExampleRecord::Lang, protocol::kOmitEmpty),
//           protocol::Field("groups", &ExampleRecord::Groups));
//     }
//   };
//
// A record that extends another inherits from it; it either keeps the base's JsonFields() or
// appends its own keys with std::tuple_cat(Base::JsonFields(), protocol::Fields(...)).
//
// Encoding:  Result<std::string> text = protocol::EncodeJson(record);
//            (a channel message: protocol::EncodeMessage(channel, record), lib/protocol/message.h)
// Decoding:  Error err = DecodeJson(text, record);
//
// DecodeJson and EncodeJson are found by argument-dependent lookup for records of namespace
// corvqxia::protocol (and lists of them); a record declared in another namespace makes them
// findable there with `using protocol::DecodeJson;` (runtime::ReadFileToStruct relies on this).
// On a decoding failure the target may be partly filled and should be discarded.
//
// Member types and their JSON form:
//   std::string                      string (written HTML-safe: <, >, & as \u003c, \u003e, \u0026)
//   bool, integers                   true/false, numbers (reading an integer refuses 1.5 and 1e3)
//   std::vector<T>                   array
//   std::vector<std::uint8_t>        standard Base64 text with padding
//   std::optional<T>                 null when empty (a list never filled: optional<vector<T>>)
//   a record                         object
//   RawJson, SliceString             the exact bytes of one JSON value, kept and written unchanged
// kOmitEmpty leaves a key out when its value is empty, zero or false (an optional: when it holds
// nothing). SliceString has no empty value: its key is always written.
//
// Reading follows the usual rules of the cloud's JSON: keys match exactly or else without regard
// to ASCII letter case (the first declared match wins), unknown keys are skipped, missing keys
// leave the member as it was, null leaves a string, number, boolean or record as it was and
// empties a list, optional or byte string; any other mismatch of JSON type is an error, as are
// integers out of range, text that is not JSON, data after the value and nesting deeper than
// kMaxJsonDepth. Invalid UTF-8 in strings is replaced by U+FFFD. Error texts name the key path and
// the offset, never the content.
//
// Another member type becomes codable by specialising JsonCodec<T> with
//   static void Encode(JsonWriter&, const T&);
//   static bool Decode(JsonReader&, T&);        // false after reporting through the reader
//   static bool IsEmpty(const T&);              // optional: enables kOmitEmpty

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::protocol {

// Deepest nesting of arrays and objects accepted when reading. The records themselves nest at
// most four levels; the limit bounds the recursion spent on values that are skipped or kept raw.
inline constexpr int kMaxJsonDepth = 256;

template <typename T>
struct JsonCodec;

// The exact bytes of one JSON value, as received; written back unchanged (after a check that they
// are one valid JSON value), and as null when empty.
struct RawJson {
  std::string bytes;

  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// Appends compact JSON to a string.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void Null() { out_.append("null"); }
  void Bool(bool value) { out_.append(value ? "true" : "false"); }
  void Int(std::int64_t value);
  void Uint(std::uint64_t value);
  // A JSON string: quotes, the usual escapes, <, > and & as \u003c, \u003e and \u0026, U+2028 and
  // U+2029 escaped, each byte of invalid UTF-8 as \ufffd.
  void String(std::string_view text);
  void Base64(std::span<const std::uint8_t> bytes);
  // Appends `json` unchanged when it is exactly one valid JSON value (white space around it
  // allowed); otherwise fails.
  void Raw(std::string_view json);
  // Appends JSON punctuation or a key prepared at compile time.
  void Put(char c) { out_.push_back(c); }
  void Put(std::string_view text) { out_.append(text); }

  bool ok() const { return error_.empty(); }
  void Fail(std::string message);
  // Records, while a failure unwinds, the key or index under which it happened.
  void AddPathSegment(std::string segment) { path_.push_back(std::move(segment)); }
  void AddIndexSegment(std::size_t index);
  Error TakeError();

 private:
  std::string& out_;
  std::string error_;
  std::vector<std::string> path_;  // innermost first
};

// The kinds of JSON value, as seen from the first byte of a value.
enum class JsonKind { kNull, kBool, kNumber, kString, kArray, kObject, kInvalid };

// Reads JSON text in one pass, straight into the members of records. Every read first skips white
// space. Read functions return false after recording the first error; the caller returns false
// too, so the failure unwinds to DecodeJson, which renders it.
class JsonReader {
 public:
  explicit JsonReader(std::string_view input)
      : begin_(input.data()), pos_(input.data()), end_(input.data() + input.size()) {}

  JsonKind Peek();
  // Consumes a null literal.
  bool ReadNull();
  bool ReadBool(bool& value);
  bool ReadString(std::string& value);
  bool ReadBase64(std::vector<std::uint8_t>& value);
  // The exact bytes of the next value, validated; `raw` points into the input.
  bool ReadRaw(std::string_view& raw);
  bool SkipValue();
  template <std::integral T>
  bool ReadInteger(T& value);

  // Reads an object, calling `on_member(key)` with the reader at each member's value;
  // `on_member` consumes the value and returns false on failure. `key` is valid during the call.
  // Adds nothing to the error path: the caller knows whether the key is a declared one.
  template <typename OnMember>
  bool ReadObject(OnMember&& on_member);
  // Reads an array, calling `on_element(index)` with the reader at each element.
  template <typename OnElement>
  bool ReadArray(OnElement&& on_element);

  // Records, while a failure unwinds, the key or index under which it happened. Keys of the input
  // are never recorded, only declared ones, so that error texts show no content.
  void AddPathSegment(std::string segment) { path_.push_back(std::move(segment)); }
  void AddIndexSegment(std::size_t index);

  // Reports that the next value is not of the `expected` kind ("string", "integer", ...).
  bool TypeMismatch(const char* expected);
  // Reports that the next value has the right kind but an unusable content.
  bool BadValue(const char* problem);
  bool SyntaxError(const char* problem);
  // Succeeds when only white space is left.
  bool ExpectEnd();
  Error TakeError();

 private:
  enum class Step { kMore, kEnd, kError };

  void SkipWhitespace();
  bool Enter(char open);
  // After a member or element: ',' gives kMore, `close` gives kEnd.
  Step AfterItem(char close);
  // Reads a string; `text` points into the input when it holds no escapes and valid UTF-8,
  // otherwise into `scratch`.
  bool ReadStringView(std::string_view& text, std::string& scratch);
  bool ReadStringSlow(const char* start, std::string_view& text, std::string& scratch);
  bool ReadKey(std::string_view& key, std::string& scratch);
  bool ReadNumberText(std::string_view& text, bool& integer);
  bool IntegerOutOfRange() { return BadValue("integer out of range"); }

  const char* begin_;
  const char* pos_;
  const char* end_;
  int depth_ = 0;
  std::string error_;
  std::vector<std::string> path_;  // innermost first
};

// The position of `key` among `keys`: an exact match, trying `hint` first, else the first match
// without regard to ASCII case; -1 when none matches.
int FindJsonKey(std::span<const std::string_view> keys, std::string_view key, std::size_t hint);

// Parses the digits of an integer literal into `value`; false when they do not fit.
bool ParseJsonInteger(std::string_view text, std::int64_t& value);
bool ParseJsonInteger(std::string_view text, std::uint64_t& value);

template <std::integral T>
bool JsonReader::ReadInteger(T& value) {
  std::string_view text;
  bool integer = false;
  if (!ReadNumberText(text, integer)) return false;
  if (!integer) return BadValue("expected an integer, got a number with a fraction or exponent");
  using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
  Wide wide = 0;
  if (!ParseJsonInteger(text, wide) || !std::in_range<T>(wide)) return IntegerOutOfRange();
  value = static_cast<T>(wide);
  return true;
}

template <typename OnMember>
bool JsonReader::ReadObject(OnMember&& on_member) {
  if (!Enter('{')) return false;
  SkipWhitespace();
  if (pos_ < end_ && *pos_ == '}') {
    ++pos_;
    --depth_;
    return true;
  }
  for (;;) {
    std::string_view key;
    std::string scratch;
    if (!ReadKey(key, scratch)) return false;
    if (!on_member(key)) return false;
    switch (AfterItem('}')) {
      case Step::kMore:
        continue;
      case Step::kEnd:
        --depth_;
        return true;
      case Step::kError:
        return false;
    }
  }
}

template <typename OnElement>
bool JsonReader::ReadArray(OnElement&& on_element) {
  if (!Enter('[')) return false;
  SkipWhitespace();
  if (pos_ < end_ && *pos_ == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  for (std::size_t index = 0;; ++index) {
    if (!on_element(index)) {
      AddIndexSegment(index);
      return false;
    }
    switch (AfterItem(']')) {
      case Step::kMore:
        continue;
      case Step::kEnd:
        --depth_;
        return true;
      case Step::kError:
        return false;
    }
  }
}

// ---- Declaring records ----

// A key known at compile time; keys are plain printable ASCII that needs no escaping.
class JsonKey {
 public:
  template <std::size_t N>
  consteval JsonKey(const char (&text)[N])
      : text_(text, N - 1) {  // NOLINT(google-explicit-constructor)
    for (char c : text_) {
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
        throw "a JSON key must be printable ASCII that needs no escaping";
      }
    }
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

struct OmitEmpty {};
// Marks a key that is left out when its value is empty, zero or false.
inline constexpr OmitEmpty kOmitEmpty{};

template <typename Record, typename Member, bool kOmitWhenEmpty>
struct JsonField {
  std::string_view key;
  Member Record::*member;
};

template <typename T>
concept JsonHasEmpty = requires(const T& value) {
  { JsonCodec<T>::IsEmpty(value) } -> std::convertible_to<bool>;
};

template <typename Record, typename Member>
constexpr JsonField<Record, Member, false> Field(JsonKey key, Member Record::*member) {
  return {key.text(), member};
}

template <typename Record, typename Member>
constexpr JsonField<Record, Member, true> Field(JsonKey key, Member Record::*member, OmitEmpty) {
  static_assert(JsonHasEmpty<Member>, "this member type has no empty value to omit");
  return {key.text(), member};
}

template <typename... F>
constexpr std::tuple<F...> Fields(F... fields) {
  return std::tuple<F...>(fields...);
}

template <typename T>
concept JsonRecord = requires {
  T::JsonFields();
};

template <typename T>
concept JsonEncodable = requires(JsonWriter& writer, const T& value) {
  JsonCodec<T>::Encode(writer, value);
};

template <typename T>
concept JsonDecodable = requires(JsonReader& reader, T& value) {
  { JsonCodec<T>::Decode(reader, value) } -> std::same_as<bool>;
};

// ---- Entry points ----

template <JsonEncodable T>
Result<std::string> EncodeJson(const T& value) {
  std::string out;
  JsonWriter writer(out);
  JsonCodec<T>::Encode(writer, value);
  if (!writer.ok()) return writer.TakeError();
  return out;
}

template <JsonDecodable T>
Error DecodeJson(std::string_view json, T& target) {
  JsonReader reader(json);
  if (!JsonCodec<T>::Decode(reader, target) || !reader.ExpectEnd()) return reader.TakeError();
  return {};
}

// ---- Codecs of the member types ----

template <>
struct JsonCodec<std::string> {
  static void Encode(JsonWriter& writer, const std::string& value) { writer.String(value); }
  static bool Decode(JsonReader& reader, std::string& value) {
    switch (reader.Peek()) {
      case JsonKind::kString:
        return reader.ReadString(value);
      case JsonKind::kNull:
        return reader.ReadNull();
      default:
        return reader.TypeMismatch("string");
    }
  }
  static bool IsEmpty(const std::string& value) { return value.empty(); }
};

template <>
struct JsonCodec<bool> {
  static void Encode(JsonWriter& writer, bool value) { writer.Bool(value); }
  static bool Decode(JsonReader& reader, bool& value) {
    switch (reader.Peek()) {
      case JsonKind::kBool:
        return reader.ReadBool(value);
      case JsonKind::kNull:
        return reader.ReadNull();
      default:
        return reader.TypeMismatch("boolean");
    }
  }
  static bool IsEmpty(bool value) { return !value; }
};

template <typename T>
requires std::integral<T> &&(!std::same_as<T, bool>)struct JsonCodec<T> {
  static void Encode(JsonWriter& writer, T value) {
    if constexpr (std::is_signed_v<T>) {
      writer.Int(value);
    } else {
      writer.Uint(value);
    }
  }
  static bool Decode(JsonReader& reader, T& value) {
    switch (reader.Peek()) {
      case JsonKind::kNumber:
        return reader.ReadInteger(value);
      case JsonKind::kNull:
        return reader.ReadNull();
      default:
        return reader.TypeMismatch("integer");
    }
  }
  static bool IsEmpty(T value) { return value == 0; }
};

template <typename T>
struct JsonCodec<std::vector<T>> {
  static void Encode(JsonWriter& writer, const std::vector<T>& value) {
    writer.Put('[');
    for (std::size_t i = 0; i < value.size() && writer.ok(); ++i) {
      if (i != 0) writer.Put(',');
      JsonCodec<T>::Encode(writer, value[i]);
      if (!writer.ok()) writer.AddIndexSegment(i);
    }
    writer.Put(']');
  }
  static bool Decode(JsonReader& reader, std::vector<T>& value) {
    switch (reader.Peek()) {
      case JsonKind::kArray:
        value.clear();
        return reader.ReadArray(
            [&](std::size_t) { return JsonCodec<T>::Decode(reader, value.emplace_back()); });
      case JsonKind::kNull:
        value.clear();
        return reader.ReadNull();
      default:
        return reader.TypeMismatch("array");
    }
  }
  static bool IsEmpty(const std::vector<T>& value) { return value.empty(); }
};

template <>
struct JsonCodec<std::vector<std::uint8_t>> {
  static void Encode(JsonWriter& writer, const std::vector<std::uint8_t>& value) {
    writer.Base64(value);
  }
  static bool Decode(JsonReader& reader, std::vector<std::uint8_t>& value) {
    switch (reader.Peek()) {
      case JsonKind::kString:
        return reader.ReadBase64(value);
      case JsonKind::kNull:
        value.clear();
        return reader.ReadNull();
      default:
        return reader.TypeMismatch("Base64 string");
    }
  }
  static bool IsEmpty(const std::vector<std::uint8_t>& value) { return value.empty(); }
};

template <typename T>
struct JsonCodec<std::optional<T>> {
  static void Encode(JsonWriter& writer, const std::optional<T>& value) {
    if (value.has_value()) {
      JsonCodec<T>::Encode(writer, *value);
    } else {
      writer.Null();
    }
  }
  static bool Decode(JsonReader& reader, std::optional<T>& value) {
    if (reader.Peek() == JsonKind::kNull) {
      value.reset();
      return reader.ReadNull();
    }
    if (!value.has_value()) value.emplace();
    return JsonCodec<T>::Decode(reader, *value);
  }
  static bool IsEmpty(const std::optional<T>& value) { return !value.has_value(); }
};

template <>
struct JsonCodec<RawJson> {
  static void Encode(JsonWriter& writer, const RawJson& value);
  static bool Decode(JsonReader& reader, RawJson& value);
  static bool IsEmpty(const RawJson& value) { return value.bytes.empty(); }
};

namespace json_internal {

template <typename T>
inline constexpr auto kFields = T::JsonFields();

template <typename T>
inline constexpr auto kKeys = std::apply(
    [](const auto&... field) {
      return std::array<std::string_view, sizeof...(field)>{field.key...};
    },
    kFields<T>);

template <typename T, typename Record, typename Member, bool kOmitWhenEmpty>
bool EncodeField(JsonWriter& writer, const T& value,
                 const JsonField<Record, Member, kOmitWhenEmpty>& field, bool& first) {
  const Member& member = value.*field.member;
  if constexpr (kOmitWhenEmpty) {
    if (JsonCodec<Member>::IsEmpty(member)) return true;
  }
  writer.Put(first ? '{' : ',');
  first = false;
  writer.Put('"');
  writer.Put(field.key);
  writer.Put("\":");
  JsonCodec<Member>::Encode(writer, member);
  if (writer.ok()) return true;
  writer.AddPathSegment(std::string(field.key));
  return false;
}

template <typename T, std::size_t I>
bool DecodeField(JsonReader& reader, T& value) {
  auto& member = value.*std::get<I>(kFields<T>).member;
  return JsonCodec<std::remove_cvref_t<decltype(member)>>::Decode(reader, member);
}

// One decoding function per key, in the order of the keys.
template <typename T, std::size_t... I>
inline constexpr std::array<bool (*)(JsonReader&, T&), sizeof...(I)> kDecoders = {
    &DecodeField<T, I>...};

template <typename T, std::size_t... I>
constexpr const auto& DecodersOf(std::index_sequence<I...>) {
  return kDecoders<T, I...>;
}

}  // namespace json_internal

template <JsonRecord T>
struct JsonCodec<T> {
  static void Encode(JsonWriter& writer, const T& value) {
    bool first = true;
    std::apply(
        [&](const auto&... field) {
          static_cast<void>((json_internal::EncodeField(writer, value, field, first) && ...));
        },
        json_internal::kFields<T>);
    if (first) writer.Put('{');
    writer.Put('}');
  }

  static bool Decode(JsonReader& reader, T& value) {
    switch (reader.Peek()) {
      case JsonKind::kObject:
        break;
      case JsonKind::kNull:
        return reader.ReadNull();
      default:
        return reader.TypeMismatch("object");
    }
    constexpr auto& keys = json_internal::kKeys<T>;
    constexpr auto& decoders =
        json_internal::DecodersOf<T>(std::make_index_sequence<keys.size()>{});
    std::size_t hint = 0;  // members usually arrive in the declared order
    return reader.ReadObject([&](std::string_view key) {
      const int found = FindJsonKey(keys, key, hint);
      if (found < 0) return reader.SkipValue();
      const auto index = static_cast<std::size_t>(found);
      hint = index + 1;
      if (decoders[index](reader, value)) return true;
      reader.AddPathSegment(std::string(keys[index]));
      return false;
    });
  }
};

}  // namespace corvqxia::protocol
