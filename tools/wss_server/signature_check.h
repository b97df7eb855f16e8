#pragma once

// The check of a signed request: "X-QX-Signature" holds Base64 of an RSA PKCS#1 v1.5 SHA-256
// signature of the request's sign string (websocket::sign::GetSignString with the default
// pseudo-fields).

#include "lib/utils/error.h"
#include "lib/websocket/sign/sign.h"
#include "tools/wss_server/rsa_public_key.h"

namespace corvqxia::tools::wss {

// "bad signature": a signature that does not verify.
const Error& ErrBadSignature();

// Empty when the signature is valid under `key`; otherwise why not: "no signature", "signature"
// (not Base64), "sign string" (it cannot be made) or ErrBadSignature.
Error CheckRequestSignature(const websocket::sign::Request& request, const RsaPublicKey& key);

}  // namespace corvqxia::tools::wss
