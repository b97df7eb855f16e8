#include "lib/utils/abort_signal.h"

namespace corvqxia::utils {

const Context& AbortSignal() {
  static const Context abort;
  return abort;
}

bool IsServiceAborted() { return AbortSignal().Cancelled(); }

}  // namespace corvqxia::utils
