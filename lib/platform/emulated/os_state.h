#pragma once

// The emulated machine's operating system: its caption and version as WMI reports them and its
// Windows folder, kept in the state file "os.json" (see state_store.h). A missing file or key
// stands for the default below.

#include <functional>
#include <string>

#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

inline constexpr char kOsStateFile[] = "os.json";

inline constexpr char kDefaultOsCaption[] = "Microsoft Windows 11 Pro";
inline constexpr char kDefaultOsVersion[] = "10.0.22631";
inline constexpr char kDefaultWindowsDirectory[] = "C:\\Windows";

struct OsState {
  std::string caption = kDefaultOsCaption;                   // "caption"
  std::string version = kDefaultOsVersion;                   // "version"
  std::string windows_directory = kDefaultWindowsDirectory;  // "windows_directory"
};

Result<OsState> ReadOsState();

// Changes the state under the state lock; `change` sees the current state (defaults filled in) and
// the whole state is written back.
Error UpdateOsState(const std::function<Error(OsState&)>& change);

// The system drive: the first two characters of the Windows folder ("C:").
std::string SystemDrive(const OsState& state);

}  // namespace corvqxia::platform::emulated
