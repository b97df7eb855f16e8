// The control groups of started programs: finding the agent's own group, starting a child inside a
// group of its own, and ending and removing the group with every process in it.

#include "lib/platform/linux/job_cgroup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "lib/platform/linux/launch.h"
#include "lib/platform/process.h"
#include "tests/support/child_process.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_cgroup.h"

namespace corvqxia::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

// The cgroup lines of a process in a hybrid layout (this machine's) and in the unified one.
constexpr char kHybridGroups[] = "4:memory:/x\n1:cpu:/\n0::/\n";
constexpr char kServiceGroups[] = "0::/system.slice/corvqxia.service\n";
constexpr char kHybridMounts[] =
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
constexpr char kUnifiedMounts[] =
    "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n"
    "36 22 0:30 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";

TEST(CgroupFolderTest, IsTheUnifiedGroupUnderTheMountThatShowsIt) {
  struct Case {
    std::string name;
    std::string groups;
    std::string mounts;
    std::string folder;  // empty: an error that holds `error`
    std::string error;
  };
  const Case cases[] = {
      {"hybrid, root group", kHybridGroups, kHybridMounts, "/sys/fs/cgroup/unified", ""},
      {"unified, a service", kServiceGroups, kUnifiedMounts,
       "/sys/fs/cgroup/system.slice/corvqxia.service", ""},
      {"a mount of a subtree", kServiceGroups,
       "40 1 0:30 /system.slice /mnt/slice rw - cgroup2 none rw\n", "/mnt/slice/corvqxia.service",
       ""},
      {"a mount point with a space", "0::/a\n", "40 1 0:30 / /mnt/c\\040g rw - cgroup2 none rw\n",
       "/mnt/c g/a", ""},
      {"the first mount that shows it", kServiceGroups,
       "40 1 0:30 /user.slice /mnt/u rw - cgroup2 none rw\n"
       "41 1 0:30 / /mnt/all rw - cgroup2 none rw\n",
       "/mnt/all/system.slice/corvqxia.service", ""},
      {"control group version 1 only", "4:memory:/x\n", kHybridMounts, "", "no cgroup2"},
      {"above the namespace's root", "0::/../other\n", kUnifiedMounts, "", "not reachable"},
      {"removed", "0::/gone (deleted)\n", kUnifiedMounts, "", "not reachable"},
      {"no cgroup2 mount", kServiceGroups,
       "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", "", "no cgroup2 mount"},
      {"outside the mounted subtree", kServiceGroups,
       "40 1 0:30 /system /mnt/s rw - cgroup2 none rw\n", "", "no cgroup2 mount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> folder = CgroupFolder(c.groups, c.mounts);
    if (c.folder.empty()) {
      ASSERT_FALSE(folder.ok()) << *folder;
      EXPECT_NE(folder.error().Message().find(c.error), std::string::npos)
          << folder.error().Message();
    } else {
      ASSERT_THAT(folder, testing::IsOk());
      EXPECT_EQ(*folder, c.folder);
    }
  }
}

TEST(CgroupFolderTest, AFolderThatIsNoCgroupFolderMakesNoGroup) {
  testing::TempFolder plain{"not-a-cgroup"};
  const Result<std::unique_ptr<JobCgroup>> group = JobCgroup::Make(plain.path());
  ASSERT_FALSE(group.ok());
  EXPECT_EQ(group.error().Message(), plain.path() + " is no cgroup2 folder");
  EXPECT_TRUE(std::filesystem::is_empty(plain.path()));
}

// Tests that start children in groups made under a group of the test's own.
class JobCgroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!parent_.available()) GTEST_SKIP() << "no control group can be made: " << parent_.missing();
  }

  // Starts `script` with /bin/sh in `group`, entering it by `entry`; its output goes to `output`.
  Result<Launched> Start(const std::string& script, const JobCgroup* group, CgroupEntry entry,
                         int output = -1) {
    return LaunchBy({.path = "/bin/sh",
                     .arguments = {"sh", "-c", script},
                     .environment = {"PATH=/usr/bin:/bin"},
                     .output = output,
                     .cgroup = group},
                    entry);
  }

  testing::TestCgroup parent_;
  testing::TempFolder work_{"job-cgroup"};
};

TEST_F(JobCgroupTest, AChildIsInItsGroupBeforeItRuns) {
  for (const CgroupEntry entry : {CgroupEntry::kAtCreation, CgroupEntry::kBeforeExec}) {
    SCOPED_TRACE(static_cast<int>(entry));
    Result<std::unique_ptr<JobCgroup>> group = JobCgroup::Make(parent_.path());
    ASSERT_THAT(group, testing::IsOk());
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    // The shell reads its own group before it runs anything else.
    Result<Launched> child = Start(
        "while read -r line; do case $line in 0::*) echo \"$line\" ;; esac; done < /proc/$$/cgroup",
        group->get(), entry, pipe_ends[1]);
    ::close(pipe_ends[1]);
    ASSERT_THAT(child, testing::IsOk());
    char buffer[512];
    const ssize_t count = ::read(pipe_ends[0], buffer, sizeof buffer);
    ::close(pipe_ends[0]);
    const std::string name = std::filesystem::path((*group)->path()).filename().string();
    const std::string line(buffer, count > 0 ? static_cast<std::size_t>(count) : 0);
    EXPECT_TRUE(line.starts_with("0::/") && line.ends_with("/" + name + "\n")) << line;
    int status = 0;
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    if (child->pidfd >= 0) ::close(child->pidfd);
    EXPECT_THAT((*group)->Remove(), testing::IsOk());
    EXPECT_FALSE(std::filesystem::exists((*group)->path()));
  }
}

TEST_F(JobCgroupTest, AGroupThatCannotBeEnteredRunsNothing) {
  const std::string marker = work_.Join("ran");
  for (const CgroupEntry entry : {CgroupEntry::kAtCreation, CgroupEntry::kBeforeExec}) {
    SCOPED_TRACE(static_cast<int>(entry));
    Result<std::unique_ptr<JobCgroup>> group = JobCgroup::Make(parent_.path());
    ASSERT_THAT(group, testing::IsOk());
    // Removed under the group's open descriptors: nothing can enter it any more.
    ASSERT_EQ(::rmdir((*group)->path().c_str()), 0);
    const Result<Launched> child = Start("touch " + marker, group->get(), entry);
    ASSERT_FALSE(child.ok());
    EXPECT_TRUE(child.error().Is(ErrCgroupNotEntered())) << child.error().Message();
    EXPECT_THAT((*group)->Remove(), testing::IsOk());
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(parent_.Children().empty());
}

// The child starts a process that leaves its session and process group and moves into a group
// below the child's; killing the group ends both, and removing it leaves no folder.
TEST_F(JobCgroupTest, KillEndsEveryProcessAlsoOnesThatLeftTheProcessGroup) {
  for (const CgroupKill kill : {CgroupKill::kKillFile, CgroupKill::kFreezeAndSignal}) {
    SCOPED_TRACE(static_cast<int>(kill));
    Result<std::unique_ptr<JobCgroup>> group = JobCgroup::Make(parent_.path(), kill);
    ASSERT_THAT(group, testing::IsOk());
    const std::string below = (*group)->path() + "/below";
    const std::string noted = work_.Join("escaped-" + std::to_string(static_cast<int>(kill)));
    Result<Launched> child =
        Start("mkdir " + below + " && setsid sh -c 'echo $$ > " + below +
                  "/cgroup.procs && echo $$ > " + noted + ".new && mv " + noted + ".new " + noted +
                  " && exec sleep 300' & exec sleep 300",
              group->get(), CgroupEntry::kAtCreation);
    ASSERT_THAT(child, testing::IsOk());
    ASSERT_TRUE(testing::WaitUntil([&] { return std::filesystem::exists(noted); }, kPatience));
    const pid_t escaped = std::stoi(work_.ReadFile(std::filesystem::path(noted).filename()));
    EXPECT_FALSE(testing::ProcessEnded(escaped));

    EXPECT_THAT((*group)->Kill(), testing::IsOk());
    int status = 0;
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(testing::WaitUntil([&] { return testing::ProcessEnded(escaped); }, kPatience));
    if (child->pidfd >= 0) ::close(child->pidfd);
    const Error removed = (*group)->Remove();
    EXPECT_TRUE(removed.ok()) << removed.Message();
    EXPECT_FALSE(std::filesystem::exists((*group)->path()));
  }
  EXPECT_TRUE(parent_.Children().empty());
}

TEST_F(JobCgroupTest, ChildProcessReportsItsGroupAndRemovesItAtTheEnd) {
  Result<std::unique_ptr<ChildProcess>> started =
      ChildProcess::Start("/bin/sh", {"-c", "exit 0"}, {}, parent_.path());
  ASSERT_THAT(started, testing::IsOk());
  const Result<std::string>& folder = (*started)->cgroup();
  ASSERT_THAT(folder, testing::IsOk());
  EXPECT_EQ(std::filesystem::path(*folder).parent_path(), parent_.path());
  EXPECT_EQ(parent_.Children(), std::vector<std::string>{*folder});
  EXPECT_THAT((*started)->End(), testing::IsOk());
  EXPECT_TRUE(parent_.Children().empty());
}

}  // namespace
}  // namespace corvqxia::platform
