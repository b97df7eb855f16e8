#pragma once

// SliceString: a sensitive text kept as the raw bytes of its JSON value, never unescaped, so that
// it can be forwarded exactly as received and wiped where it lies.

#include <string>
#include <string_view>

#include "lib/protocol/codec.h"

namespace corvqxia::protocol {

struct SliceString {
  // The raw bytes of one JSON value exactly as they appeared on the wire (for these fields a JSON
  // string with its quotes and escapes).
  std::string JsonValue;

  // The stored bytes without their first and last byte when there are at least two, else nothing;
  // escapes are not decoded.
  std::string_view Bytes() const;

  // Overwrites the stored bytes with zeros where they lie, keeping the length.
  void Clear();

  friend bool operator==(const SliceString&, const SliceString&) = default;
};

// Reading keeps the raw bytes of any JSON value; writing emits them unchanged, or "" when nothing
// is stored. A SliceString key is therefore always written.
template <>
struct JsonCodec<SliceString> {
  static void Encode(JsonWriter& writer, const SliceString& value);
  static bool Decode(JsonReader& reader, SliceString& value);
};

}  // namespace corvqxia::protocol
