#include "lib/ipc/handler/random_key.h"

#include "lib/ipc/handler/action_records.h"

namespace corvqxia::ipc {

Response GetRandomKeyHandler::Handle(protocol::RawJson& data) {
  MutexLock lock(mux);
  ++refCnt;
  // The user name is not used: there is one random key per device.
  GetRandomKeyRequest request;
  if (!ParseRequest(data, request)) return SetResponse<KeyResult>(RequestError());
  if (std::optional<ErrorResult> failure = getMasterEncryptedKey()) {
    return SetResponse<KeyResult>(*failure);
  }
  const crypto::ProtectedText text = randomKey->NewBase64String();
  if (text.text.empty()) {
    Log().Error("getMasterEncryptedKey ({})", text.error);
    return SetResponse<KeyResult>(ErrorResult{kCodeInternal, "internal error"});
  }
  KeyResult result{std::string(text.text)};
  Response response = SetResponse<KeyResult>(result);
  ClearBytes(result.Key);
  return response;
}

void GetRandomKeyHandler::AfterHandle(const Response& /*response*/) {
  MutexLock lock(mux);
  if (refCnt > 0) --refCnt;
  if (refCnt == 0 && randomKey != nullptr) {
    DestroyProtector(*randomKey);
    randomKey.reset();
  }
}

std::optional<ErrorResult> GetRandomKeyHandler::getMasterEncryptedKey() {
  if (randomKey != nullptr) return std::nullopt;
  Result<std::vector<std::uint8_t>> sealed = env_.randomDb.RandomKeyByMaster();
  Result<std::unique_ptr<crypto::Protector>> opened =
      sealed.ok() ? env_.masterDecrypt(*sealed) : sealed.error();
  if (!opened.ok()) {
    Log().Error("getMasterEncryptedKey ({})", opened.error());
    return ErrorResult{kCodeInternal, "db access error"};
  }
  randomKey = std::move(*opened);
  return std::nullopt;
}

}  // namespace corvqxia::ipc
