#include "lib/crypto/locked_memory.h"

#include <openssl/crypto.h>

#include <utility>

#include "lib/crypto/log.h"
#include "lib/platform/secure_memory.h"

namespace corvqxia::crypto {
namespace {

// freeMem: gives the pages back to the system, logging a refusal.
void freeMem(std::span<std::uint8_t> pages) {
  if (Error error = platform::FreePages(pages)) {
    Log().Error("release memory failed ({}, 0x{:X})", error.SystemCode().value_or(0),
                reinterpret_cast<std::uintptr_t>(pages.data()));
  }
}

// Locks pages again after a protection change; a failure only weakens the protection, so it is
// logged and does not fail the operation.
void lockAgain(std::span<std::uint8_t> pages) {
  if (Error error = platform::LockPages(pages)) Log().Error("lock memory ({})", error);
}

}  // namespace

void VolatileData::Clear() {
  if (length_ > 0) OPENSSL_cleanse(start_, length_);
  length_ = 0;
}

Result<Buffer> Buffer::newBuffer(std::size_t size) {
  Result<std::span<std::uint8_t>> pages = platform::AllocatePages(size);
  if (!pages.ok()) {
    Log().Error("allocate memory failed ({})", pages.error().SystemCode().value_or(0));
    return pages.error();
  }
  if (Error error = platform::LockPages(*pages)) {
    freeMem(*pages);
    return Error::Prefix("memLock", error);
  }
  return Buffer(*pages);
}

Buffer::Buffer(Buffer&& other) noexcept : data_(std::exchange(other.data_, {})) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    if (!data_.empty()) freeMem(data_);
    data_ = std::exchange(other.data_, {});
  }
  return *this;
}

Buffer::~Buffer() {
  if (!data_.empty()) freeMem(data_);
}

Error Buffer::allowAccess() {
  RETURN_IF_ERROR(platform::ProtectPages(data_, platform::PageAccess::kReadWrite));
  lockAgain(data_);
  return Error();
}

Error Buffer::allowReadAccess() {
  RETURN_IF_ERROR(platform::ProtectPages(data_, platform::PageAccess::kReadOnly));
  lockAgain(data_);
  return Error();
}

Error Buffer::denyAccess() {
  return platform::ProtectPages(data_, platform::PageAccess::kReadOnly);
}

void Buffer::unlock() {
  if (Error error = platform::UnlockPages(data_)) Log().Error("unlock memory ({})", error);
}

LockedMemoryPool::LockedMemoryPool(std::size_t page_size) : page_size_(page_size) {
  while (idle_.size() < kCapacity) {
    Result<Buffer> page = Buffer::newBuffer(page_size_);
    if (!page.ok()) {
      Log().Error("locking memory failed ({})", page.error());
      break;
    }
    idle_.push_back(std::move(*page));
  }
}

Result<Buffer> LockedMemoryPool::Acquire() {
  MutexLock lock(mutex_);
  if (!idle_.empty()) {
    Buffer page = std::move(idle_.front());
    idle_.pop_front();
    return page;
  }
  Log().Warning("acquire additional memory");
  return Buffer::newBuffer(page_size_);
}

void LockedMemoryPool::Release(Buffer page) {
  MutexLock lock(mutex_);
  if (Error error = page.allowAccess()) {
    Log().Error("un-protecting memory ({})", error);
    return;  // the page is freed with `page`
  }
  OPENSSL_cleanse(page.data().data(), page.data().size());
  if (idle_.size() >= kCapacity) {
    Log().Warning("release additional memory");
    page.unlock();
    return;
  }
  idle_.push_back(std::move(page));
}

std::size_t LockedMemoryPool::IdleCount() const {
  MutexLock lock(mutex_);
  return idle_.size();
}

LockedMemoryPool& lockedMemoryPool() {
  // Never destroyed: Protectors that live until the process ends give their pages back to it.
  static LockedMemoryPool* const pool = new LockedMemoryPool(platform::PageSize());
  return *pool;
}

}  // namespace corvqxia::crypto
