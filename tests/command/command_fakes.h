#pragma once

// Stand-ins for the scheduler's tests: runners that do what the test says, a clock that moves
// when the test says, and a command store in a fresh folder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/command/command_manager.h"
#include "lib/db/command_db.h"
#include "lib/utils/clock.h"
#include "tests/support/temp_folder.h"

namespace corvqxia::command::testing {

// Every run of every fake runner calls `run` with the time-out, the job context and the content.
class FakeRunnerFactory : public IRunnerFactory {
 public:
  using RunFunc = std::function<RunResult(Duration, const Context&, const std::string&)>;

  std::unique_ptr<IRunner> CreateRunner(const std::string& scriptType) override {
    if (scriptType != "powershell" && scriptType != "batch") return nullptr;
    return std::make_unique<runner>(*this);
  }

  RunFunc run = [](Duration, const Context&, const std::string&) {
    return RunResult{"output", 0, Error()};
  };
  // The log size limit given to the last runner.
  std::atomic<std::int64_t> logSizeLimit{0};

 private:
  class runner : public IRunner {
   public:
    explicit runner(FakeRunnerFactory& factory) : factory_(factory) {}
    RunResult Run(Duration timeout, const Context& job, const std::string& content) override {
      return factory_.run(timeout, job, content);
    }
    void SetLogSizeLimit(std::int64_t limit) override { factory_.logSizeLimit = limit; }

   private:
    FakeRunnerFactory& factory_;
  };
};

class ManualClock final : public Clock {
 public:
  TimePoint Now() const override { return TimePoint(std::chrono::seconds(seconds_.load())); }
  void Set(std::int64_t seconds) { seconds_ = seconds; }

 private:
  std::atomic<std::int64_t> seconds_{1'700'000'000};
};

// A command store in a fresh folder.
inline std::shared_ptr<db::CommandDB> NewStore(const corvqxia::testing::TempFolder& folder) {
  Result<std::unique_ptr<db::CommandDB>> store = db::NewCommandDb(folder.Join("cmd.db"));
  EXPECT_TRUE(store.ok()) << store.error().Message();
  return store.ok() ? std::shared_ptr<db::CommandDB>(std::move(*store)) : nullptr;
}

inline db::CommandCtx Command(const std::string& id, const std::string& runOn = "",
                              const std::string& trigger = "") {
  return db::CommandCtx{.ID = id,
                        .ContentVersion = "v1",
                        .Timeout = 30,
                        .RunAs = "system",
                        .ScriptType = "powershell",
                        .RunOn = runOn,
                        .Trigger = trigger,
                        .LogSizeLimit = 4096,
                        .Content = "ZWNobyBoaQ=="};
}

// The store's results, by job ID.
inline std::map<std::string, db::CommandResultCtx> Results(db::CommandDB& store) {
  std::vector<db::CommandResultCtx> list;
  EXPECT_FALSE(store.ListCommandResults(list));
  std::map<std::string, db::CommandResultCtx> byJob;
  for (db::CommandResultCtx& result : list) byJob[result.JobID] = std::move(result);
  return byJob;
}

}  // namespace corvqxia::command::testing
