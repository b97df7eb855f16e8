#include "lib/command/command_queue.h"

#include <algorithm>
#include <utility>

#include "lib/command/log.h"

namespace corvqxia::command {

CommandQueue::CommandQueue(std::size_t capacity, Context abortCtx)
    : q_(capacity), abortCtx_(std::move(abortCtx)) {}

bool CommandQueue::push(Job job, Duration wait) {
  const std::string jobID = job.JobID;
  const std::string commandID = job.CommandID;
  const WaitOutcome outcome = q_.PutUnlessCancelled(std::move(job), wait, abortCtx_);
  if (outcome == WaitOutcome::kTimedOut) {
    Log().Error("command dropped, job={} command={}", jobID, commandID);
  }
  return outcome == WaitOutcome::kDone;
}

std::optional<Job> CommandQueue::pop(Duration wait) { return q_.Take(wait, abortCtx_); }

RemovedJobs CommandQueue::remove(std::span<const std::string> commandIDs, Duration wait) {
  std::vector<Job> kept;
  RemovedJobs result;
  while (std::optional<Job> job = q_.Take(Duration::zero(), Context())) {
    const bool listed =
        std::find(commandIDs.begin(), commandIDs.end(), job->CommandID) != commandIDs.end();
    (listed ? result.removed : kept).push_back(std::move(*job));
  }
  for (Job& job : kept) {
    if (q_.Put(std::move(job), wait, abortCtx_) != WaitOutcome::kDone) {
      result.complete = false;
      break;
    }
  }
  return result;
}

}  // namespace corvqxia::command
