// The worker group and the thread entry point every thread of the agent starts through.

#include "lib/runtime/worker_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/runtime/thread_entry.h"
#include "lib/utils/signal.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia {
namespace {

using namespace std::chrono_literals;

TEST(WorkerGroupTest, RunsWorkersAndWaitsForThem) {
  WorkerGroup workers;
  std::atomic<int> ran = 0;
  Signal release;
  for (int i = 0; i < 3; ++i) {
    workers.Go("counting", [&] {
      release.WaitFor(kNoLimit);
      ++ran;
    });
  }
  EXPECT_FALSE(workers.WaitFor(5ms));
  release.Fire();
  EXPECT_TRUE(workers.WaitFor(kNoLimit));
  EXPECT_EQ(ran, 3);
}

// A group that lives long and starts a worker per event (a connection, say) holds no thread of a
// worker that has ended: each Go joins them.
TEST(WorkerGroupTest, ALongLivedGroupKeepsNoThreadOfAPastWorker) {
  WorkerGroup workers;
  std::atomic<int> ran = 0;
  for (int i = 0; i < 50; ++i) workers.Go("short", [&] { ++ran; });
  for (int probe = 0; probe < 100 && workers.Unjoined() > 1; ++probe) {
    std::this_thread::sleep_for(1ms);
    workers.Go("probe", [] {});
  }
  EXPECT_LE(workers.Unjoined(), 1u);
  workers.Wait();
  EXPECT_EQ(ran, 50);
  EXPECT_EQ(workers.Unjoined(), 0u);
}

class ThreadFailureTest : public ::testing::Test {
 protected:
  testing::TempMachineRoot machine_;
  testing::LogCapture logs_{machine_};
};

// What escapes a worker: the process goes on, the worker ends as a failure named in the log, and
// its failure handler runs before the group sees it ended.
TEST_F(ThreadFailureTest, ExceptionEndsOnlyItsWorkerAsALoggedFailure) {
  struct Case {
    std::string name;
    std::function<void()> work;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"reporter", [] { throw std::runtime_error("boom"); }, "exception in reporter thread: boom"},
      {"activity upload", [] { throw 42; },
       "exception in activity upload thread: unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerGroup workers;
    std::atomic<bool> failed = false;
    workers.Go(c.name, c.work, [&](const Error& error) {
      EXPECT_EQ(error.Message(), c.line);
      failed = true;
    });
    workers.Wait();
    EXPECT_TRUE(failed);
    EXPECT_EQ(logs_.Count("error", c.line), 1u) << logs_.Log();
  }
}

TEST_F(ThreadFailureTest, WorkerThatEndsNormallyIsNoFailure) {
  WorkerGroup workers;
  bool failed = false;
  workers.Go(
      "quiet", [] {}, [&](const Error&) { failed = true; });
  workers.Wait();
  EXPECT_FALSE(failed);
  EXPECT_EQ(logs_.Log().find("level=error"), std::string::npos) << logs_.Log();
}

TEST_F(ThreadFailureTest, StartedThreadReportsItsFailure) {
  Error reported;
  std::thread thread = runtime::StartThread(
      "opener", [] { throw std::logic_error("bad header"); },
      [&](const Error& error) { reported = error; });
  thread.join();
  EXPECT_EQ(reported.Message(), "exception in opener thread: bad header");
  EXPECT_EQ(logs_.Count("error", "exception in opener thread: bad header"), 1u);
}

}  // namespace
}  // namespace corvqxia
