#include "tools/msiexec/deb_package.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "lib/platform/file.h"
#include "lib/platform/process.h"
#include "tools/msiexec/installer.h"
#include "tools/msiexec/package.h"

namespace corvqxia::tools::msiexec {
namespace {

namespace fs = std::filesystem;

constexpr char kDpkgDeb[] = "/usr/bin/dpkg-deb";
// The mode of the control and md5sums files in a package.
constexpr int kControlFilePermissions = 0644;
// How long the output of dpkg-deb is read after it ended (nothing of it should outlive it).
constexpr Duration kOutputAfterEnd = std::chrono::seconds(1);

// Runs dpkg-deb with `arguments`: its output (standard output and error together) when it exits
// with 0, else an error that holds it.
Result<std::string> RunDpkgDeb(const std::vector<std::string>& arguments) {
  ASSIGN_OR_RETURN(const std::unique_ptr<platform::ChildProcess> process,
                   platform::ChildProcess::Start(kDpkgDeb, arguments));
  std::string output;
  std::array<char, 4096> buffer{};
  for (;;) {
    ASSIGN_OR_RETURN(const std::size_t count, process->ReadOutput(buffer, kOutputAfterEnd));
    if (count == 0) break;
    output.append(buffer.data(), count);
  }
  ASSIGN_OR_RETURN(const std::optional<int> exit, process->Wait());
  if (exit != 0) {
    while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) {
      output.pop_back();
    }
    return Error::New(fmt::format("dpkg-deb {} failed: {}", arguments.front(), output));
  }
  return output;
}

// A Debian version as RepackDeb accepts it.
bool IsDebVersion(std::string_view text) {
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) &&
         std::ranges::all_of(text, [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '~' ||
                  c == '-';
         });
}

// A new folder under the system's temporary folder, removed with its content when the object goes.
class ScratchFolder {
 public:
  static Result<std::unique_ptr<ScratchFolder>> Make() {
    std::string pattern = (fs::temp_directory_path() / "corvqxia-repack-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Error::New(fmt::format("make a folder {}: {}", pattern, std::strerror(errno)));
    }
    return std::unique_ptr<ScratchFolder>(new ScratchFolder(pattern));
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
  const fs::path path_;
};

// The one regular file named kAgentName in the tree at `root`, outside its control folder.
Result<fs::path> FindAgent(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(root, error);
       !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    if (entry->path() == root / "DEBIAN") {
      entry.disable_recursion_pending();
    } else if (entry->path().filename() == kAgentName && entry->is_regular_file()) {
      found.push_back(entry->path());
    }
  }
  if (error) return Error::New(fmt::format("list {}: {}", root.string(), error.message()));
  if (found.size() != 1) {
    return Error::New(
        fmt::format("the package holds {} files named {}, not one", found.size(), kAgentName));
  }
  return found.front();
}

// Puts `agent` in place of the file at `target`, which keeps its mode.
Error ReplaceAgent(const fs::path& target, const std::string& agent) {
  std::error_code error;
  const fs::perms mode = fs::status(target, error).permissions();
  if (!error) fs::copy_file(agent, target, fs::copy_options::overwrite_existing, error);
  if (!error) fs::permissions(target, mode, error);
  if (error) return Error::New(fmt::format("put {} in the package: {}", agent, error.message()));
  return {};
}

// The control file at `path` with `version` as its Version.
Error SetVersion(const fs::path& path, const std::string& version) {
  ASSIGN_OR_RETURN(const std::string control, platform::ReadFile(path.string()));
  std::istringstream lines(control);
  std::string changed;
  bool found = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Version:")) {
      line = "Version: " + version;
      found = true;
    }
    changed += line + "\n";
  }
  if (!found) return Error::New("the package's control file has no Version");
  return platform::WriteFileAtomically(path.string(), changed, kControlFilePermissions);
}

// The md5sums file at `path` ("MD5  PATH" lines, PATH relative to `root`) made again from the
// files.
Error RemakeMd5sums(const fs::path& path, const fs::path& root) {
  ASSIGN_OR_RETURN(const std::string sums, platform::ReadFile(path.string()));
  std::istringstream lines(sums);
  std::string remade;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t separator = line.find("  ");
    if (separator == std::string::npos) {
      return Error::New(fmt::format("the package's md5sums has a bad line: {}", line));
    }
    const std::string member = line.substr(separator + 2);
    ASSIGN_OR_RETURN(const std::string md5, FileDigest((root / member).string(), EVP_md5()));
    remade += md5 + "  " + member + "\n";
  }
  return platform::WriteFileAtomically(path.string(), remade, kControlFilePermissions);
}

}  // namespace

Result<std::string> DebVersion(const std::string& deb) {
  ASSIGN_OR_RETURN(std::string version, RunDpkgDeb({"--field", deb, "Version"}));
  while (!version.empty() && version.back() == '\n') version.pop_back();
  return version;
}

Error RepackDeb(const std::string& deb, const std::string& agent, const std::string& version,
                const std::string& output) {
  if (!IsDebVersion(version)) {
    return Error::New(fmt::format("{:?} is not a Debian version", version));
  }
  ASSIGN_OR_RETURN(const std::unique_ptr<ScratchFolder> scratch, ScratchFolder::Make());
  const fs::path root = scratch->path() / "package";
  RETURN_IF_ERROR(RunDpkgDeb({"--raw-extract", deb, root.string()}).error());
  ASSIGN_OR_RETURN(const fs::path target, FindAgent(root));
  RETURN_IF_ERROR(ReplaceAgent(target, agent));
  RETURN_IF_ERROR(SetVersion(root / "DEBIAN" / "control", version));
  if (fs::exists(root / "DEBIAN" / "md5sums")) {
    RETURN_IF_ERROR(RemakeMd5sums(root / "DEBIAN" / "md5sums", root));
  }
  const std::string built = (scratch->path() / "built.deb").string();
  RETURN_IF_ERROR(RunDpkgDeb({"--build", "--root-owner-group", root.string(), built}).error());
  std::error_code error;
  fs::copy_file(built, output + ".part", fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(output + ".part", output, error);
  if (error) return Error::New(fmt::format("write {}: {}", output, error.message()));
  return {};
}

}  // namespace corvqxia::tools::msiexec
