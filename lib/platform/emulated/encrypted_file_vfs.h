#pragma once

// The SQLite VFS of the emulated machine's encrypting file system (encrypted_file_vfs.h).

namespace corvqxia::platform::emulated {

// Registers the VFS once, thread-safe, and returns its name.
const char* EncryptedFileVfsName();

}  // namespace corvqxia::platform::emulated
