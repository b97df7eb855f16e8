#include "lib/command/job_manager.h"

#include "lib/command/log.h"

namespace corvqxia::command {

std::optional<Context> JobManager::Register(const std::string& commandID) {
  MutexLock lock(m_);
  if (closed_) return std::nullopt;
  if (auto entry = cancelMap_.find(commandID); entry != cancelMap_.end()) {
    Log().Warning("job id registered: {}", commandID);
    if (entry->second) entry->second->Cancel();
  }
  const Context job;
  cancelMap_[commandID] = job;
  return job;
}

void JobManager::Unregister(const std::string& commandID) {
  MutexLock lock(m_);
  if (auto entry = cancelMap_.find(commandID); entry != cancelMap_.end()) {
    if (entry->second) entry->second->Cancel();
    cancelMap_.erase(entry);
  }
  giveDoneIfClean();
}

bool JobManager::Stop(const std::string& commandID) {
  MutexLock lock(m_);
  auto entry = cancelMap_.find(commandID);
  if (entry == cancelMap_.end() || !entry->second) return false;
  entry->second->Cancel();
  entry->second.reset();
  return true;
}

Signal JobManager::Abort() {
  MutexLock lock(m_);
  if (closed_) return done_;
  closed_ = true;
  for (auto& [commandID, job] : cancelMap_) {
    if (job) job->Cancel();
    job.reset();
  }
  giveDoneIfClean();
  return done_;
}

void JobManager::giveDoneIfClean() {
  if (closed_ && cancelMap_.empty()) done_.Fire();
}

}  // namespace corvqxia::command
