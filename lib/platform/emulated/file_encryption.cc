#include "lib/platform/file_encryption.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/json/value.hpp>
#include <filesystem>
#include <functional>
#include <system_error>

#include "lib/platform/accounts.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/emulated/text.h"
#include "lib/platform/machine.h"
#include "lib/platform/windows_error.h"
#include "lib/utils/utf16.h"

namespace corvqxia::platform {
namespace {

// efs.json: {"paths": {"<absolute path>": {"users": [{"sid", "hash", "display"}]}},
//            "user_certs": {"<sid>": "<hex DER>"}}
// A folder's entry has no "users"; a file's entry lists its encryption users in order.
constexpr char kEfsFile[] = "efs.json";
// certificates.json: {"<store name>": ["<hex DER>", ...]} in store order.
constexpr char kCertificatesFile[] = "certificates.json";
constexpr char kEfsOid[] = "1.3.6.1.4.1.311.10.3.4";

thread_local TokenHandle t_impersonation;
thread_local int t_last_error = 0;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xf]);
  }
  return text;
}

std::vector<std::uint8_t> Unhex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  }
  return bytes;
}

// The key of `path` in efs.json: absolute, symbolic links resolved.
std::string Key(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
  if (ec) full = std::filesystem::absolute(path).lexically_normal();
  return full.string();
}

boost::json::object& Member(boost::json::object& parent, std::string_view key) {
  boost::json::value& v = parent[key];
  if (!v.is_object()) v = boost::json::object();
  return v.as_object();
}

// The document of a state file as an object (an empty one when missing or not an object).
boost::json::object& AsObject(boost::json::value& document) {
  if (!document.is_object()) document = boost::json::object();
  return document.as_object();
}

Result<boost::json::object> ReadObject(const char* file) {
  Result<boost::json::value> doc = emulated::ReadState(file);
  if (!doc.ok()) return doc.error();
  if (!doc->is_object()) return boost::json::object();
  return doc->as_object();
}

// The encryption record of `key` in efs.json; null when the path is not encrypted.
const boost::json::object* EntryOf(const boost::json::object& efs, const std::string& key) {
  const boost::json::value* paths = efs.if_contains("paths");
  if (paths == nullptr || !paths->is_object()) return nullptr;
  const boost::json::value* entry = paths->as_object().if_contains(key);
  return entry != nullptr && entry->is_object() ? &entry->as_object() : nullptr;
}

struct Identity {
  std::string account;
  std::string sid;
};

Identity CurrentIdentity() {
  if (t_impersonation) return {t_impersonation->account, t_impersonation->sid};
  return {kSystemAccount, kSystemSid};
}

Result<std::vector<std::uint8_t>> Sha1(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> digest(SHA_DIGEST_LENGTH);
  if (SHA1(data.data(), data.size(), digest.data()) == nullptr) {
    return WindowsError("SHA1", kErrorInvalidParameter);
  }
  return digest;
}

Result<std::vector<std::uint8_t>> MakeCertificate(const std::string& account) {
  using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
  const Error failed = WindowsError("create certificate for " + account, kErrorInvalidParameter);
  KeyPtr key(EVP_RSA_gen(2048), EVP_PKEY_free);
  CertPtr cert(X509_new(), X509_free);
  if (!key || !cert) return failed;
  X509_set_version(cert.get(), 2);
  std::uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) return failed;
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 100L * 365 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(account.c_str()), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1) {
    return failed;
  }
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* eku = X509V3_EXT_conf_nid(nullptr, &ctx, NID_ext_key_usage, kEfsOid);
  if (eku == nullptr) return failed;
  const int added = X509_add_ext(cert.get(), eku, -1);
  X509_EXTENSION_free(eku);
  if (added != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return failed;
  const int length = i2d_X509(cert.get(), nullptr);
  if (length <= 0) return failed;
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  i2d_X509(cert.get(), &out);
  return der;
}

// The file-encryption certificate the identity encrypts its own files with: the one recorded for
// its SID, else a new one, recorded (Windows makes one for a user on first use).
Result<std::vector<std::uint8_t>> OwnCertificate(boost::json::object& efs, const Identity& who) {
  boost::json::object& certs = Member(efs, "user_certs");
  if (const boost::json::value* hex = certs.if_contains(who.sid); hex && hex->is_string()) {
    return Unhex(hex->as_string());
  }
  Result<std::vector<std::uint8_t>> der = MakeCertificate(who.account);
  if (!der.ok()) return der.error();
  certs[who.sid] = Hex(*der);
  return der;
}

Result<boost::json::object> UserRecord(boost::json::object& efs, const Identity& who) {
  Result<std::vector<std::uint8_t>> der = OwnCertificate(efs, who);
  if (!der.ok()) return der.error();
  Result<std::vector<std::uint8_t>> hash = Sha1(*der);
  if (!hash.ok()) return hash.error();
  return boost::json::object{{"sid", who.sid}, {"hash", Hex(*hash)}, {"display", who.account}};
}

bool HasUser(const boost::json::object& entry, std::string_view sid) {
  const boost::json::value* users = entry.if_contains("users");
  if (users == nullptr || !users->is_array()) return false;
  for (const boost::json::value& user : users->as_array()) {
    const boost::json::value* s = user.is_object() ? user.as_object().if_contains("sid") : nullptr;
    if (s != nullptr && s->is_string() && s->as_string() == sid) return true;
  }
  return false;
}

// Runs `change` on the file's encryption record under the state lock: kErrorFileNotFound for a
// missing file, kErrorAccessDenied for a file that is not encrypted or whose users do not include
// the calling thread's identity.
int ChangeUsers(
    const std::string& path,
    const std::function<void(boost::json::object& efs, boost::json::array& users)>& change) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    t_last_error = kErrorFileNotFound;
    return kErrorFileNotFound;
  }
  const std::string key = Key(path);
  const std::string sid = CurrentIdentity().sid;
  int code = 0;
  Error err = emulated::UpdateState(kEfsFile, [&](boost::json::value& document) -> Error {
    boost::json::object& efs = AsObject(document);
    boost::json::object& paths = Member(efs, "paths");
    boost::json::value* entry = paths.if_contains(key);
    if (entry == nullptr || !entry->is_object() || !HasUser(entry->as_object(), sid)) {
      code = kErrorAccessDenied;
      return WindowsError(path, code);
    }
    boost::json::value& users = entry->as_object()["users"];
    change(efs, users.as_array());
    return Error();
  });
  if (!err.ok() && code == 0) code = err.SystemCode().value_or(kErrorAccessDenied);
  t_last_error = code;
  return code;
}

}  // namespace

Result<std::uint32_t> GetFileAttributes(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status))
    return WindowsError("GetFileAttributes", kErrorFileNotFound);
  Result<boost::json::object> efs = ReadObject(kEfsFile);
  if (!efs.ok()) return efs.error();
  std::uint32_t attributes =
      std::filesystem::is_directory(status) ? kFileAttributeDirectory : kFileAttributeNormal;
  if (EntryOf(*efs, Key(path)) != nullptr) {
    attributes = (attributes & ~kFileAttributeNormal) | kFileAttributeEncrypted;
  }
  return attributes;
}

Error EncryptFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return WindowsError("EncryptFile", kErrorFileNotFound);
  const bool folder = std::filesystem::is_directory(status);
  const std::string key = Key(path);
  const Identity who = CurrentIdentity();
  return emulated::UpdateState(kEfsFile, [&](boost::json::value& document) -> Error {
    boost::json::object& efs = AsObject(document);
    if (EntryOf(efs, key) != nullptr) return Error();
    boost::json::object entry;
    if (!folder) {
      Result<boost::json::object> user = UserRecord(efs, who);
      if (!user.ok()) return user.error();
      entry["users"] = boost::json::array{*user};
    }
    Member(efs, "paths")[key] = std::move(entry);
    return Error();
  });
}

Error NoteFileCreated(const std::string& path) {
  const std::string key = Key(path);
  const std::string folder = std::filesystem::path(key).parent_path().string();
  Result<boost::json::object> current = ReadObject(kEfsFile);
  if (!current.ok()) return current.error();
  const boost::json::object* parent = EntryOf(*current, folder);
  if (parent == nullptr || parent->contains("users")) return Error();
  const Identity who = CurrentIdentity();
  return emulated::UpdateState(kEfsFile, [&](boost::json::value& document) -> Error {
    boost::json::object& efs = AsObject(document);
    Result<boost::json::object> user = UserRecord(efs, who);
    if (!user.ok()) return user.error();
    Member(efs, "paths")[key] = boost::json::object{{"users", boost::json::array{*user}}};
    return Error();
  });
}

Error NoteFileDeleted(const std::string& path) {
  const std::string key = Key(path);
  Result<boost::json::object> current = ReadObject(kEfsFile);
  if (!current.ok()) return current.error();
  if (EntryOf(*current, key) == nullptr) return Error();
  return emulated::UpdateState(kEfsFile, [&](boost::json::value& document) -> Error {
    Member(AsObject(document), "paths").erase(key);
    return Error();
  });
}

int AddUsersToEncryptedFile(const std::string& path,
                            const std::vector<EncryptionCertificate>& users) {
  std::vector<boost::json::object> records;
  for (const EncryptionCertificate& user : users) {
    Result<std::vector<std::uint8_t>> hash = Sha1(user.cert);
    if (!hash.ok() || user.cert.empty() || user.user_sid.empty()) {
      t_last_error = kErrorInvalidParameter;
      return kErrorInvalidParameter;
    }
    std::string display = user.user_sid;
    std::uint32_t name_size = 0, domain_size = 0;
    if (Error err = LookupAccountSidW(user.user_sid, nullptr, &name_size, nullptr, &domain_size);
        err.SystemCode() == kErrorInsufficientBuffer) {
      std::u16string name(name_size, u'\0'), domain(domain_size, u'\0');
      if (LookupAccountSidW(user.user_sid, name.data(), &name_size, domain.data(), &domain_size)
              .ok()) {
        name.resize(name_size);
        if (Result<std::string> text = Utf16ToUtf8(name); text.ok()) display = *text;
      }
    }
    records.push_back({{"sid", user.user_sid}, {"hash", Hex(*hash)}, {"display", display}});
  }
  return ChangeUsers(path, [&](boost::json::object&, boost::json::array& list) {
    for (boost::json::object& record : records) {
      bool present = false;
      for (const boost::json::value& user : list) {
        const boost::json::object& known = user.as_object();
        present = present ||
                  (known.at("sid") == record.at("sid") && known.at("hash") == record.at("hash"));
      }
      if (!present) list.push_back(std::move(record));
    }
  });
}

int QueryUsersOnEncryptedFile(const std::string& path,
                              std::vector<EncryptionCertificateHash>* users) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    t_last_error = kErrorFileNotFound;
    return kErrorFileNotFound;
  }
  Result<boost::json::object> efs = ReadObject(kEfsFile);
  const boost::json::object* entry = efs.ok() ? EntryOf(*efs, Key(path)) : nullptr;
  const boost::json::value* list = entry != nullptr ? entry->if_contains("users") : nullptr;
  if (list == nullptr || !list->is_array()) {
    t_last_error = kErrorAccessDenied;
    return kErrorAccessDenied;
  }
  users->clear();
  for (const boost::json::value& user : list->as_array()) {
    const boost::json::object& record = user.as_object();
    EncryptionCertificateHash hash;
    hash.user_sid = std::string(record.at("sid").as_string());
    hash.hash = Unhex(record.at("hash").as_string());
    Result<std::u16string> display = Utf8ToUtf16(record.at("display").as_string());
    if (display.ok()) hash.display_information = *display;
    hash.total_length =
        static_cast<std::uint32_t>(sizeof(std::uint32_t) * 3 + hash.user_sid.size() +
                                   hash.hash.size() + 2 * (hash.display_information.size() + 1));
    users->push_back(std::move(hash));
  }
  t_last_error = 0;
  return 0;
}

int RemoveUsersFromEncryptedFile(const std::string& path,
                                 const std::vector<EncryptionCertificateHash>& hashes) {
  return ChangeUsers(path, [&](boost::json::object&, boost::json::array& list) {
    for (const EncryptionCertificateHash& hash : hashes) {
      const std::string hex = Hex(hash.hash);
      for (auto it = list.begin(); it != list.end(); ++it) {
        const boost::json::object& user = it->as_object();
        if (user.at("sid").as_string() == hash.user_sid && user.at("hash").as_string() == hex) {
          list.erase(it);
          break;
        }
      }
    }
  });
}

int GetLastError() { return t_last_error; }

Result<std::unique_ptr<CertStore>> CertStore::Open(const std::string& name) {
  if (name.empty()) return WindowsError("CertOpenStore", kErrorInvalidParameter);
  return std::unique_ptr<CertStore>(new CertStore(name));
}

Result<StoreCertificate> CertStore::Enum(std::size_t index) const {
  Result<boost::json::object> stores = ReadObject(kCertificatesFile);
  if (!stores.ok()) return stores.error();
  const boost::json::value* list = stores->if_contains(name_);
  if (list == nullptr || !list->is_array() || index >= list->as_array().size()) {
    return WindowsError("CertEnumCertificatesInStore", kCryptENotFound);
  }
  const boost::json::value& hex = list->as_array()[index];
  if (!hex.is_string()) return WindowsError("CertEnumCertificatesInStore", kErrorInvalidParameter);
  return StoreCertificate{kX509AsnEncoding | kPkcs7AsnEncoding, Unhex(hex.as_string())};
}

Error CertStore::Add(const StoreCertificate& cert) {
  return emulated::UpdateState(kCertificatesFile, [&](boost::json::value& document) -> Error {
    boost::json::value& list = AsObject(document)[name_];
    if (!list.is_array()) list = boost::json::array();
    list.as_array().push_back(boost::json::string(Hex(cert.encoded)));
    return Error();
  });
}

Result<std::vector<std::uint8_t>> CreateFileEncryptionCertificate(const std::string& account) {
  Result<std::string> sid = LookupAccountSid(account);
  if (!sid.ok()) return sid.error();
  Result<std::vector<std::uint8_t>> der = MakeCertificate(account);
  if (!der.ok()) return der.error();
  Result<std::unique_ptr<CertStore>> store = CertStore::Open("TrustedPeople");
  if (!store.ok()) return store.error();
  RETURN_IF_ERROR((*store)->Add({kX509AsnEncoding | kPkcs7AsnEncoding, *der}));
  // The account encrypts its own new files with this certificate.
  RETURN_IF_ERROR(emulated::UpdateState(kEfsFile, [&](boost::json::value& document) -> Error {
    Member(AsObject(document), "user_certs")[*sid] = Hex(*der);
    return Error();
  }));
  return der;
}

Result<TokenHandle> LogonUser(const std::string& user, const std::string& domain,
                              const std::string& password, int logon_type, int provider) {
  if (logon_type != kLogon32LogonBatch || provider != kLogon32ProviderDefault) {
    return WindowsError("LogonUser", kErrorInvalidParameter);
  }
  Result<std::u16string> computer = GetComputerNameEx(ComputerNameFormat::kPhysicalNetBios);
  if (!computer.ok()) return computer.error();
  Result<std::string> computer_text = Utf16ToUtf8(*computer);
  if (!computer_text.ok()) return computer_text.error();
  if (domain != "." && !emulated::EqualsIgnoringCase(domain, *computer_text)) {
    return WindowsError("LogonUser", kErrorLogonFailure);
  }
  Result<std::string> sid = CheckAccountPassword(user, password);
  if (!sid.ok()) return sid.error();
  return TokenHandle(std::make_shared<const AccessToken>(AccessToken{user, *sid, false}));
}

Result<TokenHandle> CreateRestrictedToken(const TokenHandle& token, int flags) {
  if (!token || flags != kDisableMaxPrivilege) {
    return WindowsError("CreateRestrictedToken", kErrorInvalidParameter);
  }
  return TokenHandle(
      std::make_shared<const AccessToken>(AccessToken{token->account, token->sid, true}));
}

Error ImpersonateLoggedOnUser(const TokenHandle& token) {
  if (!token) return WindowsError("ImpersonateLoggedOnUser", kErrorInvalidParameter);
  t_impersonation = token;
  return Error();
}

Error RevertToSelf() {
  t_impersonation.reset();
  return Error();
}

std::string CurrentThreadSid() { return CurrentIdentity().sid; }

Result<std::string> GetServiceUserName() { return std::string("NT AUTHORITY\\SYSTEM"); }

}  // namespace corvqxia::platform
