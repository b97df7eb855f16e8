#include "tools/wss_server/signature_check.h"

#include "lib/crypto/base64.h"
#include "lib/websocket/connection.h"

namespace corvqxia::tools::wss {

const Error& ErrBadSignature() {
  static const Error error = Error::New("bad signature");
  return error;
}

Error CheckRequestSignature(const websocket::sign::Request& request, const RsaPublicKey& key) {
  const std::string_view header = request.Header(websocket::kSignatureHeader);
  if (header.empty()) return Error::New("no signature");
  const Result<crypto::SecretBytes> signature = crypto::Base64Decode(header);
  if (!signature.ok()) return Error::Wrap("signature", signature.error());
  const Result<std::string> sign_string =
      websocket::sign::GetSignString(request, websocket::sign::GetSignFieldValueDefault);
  if (!sign_string.ok()) return Error::Wrap("sign string", sign_string.error());
  if (!key.VerifySha256(*sign_string, crypto::AsText(*signature))) {
    return ErrBadSignature();
  }
  return {};
}

}  // namespace corvqxia::tools::wss
