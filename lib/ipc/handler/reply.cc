#include "lib/ipc/handler/reply.h"

#include <openssl/crypto.h>

#include "lib/ipc/log.h"

namespace corvqxia::ipc {

Response ErrorResponse(std::int64_t code, std::string reason) {
  Response response;
  if (Error error = response.SetData(false, ErrorResult{code, std::move(reason)})) {
    Log().Error("Encode response failed ({})", error);
  }
  return response;
}

ErrorResult CloudFailure(const Error& error) {
  if (error.Is(channel_manager::ErrRequestTimeout())) {
    return ErrorResult{kCodeUnavailable, "server no response"};
  }
  return ErrorResult{kCodeInternal, "request error"};
}

void ClearBytes(std::string& bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

}  // namespace corvqxia::ipc
