#pragma once

// Pages for secrets and the process-wide pool that recycles them. Locking memory is slow and
// limited by the process's working set, so a few pages are locked once and reused; a page that
// comes back to a full pool is unlocked and freed.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>

#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::crypto {

// A region of a page: bytes in use (length) within bytes reserved (capacity). It does not own
// the memory.
class VolatileData {
 public:
  VolatileData() = default;
  VolatileData(std::uint8_t* start, std::size_t capacity) : start_(start), capacity_(capacity) {}

  // Zeroes the bytes in use and makes the length 0.
  void Clear();
  void ExpandToCapacity() { length_ = capacity_; }
  bool IsEmpty() const { return length_ == 0; }
  // The bytes in use.
  std::span<std::uint8_t> Data() const { return {start_, length_}; }
  // The bytes in use as text, without a copy.
  std::string_view String() const { return {reinterpret_cast<const char*>(start_), length_}; }

 private:
  std::uint8_t* start_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
};

// One page of memory, locked into physical memory while it exists; freed when destroyed.
class Buffer {
 public:
  // Allocates and locks `size` bytes: newBuffer.
  static Result<Buffer> newBuffer(std::size_t size);

  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  std::span<std::uint8_t> data() const { return data_; }

  // Read-write, then locked again. Only a failed protection change is an error; a failed lock is
  // logged.
  Error allowAccess();
  // Read-only, then locked again, with allowAccess's rules.
  Error allowReadAccess();
  // Read-only.
  Error denyAccess();
  // Unlocks the page; a failure is logged.
  void unlock();

  // An empty region of `capacity` bytes at `offset`.
  VolatileData getEmptySlice(std::size_t offset, std::size_t capacity) const {
    return VolatileData(data_.data() + offset, capacity);
  }

 private:
  explicit Buffer(std::span<std::uint8_t> data) : data_(data) {}

  std::span<std::uint8_t> data_;
};

// Idle pages: read-write, locked and all zero.
class LockedMemoryPool {
 public:
  static constexpr std::size_t kCapacity = 10;

  // Makes up to kCapacity pages of `page_size` bytes; when one cannot be made, logs "locking
  // memory failed (...)" and starts with the pages made so far.
  explicit LockedMemoryPool(std::size_t page_size);

  std::size_t page_size() const { return page_size_; }

  // An idle page, or a new one when none is idle.
  Result<Buffer> Acquire();
  // Zeroes the page and keeps it for reuse, or frees it when kCapacity pages are idle already or
  // it cannot be made read-write again.
  void Release(Buffer page);

  std::size_t IdleCount() const;

 private:
  const std::size_t page_size_;
  mutable Mutex mutex_;
  std::deque<Buffer> idle_ GUARDED_BY(mutex_);
};

// The process-wide pool of pages of the system's page size, filled at its first use and kept until
// the process ends.
LockedMemoryPool& lockedMemoryPool();

}  // namespace corvqxia::crypto
