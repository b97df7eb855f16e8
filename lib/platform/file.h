#pragma once

// Files, paths and permissions. Every operating-system failure comes back as an Error carrying the
// system's error code (Error::SystemCode) and a text naming the operation and the path, such as
// "open /a/b: No such file or directory". Every file is opened close-on-exec, so that programs
// the agent starts inherit none of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform {

enum class OpenMode {
  kCreateTruncateWrite,  // create if missing, truncate, write
  kCreateAppend,         // create if missing, append
  kCreateNew,            // create, failing when the path exists (even as a link); write
};

// An open file, closed when destroyed. Not shared between threads without a lock of the caller's.
class File {
 public:
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path`; `permissions` (such as 0600, less the process's umask) applies when the file is
  // created and leaves an existing file's mode alone.
  static Result<std::unique_ptr<File>> Open(const std::string& path, OpenMode mode,
                                            int permissions);

  // Creates a new file for writing in `folder`, named after `pattern` with its last '*' replaced
  // by a random decimal number; another number is drawn while the name is taken. The name is
  // never tested before the file is created, so an existing file or link is never opened.
  // `permissions` as for Open.
  static Result<std::unique_ptr<File>> CreateTemp(const std::string& folder,
                                                  const std::string& pattern, int permissions);

  const std::string& path() const { return path_; }

  // Writes every byte, in as many system writes as it takes.
  Error Write(std::string_view data);
  // Flushes the file's data to the disk.
  Error Sync();
  Result<std::uint64_t> Size() const;
  // Closes the file; later calls do nothing and succeed.
  Error Close();

  // Makes this file the process's standard error (descriptor 2), so that crash output lands in it.
  // The file stays open under this object too.
  Error BecomeStandardError() const;

 private:
  File(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

  std::string path_;
  std::intptr_t handle_;
};

// The whole content of a file.
Result<std::string> ReadFile(const std::string& path);

// Reads the file at `path` from start to end, handing each piece read to `consume` in order, so
// that a large file is never held whole.
Error ReadFileInPieces(const std::string& path,
                       const std::function<void(std::string_view piece)>& consume);

// The names of the entries of `folder` that are not folders (following symbolic links), in the
// order the system lists them.
Result<std::vector<std::string>> ListFiles(const std::string& folder);

// Replaces the file at `path` with `data` so that a reader, or a crash, sees the old content or the
// new one, never a mix: writes a temporary file beside it, flushes it to the disk, renames it over
// `path` and flushes the folder. `permissions` (less the umask) is the new file's mode from its
// creation on, and replaces the mode of a file already at `path`, so that a looser old mode does
// not survive. A failure leaves the old file as it was. Writers of one path that must not lose each
// other's changes serialise themselves. Every whole-file write of the agent and its tools goes
// through here.
Error WriteFileAtomically(const std::string& path, std::string_view data, int permissions);

// True when `path` exists; an error when that cannot be determined.
Result<bool> PathExists(const std::string& path);
// True when `path` is a folder (following symbolic links); false when it is not or cannot be read.
bool IsDirectory(const std::string& path);

// Creates the folder `path` and every missing folder above it (mode 0777 less the umask); an
// existing folder is not an error.
Error CreateDirectories(const std::string& path);

// Applies a permission mode such as 0600 or 0755.
Error SetPermissions(const std::string& path, int permissions);

// Applies the owner's part of a permission mode such as 0600 or 0755. On Windows only the
// owner-write bit counts: without it the path becomes read-only. On Linux the owner's bits apply
// and group and others get nothing, since the agent's files and folders are private to it.
Error SetOwnerPermissions(const std::string& path, int permissions);

// Makes every file and folder that this process creates from now on private to its owner (on
// Linux: the file-creation mask 077), whatever mode its creator asks for.
void MakeNewFilesPrivate();

// The temporary folder of the account this process runs as: on Linux $TMPDIR when set and not
// empty, else /tmp.
std::string TempDirectory();

// Removes a file (not a folder).
Error RemoveFile(const std::string& path);
// Removes a file or a folder with everything in it; a missing path is not an error.
Error RemoveAll(const std::string& path);
// Renames `from` to `to`, replacing a file already at `to`.
Error Rename(const std::string& from, const std::string& to);

// `base` joined with `name`, with the separators of `name` (either slash) normalised to this
// system's, so "data/verifier.db" and "data\verifier.db" name the same file. An empty `name` gives
// `base`; separators where the two meet are not doubled.
std::string JoinPath(const std::string& base, const std::string& name);

}  // namespace corvqxia::platform
