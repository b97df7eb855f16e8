#include "lib/crypto/protector.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "lib/crypto/base64.h"
#include "lib/crypto/log.h"

namespace corvqxia::crypto {
namespace {

void WriteLowerHex(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(kDigits[in[i] >> 4]);
    out[2 * i + 1] = static_cast<std::uint8_t>(kDigits[in[i] & 0x0F]);
  }
}

}  // namespace

std::size_t MaxSecretSize(std::size_t page_size) {
  std::size_t size = page_size * 3 / 16 + 1;
  while (size > 0 && 4 * size + Base64EncodedSize(size) > page_size) --size;
  return size;
}

Protector::~Protector() { DestroyProtector(*this); }

Error Protector::Set(std::string& secret) {
  return Set(
      std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(secret.data()), secret.size()));
}

Error Protector::Set(std::span<std::uint8_t> secret) {
  if (secret.empty()) return Error::New("alloc without data");
  Error error = store(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  return error;
}

Error Protector::store(std::span<const std::uint8_t> secret) {
  const std::size_t size = secret.size();
  const std::size_t max_size = MaxSecretSize(pool_.page_size());
  if (size > max_size) {
    return Error::New(fmt::format(
        "secret of {} bytes does not fit into a protected page (at most {})", size, max_size));
  }
  DestroyProtector(*this);

  Result<Buffer> page = pool_.Acquire();
  if (!page.ok()) return Error::Wrap("getBuffer", page.error());
  if (Error error = page->allowAccess()) {
    pool_.Release(std::move(*page));
    return Error::Wrap("allowAccess", error);
  }
  std::copy(secret.begin(), secret.end(), page->data().begin());
  if (Error error = page->denyAccess()) {
    pool_.Release(std::move(*page));
    return Error::Wrap("denyAccess:", error);
  }

  base_ = page->getEmptySlice(0, size);
  base_.ExpandToCapacity();
  {
    MutexLock lock(m_);
    copy_ = page->getEmptySlice(size, size);
    hexEncode_ = page->getEmptySlice(2 * size, 2 * size);
    base64Encode_ = page->getEmptySlice(4 * size, Base64EncodedSize(size));
    ref_ = 0;
  }
  buf_ = std::move(*page);
  return Error();
}

ProtectedText Protector::NewString() { return fill(Encoding::kCopy); }
ProtectedText Protector::NewHexString() { return fill(Encoding::kHex); }
ProtectedText Protector::NewBase64String() { return fill(Encoding::kBase64); }

VolatileData& Protector::viewOf(Encoding encoding) {
  switch (encoding) {
    case Encoding::kCopy:
      return copy_;
    case Encoding::kHex:
      return hexEncode_;
    case Encoding::kBase64:
      return base64Encode_;
  }
  return copy_;
}

ProtectedText Protector::fill(Encoding encoding) {
  MutexLock lock(m_);
  if (!buf_) return {{}, Error::New(std::string(kCredentialIsEmpty))};
  VolatileData& view = viewOf(encoding);
  if (!view.IsEmpty()) return {view.String(), Error()};
  if (Error error = buf_->allowAccess()) {
    return {{}, Error::Wrap("failed to new bytes when un-protecting memory", error)};
  }
  view.ExpandToCapacity();
  const std::span<std::uint8_t> out = view.Data();
  const std::span<const std::uint8_t> secret = base_.Data();
  switch (encoding) {
    case Encoding::kCopy:
      std::copy(secret.begin(), secret.end(), out.begin());
      break;
    case Encoding::kHex:
      WriteLowerHex(secret, out);
      break;
    case Encoding::kBase64:
      Base64EncodeTo(secret, {reinterpret_cast<char*>(out.data()), out.size()});
      break;
  }
  Error protect_error;
  if (Error error = buf_->allowReadAccess()) {
    Log().Error("failed to new bytes when un-protecting read-only memory ({})", error);
    protect_error = Error::Wrap("failed to new bytes when un-protecting read-only memory", error);
  }
  ++ref_;
  return {view.String(), protect_error};
}

Error Protector::DestroyString() {
  clear(Encoding::kCopy);
  return Error();
}

Error Protector::DestroyHexString() {
  clear(Encoding::kHex);
  return Error();
}

Error Protector::DestroyBase64String() {
  clear(Encoding::kBase64);
  return Error();
}

Error Protector::Destroy() {
  clear(Encoding::kCopy);
  clear(Encoding::kBase64);
  clear(Encoding::kHex);
  return Error();
}

void Protector::clear(Encoding encoding) {
  MutexLock lock(m_);
  VolatileData& view = viewOf(encoding);
  if (view.IsEmpty()) return;
  if (Error error = buf_->allowAccess()) {
    Log().Error("allowAccess: {}", error);
    return;
  }
  view.Clear();
  --ref_;
  // While other texts stay filled the page stays read-write until the next operation changes it.
  if (ref_ == 0) {
    if (Error error = buf_->denyAccess()) {
      Log().Error("failed to clear bytes when protecting memory ({})", error);
    }
  }
}

Error Protector::allowAccess() {
  if (!buf_) return Error::New(std::string(kCredentialIsEmpty));
  return buf_->allowAccess();
}

Error Protector::denyAccess() {
  if (!buf_) return Error::New(std::string(kCredentialIsEmpty));
  return buf_->denyAccess();
}

void DestroyProtector(Protector& protector) {
  if (!protector.buf_) return;
  {
    // Release zeroes the whole page; the views are only forgotten here.
    MutexLock lock(protector.m_);
    protector.copy_ = {};
    protector.hexEncode_ = {};
    protector.base64Encode_ = {};
    protector.ref_ = 0;
  }
  protector.base_ = {};
  Buffer page = std::move(*protector.buf_);
  protector.buf_.reset();
  protector.pool_.Release(std::move(page));
}

}  // namespace corvqxia::crypto
