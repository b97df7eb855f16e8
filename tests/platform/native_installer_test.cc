// The native machine's installer, with stand-ins for dpkg and systemd-run
// (tests/support/native_installer.h): what it runs, with systemd and without, and how the
// installation's end reaches the caller.

#include "tests/support/native_installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "lib/platform/installer.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/installer.h"

namespace corvqxia::platform::native {
namespace {

using namespace std::chrono_literals;
using Arguments = std::vector<std::string>;

// How long a stand-in may take to run and be reaped before the test gives up on it.
constexpr auto kEndBound = 10s;

class NativeInstallerTest : public ::testing::Test {
 protected:
  // Starts an installation of `package` and waits for its end: the exit code, none for a signal.
  std::optional<int> InstallAndWait(const std::string& package) {
    auto ended = std::make_shared<std::promise<std::optional<int>>>();
    std::future<std::optional<int>> end = ended->get_future();
    const Error started =
        StartPackageInstall(package, [ended](std::optional<int> code) { ended->set_value(code); });
    EXPECT_TRUE(started.ok()) << started.Message();
    if (end.wait_for(kEndBound) != std::future_status::ready) {
      ADD_FAILURE() << "the installation's end was not reported";
      return 99;
    }
    return end.get();
  }

  testing::NativeInstaller installer_;
  const std::string package_ = "/var/lib/corvqxia/installers/installer-1f0c9a2b.deb";
};

struct EndCase {
  const char* name;
  const char* dpkg_end;  // the stand-in dpkg's last command
  std::optional<int> reported;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class InstallerEndTest : public NativeInstallerTest,
                         public ::testing::WithParamInterface<std::tuple<bool, EndCase>> {};

TEST_P(InstallerEndTest, DpkgInstallsThePackageAndItsEndIsReported) {
  const auto& [with_systemd, c] = GetParam();
  if (with_systemd) installer_.SystemdRuns();
  installer_.DpkgEndsWith(c.dpkg_end);

  EXPECT_EQ(InstallAndWait(package_), c.reported);

  const Arguments dpkg = installer_.Record("dpkg");
  ASSERT_GE(dpkg.size(), 2u);
  EXPECT_EQ(Arguments(dpkg.begin(), dpkg.begin() + 2), (Arguments{"-i", package_}));
  if (!with_systemd) {
    // dpkg itself, in a session of its own.
    EXPECT_EQ(dpkg.size(), 3u);
    EXPECT_EQ(dpkg.back(), "session-leader");
    EXPECT_FALSE(installer_.Ran("systemd-run"));
    return;
  }
  const Arguments run = installer_.Record("systemd-run");
  ASSERT_GE(run.size(), 3u);
  EXPECT_EQ(Arguments(run.end() - 3, run.end()),
            (Arguments{installer_.Program("dpkg"), "-i", package_}));
  const Arguments options(run.begin(), run.end() - 3);
  EXPECT_EQ(options.front(), "--wait");
  EXPECT_EQ(std::count(options.begin(), options.end(), "--property=Type=exec"), 1);
  const std::regex unit("--unit=corvqxia-agent-install-[0-9a-f]{16}\\.service");
  EXPECT_EQ(
      std::count_if(options.begin(), options.end(),
                    [&](const std::string& option) { return std::regex_match(option, unit); }),
      1);
}

INSTANTIATE_TEST_SUITE_P(Ends, InstallerEndTest,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(EndCase{"Installed", "exit 0", 0},
                                                              EndCase{"Failed", "exit 1", 1},
                                                              EndCase{"Killed", "kill -KILL $$",
                                                                      std::nullopt})),
                         [](const ::testing::TestParamInfo<std::tuple<bool, EndCase>>& info) {
                           return std::string(std::get<0>(info.param) ? "Systemd" : "NoSystemd") +
                                  std::get<1>(info.param).name;
                         });

TEST_F(NativeInstallerTest, EachInstallationRunsAsAUnitOfItsOwn) {
  installer_.SystemdRuns();
  Arguments units;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(InstallAndWait(package_), 0);
    for (const std::string& option : installer_.Record("systemd-run")) {
      if (option.starts_with("--unit=")) units.push_back(option);
    }
  }
  ASSERT_EQ(units.size(), 2u);
  EXPECT_NE(units[0], units[1]);
}

// Installations that cannot start: an error, nothing run, no end reported.
struct StartFailure {
  const char* name;
  bool with_systemd;
  const char* missing;  // the stand-in removed, or nullptr
  const char* package;
  const char* error;  // "BIN" stands for the stand-ins' folder
};

void PrintTo(const StartFailure& c, std::ostream* out) { *out << c.name; }

class StartFailureTest : public NativeInstallerTest,
                         public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, IsAnErrorAndRunsNothing) {
  const StartFailure& c = GetParam();
  if (c.with_systemd) installer_.SystemdRuns();
  if (c.missing != nullptr) installer_.Remove(c.missing);
  bool reported = false;

  const Error error = StartPackageInstall(c.package, [&](std::optional<int>) { reported = true; });

  const std::string bin = installer_.Program("");
  EXPECT_EQ(error.Message(), std::regex_replace(c.error, std::regex("BIN/"), bin));
  EXPECT_FALSE(installer_.Ran("dpkg"));
  EXPECT_FALSE(installer_.Ran("systemd-run"));
  EXPECT_FALSE(reported);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartFailureTest,
    ::testing::Values(StartFailure{"NoDpkg", false, "dpkg", "/x/p.deb",
                                   "start BIN/dpkg: No such file or directory"},
                      StartFailure{"NoSystemdRun", true, "systemd-run", "/x/p.deb",
                                   "start BIN/systemd-run: No such file or directory"},
                      StartFailure{"RelativePackage", false, nullptr, "-p.deb",
                                   "install '-p.deb': not an absolute path"},
                      StartFailure{"RelativePackageWithSystemd", true, nullptr, "p.deb",
                                   "install 'p.deb': not an absolute path"}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

TEST_F(NativeInstallerTest, PackagesAreDebFilesOnlyOnTheNativeMachine) {
  EXPECT_EQ(PackageFileSuffix(), ".deb");
  SelectMachine({});
  EXPECT_EQ(PackageFileSuffix(), ".msi");
}

}  // namespace
}  // namespace corvqxia::platform::native
