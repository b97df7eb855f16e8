#include "lib/websocket/sign/sign.h"

#include <fmt/format.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>

#include <memory>
#include <span>

#include "lib/crypto/base64.h"
#include "lib/crypto/openssl_error.h"

namespace corvqxia::websocket::sign {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '(' || c == ')';
}

// The names in an X-QX-Sign-Headers value, in order.
std::vector<std::string_view> SplitNames(std::string_view value) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && IsNameChar(value[i])) continue;
    if (i > start) names.push_back(value.substr(start, i - start));
    start = i + 1;
  }
  return names;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DecoderDeleter {
  void operator()(OSSL_DECODER_CTX* ctx) const { OSSL_DECODER_CTX_free(ctx); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Parses a DER RSAPrivateKey (PKCS#1) that fills `der` exactly.
Result<PkeyPtr> ParsePkcs1PrivateKey(std::span<const std::uint8_t> der) {
  EVP_PKEY* key = nullptr;
  const std::unique_ptr<OSSL_DECODER_CTX, DecoderDeleter> decoder(OSSL_DECODER_CTX_new_for_pkey(
      &key, "DER", "type-specific", "RSA", OSSL_KEYMGMT_SELECT_PRIVATE_KEY, nullptr, nullptr));
  if (!decoder) return crypto::OpenSslError("making a PKCS#1 decoder");
  const unsigned char* data = der.data();
  std::size_t remaining = der.size();
  const bool decoded = OSSL_DECODER_from_data(decoder.get(), &data, &remaining) == 1;
  PkeyPtr owned(key);
  if (!decoded || !owned) return crypto::OpenSslError("decoding a PKCS#1 RSA private key");
  if (remaining != 0) return Error::New("trailing data after the private key");
  return owned;
}

Result<std::string> Sign(EVP_PKEY* key, std::string_view data) {
  const std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
    return crypto::OpenSslError("starting the signature");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t length = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &length, bytes, data.size()) != 1) {
    return crypto::OpenSslError("sizing the signature");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes,
                     data.size()) != 1) {
    return crypto::OpenSslError("signing");
  }
  signature.resize(length);
  return signature;
}

}  // namespace

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

std::string Request::RequestUri() const {
  std::string uri = path.empty() ? "/" : path;
  if (!raw_query.empty()) uri += "?" + raw_query;
  return uri;
}

Result<std::string> GetSignFieldValueDefault(std::string_view name, const Request& request) {
  if (name == "(body)") return request.body;
  if (name == "(host)") return request.host;
  if (name == "(path)") return request.RequestUri();
  if (name == "(method)") return request.method;
  return Error::New(fmt::format("Bad field {}", name));
}

Result<std::string> GetSignString(const Request& request, const FieldValueFunc& field_value) {
  const std::string_view sign_headers = request.Header(kSignHeaders);
  if (sign_headers.empty()) {
    return fmt::format("{} {} {} {}", request.method, request.path, request.raw_query,
                       request.body);
  }
  const std::vector<std::string_view> names = SplitNames(sign_headers);
  if (names.empty()) {
    return Error::New(fmt::format("No available field in {}: {}", kSignHeaders, sign_headers));
  }
  std::string text;
  for (const std::string_view name : names) {
    if (name.front() == '(') {
      Result<std::string> value = field_value(name, request);
      if (!value.ok()) return value.error();
      text += *value;
    } else {
      text += request.Header(name);
    }
    text += ' ';
  }
  text.pop_back();
  return text;
}

Result<std::string> RsaSignWithSha256(std::string_view private_key, std::string_view data) {
  const Result<crypto::SecretBytes> der = crypto::Base64Decode(private_key);
  if (!der.ok()) return Error::Wrap("private key decode error", der.error());
  Result<PkeyPtr> key = ParsePkcs1PrivateKey(*der);
  if (!key.ok()) return Error::Wrap("ParsePKCS1PrivateKey err", key.error());
  Result<std::string> signature = Sign(key->get(), data);
  if (!signature.ok()) return Error::Prefix("Error from signing", signature.error());
  return signature;
}

}  // namespace corvqxia::websocket::sign
