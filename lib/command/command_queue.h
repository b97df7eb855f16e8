#pragma once

// The scheduler's bounded queue of jobs waiting to run.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/db/sql.h"
#include "lib/utils/bounded_queue.h"
#include "lib/utils/duration.h"
#include "lib/utils/signal.h"

namespace corvqxia::command {

// One run of a stored command, from its queuing to its end.
struct Job {
  std::string JobID;
  std::string CommandID;
  db::Time StartTime{};  // the zero time until the job starts
  std::string TriggerBy;
};

// What CommandQueue::remove took out of the queue.
struct RemovedJobs {
  // False when a job to be kept could not be put back in time: it and the jobs after it are lost.
  bool complete = true;
  std::vector<Job> removed;
};

// First in, first out, at most `capacity` jobs; every wait ends when `abortCtx` (the service's stop
// signal) is cancelled.
class CommandQueue {
 public:
  CommandQueue(std::size_t capacity, Context abortCtx);

  // Waits at most `wait` for room. A job that finds none in time is dropped, logged as an error
  // "command dropped, ..."; a stopping service drops it too.
  bool push(Job job, Duration wait);

  // The oldest job; with a zero wait only one already queued. None after `wait` or on a stop.
  std::optional<Job> pop(Duration wait);

  // Takes out every job of the commands `commandIDs` and puts the others back in their order,
  // waiting at most `wait` for each. Called under the scheduler lock, so that no push interleaves.
  RemovedJobs remove(std::span<const std::string> commandIDs, Duration wait);

 private:
  BoundedQueue<Job> q_;
  const Context abortCtx_;
};

}  // namespace corvqxia::command
