#pragma once

#include <chrono>
#include <thread>

#include "lib/platform/service_host.h"
#include "lib/runtime/worker_group.h"
#include "lib/utils/duration.h"
#include "lib/utils/signal.h"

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

  // Starts run(`status`) on a new thread, not counted among the workers, and returns at once.
  Error Start(platform::ServiceStatus& status) override;
  // Always succeeds.
  Error Stop() override;

  // Whether every thread of the program has been joined: true before Start and after a Stop that
  // joined the start-up sequence (which returns only once every worker has ended); false while it
  // runs or when Stop gave up after its bound. Called on the thread that calls Start and Stop.
  bool Joined() const { return !runner_.joinable(); }

  // The start-up sequence. Returns when a step fails or, after the abort, when every worker ended.
  // Tells `status` that it is ready once every worker has started, or why the start-up stopped.
  void run(platform::ServiceStatus& status);

 private:
  Context abort_;
  WorkerGroup& workers_;
  const Duration stop_limit_;
  std::thread runner_;
  // Fired when run returns.
  Signal run_ended_;
};

// Ends the service process once the service host's Run has returned with `code`. When Stop left a
// worker running, the logs are flushed and the process ends at once with `code`, without
// destroying the static objects (settings, device status, flags, abort signal, activity state)
// that the worker may still use. Otherwise returns `code`, for main to return.
int EndProcess(const Program& program, int code);

}  // namespace corvqxia::service
