#pragma once

#include "lib/utils/signal.h"

namespace corvqxia::runtime {

// The process-wide abort signal: created before any worker, cancelled once when the service
// stops, never re-armed. Every long-running loop derives from it or tests it.
const Context& AbortSignal();

// True once the abort signal is cancelled; never blocks.
bool IsServiceAborted();

}  // namespace corvqxia::runtime
