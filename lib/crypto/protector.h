#pragma once

// A secret held in one locked page of memory that is read-only except while the agent itself
// writes into it. On request it also holds three texts derived from the secret, built in the same
// page: the raw text, the lowercase hexadecimal text and the standard Base64 text.
//
// Page layout for a secret of L bytes: the secret at 0 (L bytes), the raw text at L (L bytes),
// the hexadecimal text at 2·L (2·L bytes), the Base64 text at 4·L (4·⌈L/3⌉ bytes); the rest of the
// page stays zero. A secret must fit: with 4096-byte pages it holds at most 768 bytes.
//
// Threads: filling and clearing the derived texts are serialised; Set, DestroyProtector, raw and
// the access brackets are not, so a Protector that several threads use is guarded by its user.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/crypto/locked_memory.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::crypto {

// A derived text: a view into the Protector's page, valid until its destroy operation,
// DestroyProtector or the next Set. `error` may accompany a text that was filled (the page could
// not be made read-only again afterwards); without a text it says why there is none.
struct ProtectedText {
  std::string_view text;
  Error error;
};

// The largest secret whose page layout fits into a page of `page_size` bytes.
std::size_t MaxSecretSize(std::size_t page_size);

// The error of the access brackets and derived texts of an empty Protector.
inline constexpr std::string_view kCredentialIsEmpty = "credential is empty";

class Protector {
 public:
  // An empty Protector (NewProtector), taking its pages from the process-wide pool.
  Protector() : Protector(lockedMemoryPool()) {}
  explicit Protector(LockedMemoryPool& pool) : pool_(pool) {}
  // DestroyProtector.
  ~Protector();
  Protector(const Protector&) = delete;
  Protector& operator=(const Protector&) = delete;

  // Takes a page, copies `secret` into it and makes it read-only; a secret already held is given
  // up first. The caller's bytes are overwritten with zeros whatever the outcome, so callers
  // never wipe what they passed. An empty secret is refused with "alloc without data" and leaves
  // the Protector as it was; a secret too large for a page is refused before anything is
  // written into one.
  Error Set(std::span<std::uint8_t> secret);
  Error Set(std::string& secret);

  bool IsEmpty() const { return !buf_.has_value(); }

  // Fill (once) and return the raw, hexadecimal and Base64 texts. Asking again returns the same
  // text.
  ProtectedText NewString();
  ProtectedText NewHexString();
  ProtectedText NewBase64String();
  ProtectedText NewRandomKeyString() { return NewBase64String(); }

  // Wipe one derived text; the page is read-only again once none is filled. Always succeed.
  Error DestroyString();
  Error DestroyHexString();
  Error DestroyBase64String();
  Error DestroyRandomKeyString() { return DestroyBase64String(); }
  // Wipes the raw, Base64 and hexadecimal texts, in that order; the secret stays.
  Error Destroy();

  // Make the page read-write (and locked) or read-only around a use of raw();
  // "credential is empty" when empty.
  Error allowAccess();
  Error denyAccess();
  // The secret itself, no copy; empty when the Protector is empty.
  std::span<const std::uint8_t> raw() const { return base_.Data(); }

  // Gives the page back to the pool; the Protector becomes empty. Nothing happens when it is
  // empty.
  friend void DestroyProtector(Protector& protector);

 private:
  enum class Encoding { kCopy, kHex, kBase64 };

  // Set without the wiping of the caller's bytes.
  Error store(std::span<const std::uint8_t> secret);
  VolatileData& viewOf(Encoding encoding) REQUIRES(m_);
  ProtectedText fill(Encoding encoding);
  void clear(Encoding encoding);

  LockedMemoryPool& pool_;
  std::optional<Buffer> buf_;
  Mutex m_;
  std::uint64_t ref_ GUARDED_BY(m_) = 0;
  VolatileData base_;
  VolatileData copy_ GUARDED_BY(m_);
  VolatileData hexEncode_ GUARDED_BY(m_);
  VolatileData base64Encode_ GUARDED_BY(m_);
};

void DestroyProtector(Protector& protector);

}  // namespace corvqxia::crypto
