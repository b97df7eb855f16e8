#pragma once

#include <chrono>
#include <thread>

#include "lib/platform/service_host.h"
#include "lib/utils/duration.h"
#include "lib/utils/signal.h"
#include "lib/utils/worker_group.h"

namespace corvqxia::service {

inline constexpr Duration kStopLimit = std::chrono::seconds(5);

// The workers that the start-up sequence starts, all of them counted here.
WorkerGroup& Workers();

// The service object driven by the service wrapper: Start runs the start-up sequence on a worker
// of its own; Stop cancels the abort signal, waits a bounded time for the workers and settles the
// device status.
class Program final : public platform::ServiceProgram {
 public:
  Program();
  // For tests: another abort signal, worker group and stop bound.
  Program(Context abort, WorkerGroup& workers, Duration stop_limit);
  // Joins the start-up sequence. The service process never destroys its Program: a worker stuck
  // past the stop bound keeps the sequence waiting until the process ends.
  ~Program() override;

  // Starts run on a new thread, not counted among the workers, and returns at once.
  Error Start() override;
  // Always succeeds.
  Error Stop() override;

  // The start-up sequence. Returns when a step fails or, after the abort, when every worker ended.
  void run();

 private:
  Context abort_;
  WorkerGroup& workers_;
  const Duration stop_limit_;
  std::thread runner_;
  // Fired when run returns.
  Signal run_ended_;
};

}  // namespace corvqxia::service
