#include "lib/runtime/abort_signal.h"

namespace corvqxia::runtime {

const Context& AbortSignal() {
  static const Context abort;
  return abort;
}

bool IsServiceAborted() { return AbortSignal().Cancelled(); }

}  // namespace corvqxia::runtime
