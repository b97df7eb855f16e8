#include "lib/ipc/records.h"

#include "lib/login_manager/login_manager.h"

namespace corvqxia::ipc {

void ResponseWithError::SetErrorCode(std::int64_t code, std::string reason) {
  Success = false;
  Error = ErrorResult{code, std::move(reason)};
}

void ResponseWithError::SetError(const ::corvqxia::Error& error, std::string reason) {
  std::int64_t code = kCodeInternal;
  if (error.Is(login_manager::ErrUserForbidden())) {
    code = kCodeUserRefused;
  } else if (error.Is(login_manager::ErrLoginRequestTimeout())) {
    code = kCodeUnavailable;
  }
  SetErrorCode(code, std::move(reason));
}

}  // namespace corvqxia::ipc
