#include "lib/platform/emulated/state_store.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <chrono>

#include "lib/platform/file.h"
#include "lib/platform/file_lock.h"
#include "lib/platform/machine.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform::emulated {
namespace {

constexpr char kLockFileName[] = ".state.lock";
// The state is the machine's own (accounts.json holds password hashes): readable by its owner only.
constexpr int kStateFilePermissions = 0600;

// Changes are short; a holder that keeps the state lock longer than this is stuck.
constexpr Duration kStateLockLimit = std::chrono::seconds(10);

}  // namespace

std::string StateFolder() { return JoinPath(MachineRoot(), "Windows/System32/config"); }

Result<boost::json::value> ReadState(const std::string& name) {
  const std::string path = JoinPath(StateFolder(), name);
  Result<std::string> content = ReadFile(path);
  if (!content.ok()) {
    if (content.error().SystemCode() == ENOENT) return boost::json::value();
    return Error::System(kErrorFileCorrupt,
                         "state file " + path + " cannot be read: " + content.error().Message());
  }
  boost::system::error_code code;
  boost::json::value document = boost::json::parse(*content, code);
  if (code) {
    return Error::System(kErrorFileCorrupt,
                         "state file " + path + " is not JSON: " + code.message());
  }
  return document;
}

Error UpdateState(const std::string& name,
                  const std::function<Error(boost::json::value& document)>& change) {
  const std::string folder = StateFolder();
  RETURN_IF_ERROR(CreateDirectories(folder));
  Result<std::unique_ptr<FileLock>> lock =
      LockFile(JoinPath(folder, kLockFileName), kStateLockLimit);
  if (!lock.ok()) return Error::Wrap("lock the machine state", lock.error());

  Result<boost::json::value> document = ReadState(name);
  if (!document.ok()) return document.error();
  RETURN_IF_ERROR(change(*document));
  return WriteFileAtomically(JoinPath(folder, name), boost::json::serialize(*document) + "\n",
                             kStateFilePermissions);
}

}  // namespace corvqxia::platform::emulated
