// Secret pages on Linux: anonymous private mappings, mlock and mprotect.

#include "lib/platform/secure_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform {
namespace {

int ProtectionOf(PageAccess access) {
  switch (access) {
    case PageAccess::kNoAccess:
      return PROT_NONE;
    case PageAccess::kReadOnly:
      return PROT_READ;
    case PageAccess::kReadWrite:
      return PROT_READ | PROT_WRITE;
  }
  return PROT_NONE;
}

}  // namespace

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

Result<std::span<std::uint8_t>> AllocatePages(std::size_t size) {
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return PosixError("mmap", errno);
  // Kept out of core dumps, and zero in a child made by fork.
  for (const int advice : {MADV_DONTDUMP, MADV_WIPEONFORK}) {
    if (::madvise(address, size, advice) != 0) {
      const int error = errno;
      ::munmap(address, size);
      return PosixError("madvise", error);
    }
  }
  return std::span<std::uint8_t>(static_cast<std::uint8_t*>(address), size);
}

Error FreePages(std::span<std::uint8_t> pages) {
  if (::munmap(pages.data(), pages.size()) != 0) return PosixError("munmap", errno);
  return Error();
}

Error LockPages(std::span<std::uint8_t> pages) {
  if (::mlock(pages.data(), pages.size()) != 0) return PosixError("mlock", errno);
  return Error();
}

Error UnlockPages(std::span<std::uint8_t> pages) {
  if (::munlock(pages.data(), pages.size()) != 0) return PosixError("munlock", errno);
  return Error();
}

Error ProtectPages(std::span<std::uint8_t> pages, PageAccess access) {
  if (::mprotect(pages.data(), pages.size(), ProtectionOf(access)) != 0) {
    return PosixError("mprotect", errno);
  }
  return Error();
}

}  // namespace corvqxia::platform
