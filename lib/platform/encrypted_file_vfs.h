#pragma once

// A SQLite VFS for files on the emulated Windows machine's encrypting file system. The native
// machine has none: its databases are protected by the agent itself (the setting "file_protection"
// is "agent"), and open through SQLite's default VFS.

namespace corvqxia::platform {

// The name of a SQLite VFS that wraps the default one and asks the emulated file encryption
// before opening a file: opening an encrypted file from a thread whose identity is not among
// its encryption users fails like Windows does (SQLITE_CANTOPEN with the system error
// ERROR_ACCESS_DENIED (5) readable through sqlite3_system_errno). A file it creates in an
// encrypted folder is encrypted for the creating thread's identity; a file it deletes loses its
// encryption record.
//
// A damaged efs.json never makes the VFS throw: an existing file whose encrypted attribute or
// users cannot be read is refused (SQLITE_CANTOPEN, system error ERROR_FILE_CORRUPT (1392)), as is
// a new file in a folder known to be encrypted whose record cannot be written; a new file in a
// folder whose attribute cannot be read is created as in a plain folder.
//
// On the native machine: nullptr, which names SQLite's default VFS to sqlite3_open_v2.
const char* EncryptedFileVfsName();  // registers the VFS once, thread-safe

}  // namespace corvqxia::platform
