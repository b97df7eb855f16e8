#pragma once

// Whole pages of memory for secrets: allocated outside the heap, lockable into physical memory (so
// they never reach the swap or page file) and switchable between no access, read-only and
// read-write. These are the operations of Windows' VirtualAlloc, VirtualLock, VirtualProtect,
// VirtualUnlock and VirtualFree. Every failure comes back as an Error carrying the system's error
// code (Error::SystemCode).

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/utils/error.h"

namespace corvqxia::platform {

enum class PageAccess {
  kNoAccess,
  kReadOnly,
  kReadWrite,
};

// The system's page size in bytes, queried once.
std::size_t PageSize();

// Allocates `size` bytes of committed, page-aligned, zeroed read-write memory; a size that is not a
// whole number of pages is rounded up by the system, the span covering `size` bytes. The pages are
// left out of core dumps and read as zeros in a child process made by fork. The caller owns the
// pages until FreePages.
Result<std::span<std::uint8_t>> AllocatePages(std::size_t size);

// Gives pages from AllocatePages back to the system; a lock on them ends with them.
Error FreePages(std::span<std::uint8_t> pages);

// Locks the pages into physical memory. Locking pages already locked succeeds and does not count
// twice: one UnlockPages ends the lock.
Error LockPages(std::span<std::uint8_t> pages);
Error UnlockPages(std::span<std::uint8_t> pages);

// Sets the access allowed to the pages; a lock survives the change.
Error ProtectPages(std::span<std::uint8_t> pages, PageAccess access);

}  // namespace corvqxia::platform
