#pragma once

// The key file "k2": one JSON object {"version":V,"s":"<salt>","b":"<key2>"}, bytes as standard
// Base64, "s" and "b" left out when empty.

#include <cstdint>
#include <string>

#include "lib/crypto/secret_bytes.h"
#include "lib/protocol/codec.h"
#include "lib/utils/error.h"

// Secret bytes are coded as Base64 like any byte string; the plain bytes the codec decodes on the
// way are wiped.
template <>
struct corvqxia::protocol::JsonCodec<corvqxia::crypto::SecretBytes> {
  static void Encode(JsonWriter& writer, const crypto::SecretBytes& value) { writer.Base64(value); }
  static bool Decode(JsonReader& reader, crypto::SecretBytes& value);
  static bool IsEmpty(const crypto::SecretBytes& value) { return value.empty(); }
};

namespace corvqxia::crypto {

struct Key2Info {
  std::int64_t Version = 0;  // "version": the derivation, 1 or 2
  SecretBytes Salt;          // "s": the salt of the version 2 derivation
  SecretBytes Body;          // "b": a ready key2, used unchanged when present

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("version", &Key2Info::Version),
                            protocol::Field("s", &Key2Info::Salt, protocol::kOmitEmpty),
                            protocol::Field("b", &Key2Info::Body, protocol::kOmitEmpty));
  }

  // Replaces this record with the file's content; on failure the record stays as it was.
  Error LoadFromFile(const std::string& path);
  // Replaces the file, whole or not at all, readable and writable by the owner only.
  Error SaveToFile(const std::string& path) const;
};

using protocol::DecodeJson;
using protocol::EncodeJson;

}  // namespace corvqxia::crypto
