#include "lib/crypto/file_encryption.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <utility>

#include "lib/crypto/log.h"
#include "lib/platform/accounts.h"
#include "lib/platform/file_encryption.h"
#include "lib/platform/windows_error.h"
#include "lib/runtime/computer_name.h"
#include "lib/utils/utf16.h"

namespace corvqxia::crypto {
namespace {

constexpr char kTrustedPeople[] = "TrustedPeople";
constexpr char kEfsOid[] = "1.3.6.1.4.1.311.10.3.4";
constexpr std::size_t kMaxCertSize = 1 << 20;
// ERROR_NOT_LOCKED: what a failed open of verifier.db records when the file's encryption users do
// not include the opening identity's.
constexpr int kErrnoEfsDenied = 158;

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// The local machine's "TrustedPeople" store.
class certStore {
 public:
  ~certStore() { Close(); }

  Error Open() {
    Close();
    Result<std::unique_ptr<platform::CertStore>> store = platform::CertStore::Open(kTrustedPeople);
    if (!store.ok()) return store.error();
    store_ = std::move(*store);
    return Error();
  }

  void Close() { store_.reset(); }

  const platform::CertStore* handle() const { return store_.get(); }

  Result<platform::EncryptionCertificate> LookupFileEncryptCert(const std::string& account);

 private:
  std::unique_ptr<platform::CertStore> store_;
};

// Whether the certificate's extended key usage list holds `oid`.
bool existsKeyUsage(X509* cert, const char* oid) {
  auto* usages =
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
  if (usages == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages) && !found; ++i) {
    char text[80];
    const int n = OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(usages, i), 1);
    found = n > 0 && static_cast<std::size_t>(n) < sizeof text && std::string_view(text) == oid;
  }
  EXTENDED_KEY_USAGE_free(usages);
  return found;
}

// The subject's common name; empty when it has none.
std::string commonName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return {};
  unsigned char* utf8 = nullptr;
  const int length =
      ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (length < 0) return {};
  std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return name;
}

// Whether `cert` is the file-encryption certificate of `account` (too large or unparsable
// certificates never are).
bool isFileEncryptCert(const platform::StoreCertificate& cert, const std::string& account) {
  if (cert.encoded.size() > kMaxCertSize) return false;
  const unsigned char* data = cert.encoded.data();
  X509Ptr x509(d2i_X509(nullptr, &data, static_cast<long>(cert.encoded.size())), X509_free);
  return x509 && commonName(x509.get()) == account && existsKeyUsage(x509.get(), kEfsOid);
}

enum class Visit { kContinue, kStop };

// Calls `visitor` for each encryption certificate of `account` in store order until it answers
// kStop. The end of the store is no failure.
Error lookupFileEncryptCert(
    const platform::CertStore& store, const std::string& account,
    const std::function<Visit(const platform::StoreCertificate&)>& visitor) {
  for (std::size_t i = 0;; ++i) {
    Result<platform::StoreCertificate> cert = store.Enum(i);
    if (!cert.ok()) {
      return cert.error().SystemCode() == platform::kCryptENotFound ? Error() : cert.error();
    }
    if (isFileEncryptCert(*cert, account) && visitor(*cert) == Visit::kStop) return Error();
  }
}

Result<platform::EncryptionCertificate> certStore::LookupFileEncryptCert(
    const std::string& account) {
  Result<std::string> sid = platform::LookupAccountSid(account);
  if (!sid.ok()) return sid.error();
  std::optional<platform::StoreCertificate> found;
  RETURN_IF_ERROR(lookupFileEncryptCert(*store_, account, [&](const platform::StoreCertificate& c) {
    found = c;
    return Visit::kStop;
  }));
  if (!found) return Error::New("cert not found");
  return platform::EncryptionCertificate{*sid, found->encoding_type, std::move(found->encoded)};
}

std::string hexText(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += fmt::format("{:02x}", b);
  return text;
}

// The thumbprint text of an encoded certificate: its SHA-1 as 40 lowercase hexadecimal characters.
Result<std::string> calculateSha1(const std::vector<std::uint8_t>& data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) {
    return Error::New("sha failed");
  }
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return Error::New("hash failed");
  digest.resize(length);
  return hexText(digest);
}

// Calls `visitor` for each encryption user of `path` in order until it answers kStop; a refused
// query is returned as the system error.
Error queryHashesOnEncryptedFile(
    const std::string& path,
    const std::function<Visit(const platform::EncryptionCertificateHash&)>& visitor) {
  std::vector<platform::EncryptionCertificateHash> users;
  if (int code = platform::QueryUsersOnEncryptedFile(path, &users); code != 0) {
    return platform::WindowsError("QueryUsersOnEncryptedFile", code);
  }
  for (const platform::EncryptionCertificateHash& user : users) {
    if (visitor(user) == Visit::kStop) break;
  }
  return Error();
}

// The length of a NUL-terminated UTF-16 text, the NUL excluded.
std::size_t getUtf16Length(const std::u16string& text) {
  const std::size_t end = text.find(u'\0');
  return end == std::u16string::npos ? text.size() : end;
}

// A copy of a record of the system's list that outlives the list.
Result<platform::EncryptionCertificateHash> copyHash(const platform::EncryptionCertificateHash& h) {
  platform::EncryptionCertificateHash copy;
  copy.total_length = h.total_length;
  copy.user_sid = h.user_sid;
  copy.hash = h.hash;
  copy.display_information = h.display_information.substr(0, getUtf16Length(h.display_information));
  return copy;
}

// The account name (without its domain) of `sid`.
Result<std::string> lookupName(const std::string& sid) {
  std::uint32_t name_size = 0;
  std::uint32_t domain_size = 0;
  Error dry = platform::LookupAccountSidW(sid, nullptr, &name_size, nullptr, &domain_size);
  if (dry.ok()) return Error::New("get name of sid but no data");
  if (dry.SystemCode() != platform::kErrorInsufficientBuffer) {
    return Error::Wrap("LookupAccountSid dry run", dry);
  }
  std::u16string name(name_size, u'\0');
  std::u16string domain(domain_size, u'\0');
  if (Error err =
          platform::LookupAccountSidW(sid, name.data(), &name_size, domain.data(), &domain_size);
      !err.ok()) {
    return Error::Wrap("LookupAccountSid", err);
  }
  name.resize(getUtf16Length(name));
  return Utf16ToUtf8(name);
}

Result<platform::TokenHandle> createUserLogonToken(const std::string& account,
                                                   const std::string& password) {
  Result<std::string> domain = runtime::GetComputerNameString();
  if (!domain.ok()) return Error::Wrap("cannot get domain name", domain.error());
  Result<std::u16string> widePassword = Utf8ToUtf16(password);
  const bool encodable = Utf8ToUtf16(account).ok() && widePassword.ok();
  if (widePassword.ok()) {
    OPENSSL_cleanse(widePassword->data(), widePassword->capacity() * sizeof(char16_t));
  }
  if (!encodable) return Error::New("cannot encode password to UTF16");
  Result<platform::TokenHandle> logon = platform::LogonUser(
      account, *domain, password, platform::kLogon32LogonBatch, platform::kLogon32ProviderDefault);
  if (!logon.ok()) return Error::Wrap("cannot logon user", logon.error());
  Result<platform::TokenHandle> restricted =
      platform::CreateRestrictedToken(*logon, platform::kDisableMaxPrivilege);
  if (!restricted.ok()) return Error::Wrap("cannot create restricted token", restricted.error());
  return restricted;
}

Result<platform::TokenHandle> logonUser(const std::string& account, const std::string& password) {
  return createUserLogonToken(account, password);
}

logger::CLogger& ServiceLog() {
  static logger::CLogger& log = logger::New("lib_service");
  return log;
}

// Renders an error with its system code, the nearest form of its internal structure.
std::string errorStructure(const Error& error) {
  if (error.ok()) return "<nil>";
  if (std::optional<int> code = error.SystemCode()) {
    return fmt::format("Error{{Code:{}, Message:\"{}\"}}", *code, error.Message());
  }
  return fmt::format("Error{{Message:\"{}\"}}", error.Message());
}

std::string systemText(int code) {
  const std::string text = platform::WindowsError("", code).Message();
  return text.substr(2);  // drops the empty context's ": "
}

}  // namespace

Error AddCert(const std::string& path, const std::string& account) {
  certStore store;
  if (Error err = store.Open(); !err.ok()) return Error::Wrap("unable to open cert store", err);
  Result<platform::EncryptionCertificate> cert = store.LookupFileEncryptCert(account);
  if (!cert.ok()) {
    return Error::Wrap(fmt::format("unable to find cert for '{}'", account), cert.error());
  }
  if (!Utf8ToUtf16(path).ok()) return Error::New("encode path to utf16 failed");
  if (int code = platform::AddUsersToEncryptedFile(path, {*cert}); code != 0) {
    return Error::System(
        code, fmt::format("add cert failed({}, {})", code, systemText(platform::GetLastError())));
  }
  return Error();
}

Error RemoveCert(const std::string& path, const std::string& account) {
  Result<std::string> sid = platform::LookupAccountSid(account);
  if (!sid.ok()) return sid.error();
  std::optional<platform::EncryptionCertificateHash> found;
  Error query = queryHashesOnEncryptedFile(path, [&](const platform::EncryptionCertificateHash& h) {
    if (h.user_sid != *sid) return Visit::kContinue;
    Result<platform::EncryptionCertificateHash> copy = copyHash(h);
    if (copy.ok()) {
      found = std::move(*copy);
    } else {
      Log().Error("unable to copy hash: {}", copy.error());
    }
    return Visit::kStop;
  });
  if (!query.ok()) return Error::New("unable to enum cert on file");
  if (!found) {
    Log().Info("no cert removed");
    return Error();
  }
  if (!Utf8ToUtf16(path).ok()) return Error::New("encode path to utf16 failed");
  if (int code = platform::RemoveUsersFromEncryptedFile(path, {*found}); code != 0) {
    Log().Error("remove cert failed: {}, {}", code, systemText(platform::GetLastError()));
  }
  return Error();
}

Result<std::vector<std::string>> EnumCertInfo(const std::string& path) {
  std::vector<platform::EncryptionCertificateHash> records;
  RETURN_IF_ERROR(
      queryHashesOnEncryptedFile(path, [&](const platform::EncryptionCertificateHash& h) {
        Result<platform::EncryptionCertificateHash> copy = copyHash(h);
        if (!copy.ok()) {
          Log().Error("unable to copy hash: {}", copy.error());
          return Visit::kStop;
        }
        records.push_back(std::move(*copy));
        return Visit::kContinue;
      }));
  std::vector<std::string> lines;
  for (const platform::EncryptionCertificateHash& record : records) {
    const std::string hex = hexText(record.hash);
    Result<std::string> name = record.user_sid.empty() ? Result<std::string>(Error::New("no SID"))
                                                       : lookupName(record.user_sid);
    lines.push_back(name.ok() ? fmt::format("{} ({})", *name, hex) : hex);
  }
  return lines;
}

Result<std::vector<std::string>> LookupUserFileEncryptHash(const std::string& account) {
  certStore store;
  RETURN_IF_ERROR(store.Open());
  Result<std::string> sid = platform::LookupAccountSid(account);
  if (!sid.ok()) return sid.error();
  std::vector<std::string> thumbprints;
  RETURN_IF_ERROR(
      lookupFileEncryptCert(*store.handle(), account, [&](const platform::StoreCertificate& c) {
        Result<std::string> thumbprint = calculateSha1(c.encoded);
        if (thumbprint.ok()) {
          thumbprints.push_back(std::move(*thumbprint));
        } else {
          Log().Error("{}", thumbprint.error());
        }
        return Visit::kContinue;
      }));
  return thumbprints;
}

Result<bool> IsEncrypted(const std::string& path) {
  Result<std::uint32_t> attributes = platform::GetFileAttributes(path);
  if (!attributes.ok()) return attributes.error();
  return (*attributes & platform::kFileAttributeEncrypted) != 0;
}

Error Impersonate(const std::string& account, const std::string& password) {
  Result<platform::TokenHandle> token = logonUser(account, password);
  if (!token.ok()) return Error::Wrap("unable to run as service account", token.error());
  // The token handle closes when `token` goes; the impersonation keeps its own reference.
  if (Error err = platform::ImpersonateLoggedOnUser(*token); !err.ok()) {
    Log().Error("{}", err);
    return err;
  }
  return Error();
}

Error RevertToSelf() { return platform::RevertToSelf(); }

void reportEFSInfo(const Error& open_error, const EfsReportSource& source) {
  std::optional<int> sys_errno;
  if (source.sqlcipher_errno) sys_errno = source.sqlcipher_errno(open_error);
  if (!sys_errno) {
    ServiceLog().Info("InitWithPath ({})", errorStructure(open_error));
    return;
  }
  if (*sys_errno != kErrnoEfsDenied) {
    ServiceLog().Info("InitWithPath ({}, SystemErrno={})", open_error, systemText(*sys_errno));
    return;
  }
  Result<std::string> path =
      source.verifier_db_path ? source.verifier_db_path() : Error::New("no verifier.db path");
  if (!path.ok()) {
    ServiceLog().Info("GetVerifierDbPath {}", path.error());
    return;
  }
  Result<std::vector<std::string>> users = EnumCertInfo(*path);
  if (!users.ok()) {
    ServiceLog().Info("EnumCertInfo {} {}", users.error(), systemText(kErrnoEfsDenied));
    return;
  }
  for (const std::string& user : *users) ServiceLog().Info("EnumCertInfo {}", user);
  Result<std::string> current = platform::GetServiceUserName();
  if (!current.ok()) {
    ServiceLog().Info("Current user unknown: {}", current.error());
    return;
  }
  const std::size_t slash = current->find('\\');
  const std::string name = slash == std::string::npos ? *current : current->substr(slash + 1);
  Result<std::vector<std::string>> thumbprints = LookupUserFileEncryptHash(name);
  if (!thumbprints.ok()) {
    ServiceLog().Info("Current user: {} ({})", *current, thumbprints.error());
    return;
  }
  for (const std::string& thumbprint : *thumbprints) {
    ServiceLog().Info("Current user: {} ({})", *current, thumbprint);
  }
  if (thumbprints->empty()) ServiceLog().Info("Current user: {} (no hash found)", *current);
}

}  // namespace corvqxia::crypto
