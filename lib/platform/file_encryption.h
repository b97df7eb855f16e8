#pragma once

// The emulated Windows machine's Encrypting File System, its local-machine certificate stores and
// the logon and impersonation of local accounts, shaped after the Windows functions of the same
// names. Failures are Errors whose SystemCode() is the Windows error code.
//
// Thread identity: every thread runs as the service's own account, SYSTEM (S-1-5-18), until it
// impersonates a logged-on token; the impersonation belongs to that thread alone.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/platform/accounts.h"
#include "lib/utils/error.h"

namespace corvqxia::platform {

inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::uint32_t kFileAttributeEncrypted = 0x4000;

inline constexpr int kX509AsnEncoding = 1;
inline constexpr int kPkcs7AsnEncoding = 0x10000;

// GetFileAttributes: the attributes of a file or folder (kErrorFileNotFound when missing).
Result<std::uint32_t> GetFileAttributes(const std::string& path);

// Marks the folder or file `path` encrypted (EncryptFile / the folder's encrypted attribute). A
// file gets the calling thread's identity as its one encryption user; a folder passes the attribute
// on to the files later created in it (see NoteFileCreated).
Error EncryptFile(const std::string& path);

// Records the creation of the file `path` by the calling thread: in an encrypted folder the file
// becomes encrypted for the calling thread's identity.
Error NoteFileCreated(const std::string& path);

// Forgets the encryption record of the deleted file `path`.
Error NoteFileDeleted(const std::string& path);

// ENCRYPTION_CERTIFICATE: a user to add, with the encoded certificate.
struct EncryptionCertificate {
  std::string user_sid;
  int cert_encoding_type = kX509AsnEncoding | kPkcs7AsnEncoding;
  std::vector<std::uint8_t> cert;
};

// ENCRYPTION_CERTIFICATE_HASH: a user of an encrypted file. `total_length` is the system's value
// for records it returns.
struct EncryptionCertificateHash {
  std::uint32_t total_length = 8;
  std::string user_sid;  // empty when the record has none
  std::vector<std::uint8_t> hash;
  std::u16string display_information;
};

// AddUsersToEncryptedFile: 0 or the Windows error code (kErrorFileNotFound for a missing file,
// kErrorAccessDenied for a file that is not encrypted or a caller that is not one of its users).
// A user already present is not added twice.
int AddUsersToEncryptedFile(const std::string& path,
                            const std::vector<EncryptionCertificate>& users);

// QueryUsersOnEncryptedFile: the users in order, or the Windows error code.
int QueryUsersOnEncryptedFile(const std::string& path,
                              std::vector<EncryptionCertificateHash>* users);

// RemoveUsersFromEncryptedFile: removes the users whose SID and hash match; 0 or the Windows error
// code.
int RemoveUsersFromEncryptedFile(const std::string& path,
                                 const std::vector<EncryptionCertificateHash>& hashes);

// The last error code of the calling thread's failed call above (GetLastError).
int GetLastError();

// A certificate of a store: its encoding type and encoded (DER) form.
struct StoreCertificate {
  int encoding_type = kX509AsnEncoding | kPkcs7AsnEncoding;
  std::vector<std::uint8_t> encoded;
};

// The local machine's system store `name` (such as "TrustedPeople") opened with CertOpenStore.
class CertStore {
 public:
  // kErrorInvalidParameter for an empty name; a store with no certificate opens empty.
  static Result<std::unique_ptr<CertStore>> Open(const std::string& name);

  // CertEnumCertificatesInStore: the certificate after `index` in store order; an Error with code
  // kCryptENotFound after the last.
  Result<StoreCertificate> Enum(std::size_t index) const;

  // CertAddEncodedCertificateToStore, appended in store order.
  Error Add(const StoreCertificate& cert);

 private:
  explicit CertStore(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// Makes a self-signed file-encryption certificate for `account` (subject CN = the account name,
// extended key usage 1.3.6.1.4.1.311.10.3.4, RSA 2048) and adds it to the local machine's
// "TrustedPeople" store. Returns its encoded form.
Result<std::vector<std::uint8_t>> CreateFileEncryptionCertificate(const std::string& account);

// An access token: the logged-on account. Closing a handle (dropping it) leaves other references,
// such as a thread's impersonation, alive.
struct AccessToken {
  std::string account;
  std::string sid;
  bool restricted = false;
};
using TokenHandle = std::shared_ptr<const AccessToken>;

inline constexpr int kLogon32LogonBatch = 4;
inline constexpr int kLogon32ProviderDefault = 0;
inline constexpr int kDisableMaxPrivilege = 1;

// LogonUserW: the account `user` of `domain` (the computer's NetBIOS name or ".") with its
// password. kErrorLogonFailure (1326) for a wrong password or unknown account,
// kErrorAccountDisabled (1331) for a disabled one.
Result<TokenHandle> LogonUser(const std::string& user, const std::string& domain,
                              const std::string& password, int logon_type, int provider);

// CreateRestrictedToken with the given flags only (kDisableMaxPrivilege).
Result<TokenHandle> CreateRestrictedToken(const TokenHandle& token, int flags);

// ImpersonateLoggedOnUser: the calling thread acts as the token's account until RevertToSelf.
Error ImpersonateLoggedOnUser(const TokenHandle& token);

// RevertToSelf: the calling thread acts as SYSTEM again.
Error RevertToSelf();

// The SID of the calling thread's identity: the impersonated account's, else SYSTEM's.
std::string CurrentThreadSid();

// The account the service runs as, domain-qualified ("NT AUTHORITY\SYSTEM").
Result<std::string> GetServiceUserName();

}  // namespace corvqxia::platform
