#include "lib/platform/emulated/encrypted_file_vfs.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "lib/platform/file_encryption.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform::emulated {
namespace {

constexpr char kVfsName[] = "corvqxia-efs";

sqlite3_vfs g_vfs;
sqlite3_vfs* g_base = nullptr;

// The Windows error of the calling thread's last refused open, read by xGetLastError; 0 when the
// last open was not refused here (the wrapped VFS's error then stands).
thread_local int t_refused = 0;

// 0 when the calling thread's identity may open the existing file `path`, else the Windows error
// that refuses it: a file that is not encrypted opens for everyone, an encrypted one for its
// encryption users only. A file whose encrypted attribute or users cannot be read from the state is
// refused with the state's error: opening it would need the state's leave.
int OpenRefusal(const char* path) {
  Result<std::uint32_t> attributes = GetFileAttributes(path);
  if (!attributes.ok()) return attributes.error().SystemCode().value_or(kErrorAccessDenied);
  if ((*attributes & kFileAttributeEncrypted) == 0) return 0;
  std::vector<EncryptionCertificateHash> users;
  if (const int code = QueryUsersOnEncryptedFile(path, &users); code != 0) return code;
  const std::string sid = CurrentThreadSid();
  for (const EncryptionCertificateHash& user : users) {
    if (user.user_sid == sid) return 0;
  }
  return kErrorAccessDenied;
}

// Whether a file created at `path` must be given an encryption record: its folder is encrypted. A
// folder whose attribute cannot be read from the state counts as plain, so that a damaged state
// does not refuse every new file (database journals included); the file then stays unrecorded.
bool FolderEncrypted(const char* path) {
  Result<std::uint32_t> folder =
      GetFileAttributes(std::filesystem::path(path).parent_path().string());
  return folder.ok() && (*folder & kFileAttributeEncrypted) != 0;
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  t_refused = 0;
  std::error_code ec;
  const bool existed = name != nullptr && std::filesystem::exists(name, ec);
  if (existed) {
    if (const int refusal = OpenRefusal(name); refusal != 0) {
      t_refused = refusal;
      file->pMethods = nullptr;
      return SQLITE_CANTOPEN;
    }
  }
  const bool record = !existed && name != nullptr && FolderEncrypted(name);
  const int rc = g_base->xOpen(g_base, name, file, flags, out_flags);
  if (rc != SQLITE_OK || !record) return rc;
  if (Error noted = NoteFileCreated(name); !noted.ok()) {
    // The file cannot be given its encryption record: close and refuse it rather than leave it
    // readable to everyone in an encrypted folder.
    file->pMethods->xClose(file);
    file->pMethods = nullptr;
    g_base->xDelete(g_base, name, 0);
    t_refused = noted.SystemCode().value_or(kErrorAccessDenied);
    return SQLITE_CANTOPEN;
  }
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int sync_dir) {
  const int rc = g_base->xDelete(g_base, name, sync_dir);
  if (rc == SQLITE_OK) (void)NoteFileDeleted(name);
  return rc;
}

int Access(sqlite3_vfs*, const char* name, int flags, int* result) {
  return g_base->xAccess(g_base, name, flags, result);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_base->xFullPathname(g_base, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void DlError(sqlite3_vfs*, int size, char* out) { g_base->xDlError(g_base, size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_base->xDlSym(g_base, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) { g_base->xDlClose(g_base, handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return g_base->xRandomness(g_base, size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return g_base->xSleep(g_base, microseconds); }
int CurrentTime(sqlite3_vfs*, double* now) { return g_base->xCurrentTime(g_base, now); }
int GetLastError(sqlite3_vfs*, int size, char* out) {
  if (t_refused != 0) return t_refused;
  return g_base->xGetLastError(g_base, size, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  return g_base->xCurrentTimeInt64(g_base, now);
}

}  // namespace

const char* EncryptedFileVfsName() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_initialize();
    g_base = sqlite3_vfs_find(nullptr);
    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = g_base->szOsFile;
    g_vfs.mxPathname = g_base->mxPathname;
    g_vfs.zName = kVfsName;
    g_vfs.xOpen = Open;
    g_vfs.xDelete = Delete;
    g_vfs.xAccess = Access;
    g_vfs.xFullPathname = FullPathname;
    g_vfs.xDlOpen = DlOpen;
    g_vfs.xDlError = DlError;
    g_vfs.xDlSym = DlSym;
    g_vfs.xDlClose = DlClose;
    g_vfs.xRandomness = Randomness;
    g_vfs.xSleep = Sleep;
    g_vfs.xCurrentTime = CurrentTime;
    g_vfs.xGetLastError = GetLastError;
    g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    sqlite3_vfs_register(&g_vfs, 0);
  });
  return kVfsName;
}

}  // namespace corvqxia::platform::emulated
