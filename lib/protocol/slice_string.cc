#include "lib/protocol/slice_string.h"

#include <openssl/crypto.h>

namespace corvqxia::protocol {

std::string_view SliceString::Bytes() const {
  if (JsonValue.size() < 2) return {};
  return std::string_view(JsonValue).substr(1, JsonValue.size() - 2);
}

void SliceString::Clear() { OPENSSL_cleanse(JsonValue.data(), JsonValue.size()); }

void JsonCodec<SliceString>::Encode(JsonWriter& writer, const SliceString& value) {
  if (value.JsonValue.empty()) {
    writer.Put("\"\"");
  } else {
    writer.Raw(value.JsonValue);
  }
}

bool JsonCodec<SliceString>::Decode(JsonReader& reader, SliceString& value) {
  std::string_view raw;
  if (!reader.ReadRaw(raw)) return false;
  value.JsonValue.assign(raw);
  return true;
}

}  // namespace corvqxia::protocol
