// The SQLite VFS of the process's machine.

#include "lib/platform/encrypted_file_vfs.h"

#include "lib/platform/emulated/encrypted_file_vfs.h"
#include "lib/platform/machine_kind.h"

namespace corvqxia::platform {

const char* EncryptedFileVfsName() {
  // The native machine's file system encrypts nothing for the agent: SQLite's own VFS.
  return OnNativeMachine() ? nullptr : emulated::EncryptedFileVfsName();
}

}  // namespace corvqxia::platform
