// The native machine's upgrade with the real dpkg, in a private mount namespace where /usr, /var
// and /etc are overlays on tmpfs, so that nothing reaches this computer: a package installed, the
// next build's package made from it (RepackDeb) installed over it by the native installer, and an
// upgrade whose preinst fails leaving the installed one as it was. Needs root (mounts); skipped
// otherwise. The installer is kept off systemd-run: a transient service would run dpkg in the
// computer's own namespace.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "lib/platform/machine_kind.h"
#include "lib/platform/native/installer.h"
#include "tests/support/child_process.h"
#include "tests/support/debian_package.h"
#include "tests/support/temp_folder.h"
#include "tools/msiexec/deb_package.h"
#include "tools/msiexec/package.h"

namespace corvqxia::tools::msiexec {
namespace {

namespace fs = std::filesystem;

constexpr char kPackage[] = "corvqxia-install-test";
// The child's exit code when it cannot make its namespace (not root, no overlay).
constexpr int kNoNamespace = 77;
// The folders that the child's dpkg writes, each an overlay on tmpfs.
constexpr const char* kOverlaid[] = {"/usr", "/var", "/etc"};

std::string Sha256(const std::string& path) {
  const Result<std::string> digest = FileDigest(path, EVP_sha256());
  return digest.ok() ? *digest : digest.error().Message();
}

// Makes this process's mount namespace a private one with kOverlaid as overlays whose upper
// layers live on a new tmpfs at `scratch`: false when any step fails (nothing is installed then).
bool EnterOverlays(const std::string& scratch) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0) return false;
  for (const char* folder : kOverlaid) {
    const std::string upper = scratch + folder + "-upper";
    const std::string work = scratch + folder + "-work";
    fs::create_directories(upper);
    fs::create_directories(work);
    const std::string options =
        std::string("lowerdir=") + folder + ",upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", folder, "overlay", 0, options.c_str()) != 0) return false;
    struct statfs mounted {};
    if (::statfs(folder, &mounted) != 0 || mounted.f_type != OVERLAYFS_SUPER_MAGIC) return false;
  }
  return true;
}

// The installed version and status of kPackage, as dpkg-query shows them.
std::string Installed(const testing::TempFolder& folder) {
  testing::ChildProcess query(
      {"/usr/bin/dpkg-query", "--show", "--showformat=${Version} ${Status}", kPackage}, {},
      folder.Join("query.out"));
  query.WaitForExit(std::chrono::seconds(30));
  const std::string shown = folder.ReadFile("query.out");
  fs::remove(folder.Join("query.out"));
  return shown;
}

// Installs `deb` with the native installer and waits for its end: "exit N", "signal" or "none".
std::string Install(const std::string& deb) {
  auto ended = std::make_shared<std::promise<std::optional<int>>>();
  std::future<std::optional<int>> end = ended->get_future();
  const Error started = platform::StartPackageInstall(
      deb, [ended](std::optional<int> code) { ended->set_value(code); });
  if (!started.ok()) return "not started: " + started.Message();
  if (end.wait_for(std::chrono::minutes(2)) != std::future_status::ready) return "none";
  const std::optional<int> code = end.get();
  return code ? "exit " + std::to_string(*code) : "signal";
}

class DpkgInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount overlays in a namespace";
    // This build's package, the next build's made from it, and one whose preinst fails.
    const std::string control = std::string("Package: ") + kPackage +
                                "\nArchitecture: all\nMaintainer: Tests <t@corvanta.invalid>\n"
                                "Description: a package of the native installer's tests\n";
    tree_.Add("DEBIAN/control", control + "Version: 1.0.0-00401\n");
    tree_.Add("usr/sbin/QXIdentityAgent", "#!/bin/sh\necho 1.0.0-00401\n", 0755);
    ASSERT_EQ(tree_.Build(folder_.Join("this.deb")), 0) << tree_.Output();
    const std::string next_agent = folder_.WriteFile("next-agent", "#!/bin/sh\necho 1.0.0-00402\n");
    const Error repacked =
        RepackDeb(folder_.Join("this.deb"), next_agent, "1.0.0-00402", folder_.Join("next.deb"));
    ASSERT_TRUE(repacked.ok()) << repacked.Message();
    tree_.Add("DEBIAN/control", control + "Version: 1.0.0-00403\n");
    tree_.Add("DEBIAN/preinst", "#!/bin/sh\necho refused >&2\nexit 1\n", 0755);
    tree_.Add("usr/sbin/QXIdentityAgent", "#!/bin/sh\necho 1.0.0-00403\n", 0755);
    ASSERT_EQ(tree_.Build(folder_.Join("failing.deb")), 0) << tree_.Output();
  }

  // Runs the installations in a child process inside the overlays; its report, "step=outcome" a
  // line, or nullopt when the child could not make its namespace.
  std::optional<std::map<std::string, std::string>> RunInNamespace() {
    const std::string scratch = folder_.Join("overlays");
    fs::create_directory(scratch);
    const pid_t child = ::fork();
    if (child == 0) {
      if (!EnterOverlays(scratch)) ::_exit(kNoNamespace);
      // Never a transient service: that would run dpkg outside this namespace.
      platform::SelectMachine({.kind = platform::MachineKind::kNative, .admin_group = "sudo"});
      platform::native::SetInstallerPathsForTesting(
          {.systemd_run = "/nonexistent/systemd-run", .systemd_runtime = "/nonexistent"});
      std::ofstream report(folder_.Join("report"));
      report << "before=" << Installed(folder_) << "\n";
      report << "install=" << Install(folder_.Join("this.deb")) << "\n";
      report << "installed=" << Installed(folder_) << "\n";
      report << "upgrade=" << Install(folder_.Join("next.deb")) << "\n";
      report << "upgraded=" << Installed(folder_) << "\n";
      report << "agent=" << Sha256("/usr/sbin/QXIdentityAgent") << "\n";
      report << "failed-upgrade=" << Install(folder_.Join("failing.deb")) << "\n";
      report << "after-failure=" << Installed(folder_) << "\n";
      report << "agent-after-failure=" << Sha256("/usr/sbin/QXIdentityAgent") << "\n";
      report.close();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::map<std::string, std::string> report;
    std::istringstream lines(folder_.ReadFile("report"));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t equals = line.find('=');
      report[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return report;
  }

  testing::TempFolder folder_{"corvqxia-dpkg"};
  const testing::DebianPackageTree tree_{folder_};
};

TEST_F(DpkgInstallTest, TheNextBuildInstallsOverThisOneAndAFailedUpgradeChangesNothing) {
  const std::vector<std::string> host_files = {"/var/lib/dpkg/status", "/etc/passwd", "/etc/group",
                                               "/etc/shadow", "/etc/gshadow"};
  std::map<std::string, std::string> host_before;
  for (const std::string& file : host_files) host_before[file] = Sha256(file);

  const std::optional<std::map<std::string, std::string>> report = RunInNamespace();
  if (!report) GTEST_SKIP() << "no private mount namespace with overlays here";

  std::map<std::string, std::string> host_after;
  for (const std::string& file : host_files) host_after[file] = Sha256(file);
  EXPECT_EQ(host_after, host_before);
  EXPECT_FALSE(fs::exists("/usr/sbin/QXIdentityAgent") &&
               Sha256("/usr/sbin/QXIdentityAgent") == Sha256(folder_.Join("next-agent")));

  const std::map<std::string, std::string>& r = *report;
  EXPECT_EQ(r.at("before").find("ok installed"), std::string::npos) << r.at("before");
  EXPECT_EQ(r.at("install"), "exit 0");
  EXPECT_EQ(r.at("installed"), "1.0.0-00401 install ok installed");
  EXPECT_EQ(r.at("upgrade"), "exit 0");
  EXPECT_EQ(r.at("upgraded"), "1.0.0-00402 install ok installed");
  EXPECT_EQ(r.at("agent"), Sha256(folder_.Join("next-agent")));
  EXPECT_EQ(r.at("failed-upgrade"), "exit 1");
  EXPECT_EQ(r.at("after-failure"), "1.0.0-00402 install ok installed");
  EXPECT_EQ(r.at("agent-after-failure"), Sha256(folder_.Join("next-agent")));
}

}  // namespace
}  // namespace corvqxia::tools::msiexec
