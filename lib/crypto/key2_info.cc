#include "lib/crypto/key2_info.h"

#include <openssl/crypto.h>

#include <vector>

#include "lib/platform/file.h"
#include "lib/runtime/files.h"

namespace corvqxia {

bool protocol::JsonCodec<crypto::SecretBytes>::Decode(JsonReader& reader,
                                                      crypto::SecretBytes& value) {
  std::vector<std::uint8_t> plain;
  const bool decoded = JsonCodec<std::vector<std::uint8_t>>::Decode(reader, plain);
  if (decoded) value.assign(plain.begin(), plain.end());
  plain.resize(plain.capacity());
  OPENSSL_cleanse(plain.data(), plain.size());
  return decoded;
}

namespace crypto {

Error Key2Info::LoadFromFile(const std::string& path) {
  Result<std::string> text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  Key2Info info;
  Error error = DecodeJson(*text, info);
  OPENSSL_cleanse(text->data(), text->capacity());
  RETURN_IF_ERROR(error);
  *this = std::move(info);
  return Error();
}

Error Key2Info::SaveToFile(const std::string& path) const {
  Result<std::string> json = EncodeJson(*this);
  if (!json.ok()) return json.error();
  Error error = runtime::WriteFile(path, *json, 0600);
  OPENSSL_cleanse(json->data(), json->size());
  return error;
}

}  // namespace crypto
}  // namespace corvqxia
