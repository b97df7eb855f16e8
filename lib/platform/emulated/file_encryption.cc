#include "lib/platform/file_encryption.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/json/value.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

#include "lib/platform/accounts.h"
#include "lib/platform/emulated/json_fields.h"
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
//
// A damaged efs.json: the encrypted attribute of a path is known while the document, its "paths"
// and its "user_certs" can be read; a path whose own entry cannot be read is still encrypted, with
// its users unknown. Where the attribute is unknown the functions below answer kErrorFileCorrupt. A
// change rewrites the whole document, so it needs every entry readable.
constexpr char kEfsFile[] = "efs.json";
// certificates.json: {"<store name>": ["<hex DER>", ...]} in store order.
constexpr char kCertificatesFile[] = "certificates.json";
constexpr char kEfsOid[] = "1.3.6.1.4.1.311.10.3.4";

thread_local TokenHandle t_impersonation;
thread_local int t_last_error = 0;

struct EfsUser {
  std::string sid;
  std::vector<std::uint8_t> hash;
  std::string display;
};

// An encrypted path: a folder, or a file with its encryption users.
struct EfsEntry {
  bool file = false;
  std::vector<EfsUser> users;
};

struct EfsState {
  // By key (see Key); an entry that cannot be read keeps its error.
  std::map<std::string, Result<EfsEntry>> paths;
  std::map<std::string, std::vector<std::uint8_t>> user_certs;  // DER, by SID
};

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xf]);
  }
  return text;
}

// The key of `path` in efs.json: absolute, symbolic links resolved.
std::string Key(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
  if (ec) full = std::filesystem::absolute(path).lexically_normal();
  return full.string();
}

Result<EfsEntry> EntryFromJson(const boost::json::value& value) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) {
    return emulated::CorruptState(kEfsFile, "an entry of \"paths\" is not a JSON object");
  }
  ASSIGN_OR_RETURN(std::vector<boost::json::object> users,
                   emulated::ObjectsField(*object, "users", kEfsFile));
  EfsEntry entry{object->contains("users"), {}};
  for (const boost::json::object& user : users) {
    Result<std::string> sid = emulated::TextField(user, "sid", kEfsFile);
    Result<std::string> hash = emulated::TextField(user, "hash", kEfsFile);
    Result<std::string> display = emulated::TextField(user, "display", kEfsFile);
    for (const Error& error : {sid.error(), hash.error(), display.error()}) RETURN_IF_ERROR(error);
    ASSIGN_OR_RETURN(std::vector<std::uint8_t> bytes,
                     emulated::HexBytes(*hash, kEfsFile, "a \"hash\""));
    entry.users.push_back(EfsUser{std::move(*sid), std::move(bytes), std::move(*display)});
  }
  return entry;
}

Result<EfsState> ParseEfs(const boost::json::value& document) {
  ASSIGN_OR_RETURN(boost::json::object root, emulated::DocumentObject(document, kEfsFile));
  ASSIGN_OR_RETURN(boost::json::object paths, emulated::ObjectField(root, "paths", kEfsFile));
  ASSIGN_OR_RETURN(boost::json::object certs, emulated::ObjectField(root, "user_certs", kEfsFile));
  EfsState state;
  for (const auto& [key, value] : paths) state.paths.emplace(key, EntryFromJson(value));
  for (const auto& [sid, value] : certs) {
    const boost::json::string* hex = value.if_string();
    if (hex == nullptr) {
      return emulated::CorruptState(kEfsFile, "a certificate of \"user_certs\" is not a text");
    }
    ASSIGN_OR_RETURN(std::vector<std::uint8_t> der,
                     emulated::HexBytes(*hex, kEfsFile, "a certificate of \"user_certs\""));
    state.user_certs.emplace(sid, std::move(der));
  }
  return state;
}

// The document of `state`, every entry of which is readable.
boost::json::value EfsToJson(const EfsState& state) {
  boost::json::object paths;
  for (const auto& [key, entry] : state.paths) {
    boost::json::object record;
    if (entry->file) {
      boost::json::array users;
      for (const EfsUser& user : entry->users) {
        users.push_back(boost::json::object{
            {"sid", user.sid}, {"hash", Hex(user.hash)}, {"display", user.display}});
      }
      record["users"] = std::move(users);
    }
    paths[key] = std::move(record);
  }
  boost::json::object certs;
  for (const auto& [sid, der] : state.user_certs) certs[sid] = Hex(der);
  return boost::json::object{{"paths", std::move(paths)}, {"user_certs", std::move(certs)}};
}

Result<EfsState> ReadEfs() {
  ASSIGN_OR_RETURN(boost::json::value document, emulated::ReadState(kEfsFile));
  return ParseEfs(document);
}

// Changes efs.json under the state lock; a document with an unreadable entry is left alone.
Error UpdateEfs(const std::function<Error(EfsState&)>& change) {
  return emulated::UpdateState(kEfsFile, [&](boost::json::value& document) {
    ASSIGN_OR_RETURN(EfsState state, ParseEfs(document));
    for (const auto& [key, entry] : state.paths) RETURN_IF_ERROR(entry.error());
    RETURN_IF_ERROR(change(state));
    document = EfsToJson(state);
    return Error();
  });
}

// The encryption record of `key`; null when the path is not encrypted.
const Result<EfsEntry>* EntryOf(const EfsState& efs, const std::string& key) {
  auto it = efs.paths.find(key);
  return it == efs.paths.end() ? nullptr : &it->second;
}

// Sets the calling thread's last error to `code` and answers it.
int Answer(int code) {
  t_last_error = code;
  return code;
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
Result<std::vector<std::uint8_t>> OwnCertificate(EfsState& efs, const Identity& who) {
  if (auto it = efs.user_certs.find(who.sid); it != efs.user_certs.end()) return it->second;
  ASSIGN_OR_RETURN(std::vector<std::uint8_t> der, MakeCertificate(who.account));
  efs.user_certs[who.sid] = der;
  return der;
}

Result<EfsUser> UserRecord(EfsState& efs, const Identity& who) {
  ASSIGN_OR_RETURN(std::vector<std::uint8_t> der, OwnCertificate(efs, who));
  ASSIGN_OR_RETURN(std::vector<std::uint8_t> hash, Sha1(der));
  return EfsUser{who.sid, std::move(hash), who.account};
}

bool HasUser(const EfsEntry& entry, std::string_view sid) {
  return std::any_of(entry.users.begin(), entry.users.end(),
                     [&](const EfsUser& user) { return user.sid == sid; });
}

// Runs `change` on the users of the file's encryption record under the state lock:
// kErrorFileNotFound for a missing file, kErrorAccessDenied for a file that is not encrypted or
// whose users do not include the calling thread's identity, kErrorFileCorrupt for an efs.json
// that cannot be read or changed.
int ChangeUsers(const std::string& path,
                const std::function<void(std::vector<EfsUser>& users)>& change) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return Answer(kErrorFileNotFound);
  const std::string key = Key(path);
  const std::string sid = CurrentIdentity().sid;
  int code = 0;
  Error err = UpdateEfs([&](EfsState& efs) -> Error {
    auto entry = efs.paths.find(key);
    if (entry == efs.paths.end() || !HasUser(*entry->second, sid)) {
      code = kErrorAccessDenied;
      return WindowsError(path, code);
    }
    change(entry->second->users);
    return Error();
  });
  if (!err.ok() && code == 0) code = err.SystemCode().value_or(kErrorAccessDenied);
  return Answer(code);
}

// The certificates (hex DER) of the store `name` in certificates.json's document.
Result<std::vector<std::string>> StoreList(const boost::json::value& document,
                                           const std::string& name) {
  ASSIGN_OR_RETURN(boost::json::object stores,
                   emulated::DocumentObject(document, kCertificatesFile));
  return emulated::TextsField(stores, name, kCertificatesFile);
}

}  // namespace

Result<std::uint32_t> GetFileAttributes(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status))
    return WindowsError("GetFileAttributes", kErrorFileNotFound);
  ASSIGN_OR_RETURN(EfsState efs, ReadEfs());
  std::uint32_t attributes =
      std::filesystem::is_directory(status) ? kFileAttributeDirectory : kFileAttributeNormal;
  if (EntryOf(efs, Key(path)) != nullptr) {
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
  return UpdateEfs([&](EfsState& efs) -> Error {
    if (EntryOf(efs, key) != nullptr) return Error();
    EfsEntry entry;
    if (!folder) {
      ASSIGN_OR_RETURN(EfsUser user, UserRecord(efs, who));
      entry = EfsEntry{true, {std::move(user)}};
    }
    efs.paths.emplace(key, std::move(entry));
    return Error();
  });
}

Error NoteFileCreated(const std::string& path) {
  const std::string key = Key(path);
  const std::string folder = std::filesystem::path(key).parent_path().string();
  ASSIGN_OR_RETURN(EfsState current, ReadEfs());
  const Result<EfsEntry>* parent = EntryOf(current, folder);
  if (parent == nullptr || (parent->ok() && (*parent)->file)) return Error();
  const Identity who = CurrentIdentity();
  return UpdateEfs([&](EfsState& efs) -> Error {
    ASSIGN_OR_RETURN(EfsUser user, UserRecord(efs, who));
    efs.paths.insert_or_assign(key, EfsEntry{true, {std::move(user)}});
    return Error();
  });
}

Error NoteFileDeleted(const std::string& path) {
  const std::string key = Key(path);
  ASSIGN_OR_RETURN(EfsState current, ReadEfs());
  if (EntryOf(current, key) == nullptr) return Error();
  return UpdateEfs([&](EfsState& efs) -> Error {
    efs.paths.erase(key);
    return Error();
  });
}

int AddUsersToEncryptedFile(const std::string& path,
                            const std::vector<EncryptionCertificate>& users) {
  std::vector<EfsUser> records;
  for (const EncryptionCertificate& user : users) {
    Result<std::vector<std::uint8_t>> hash = Sha1(user.cert);
    if (!hash.ok() || user.cert.empty() || user.user_sid.empty()) {
      return Answer(kErrorInvalidParameter);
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
    records.push_back(EfsUser{user.user_sid, std::move(*hash), display});
  }
  return ChangeUsers(path, [&](std::vector<EfsUser>& list) {
    for (EfsUser& record : records) {
      const bool present = std::any_of(list.begin(), list.end(), [&](const EfsUser& known) {
        return known.sid == record.sid && known.hash == record.hash;
      });
      if (!present) list.push_back(std::move(record));
    }
  });
}

int QueryUsersOnEncryptedFile(const std::string& path,
                              std::vector<EncryptionCertificateHash>* users) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return Answer(kErrorFileNotFound);
  Result<EfsState> efs = ReadEfs();
  if (!efs.ok()) return Answer(kErrorFileCorrupt);
  const Result<EfsEntry>* entry = EntryOf(*efs, Key(path));
  if (entry == nullptr) return Answer(kErrorAccessDenied);
  if (!entry->ok()) return Answer(kErrorFileCorrupt);
  if (!(*entry)->file) return Answer(kErrorAccessDenied);
  users->clear();
  for (const EfsUser& user : (*entry)->users) {
    EncryptionCertificateHash hash;
    hash.user_sid = user.sid;
    hash.hash = user.hash;
    Result<std::u16string> display = Utf8ToUtf16(user.display);
    if (display.ok()) hash.display_information = *display;
    hash.total_length =
        static_cast<std::uint32_t>(sizeof(std::uint32_t) * 3 + hash.user_sid.size() +
                                   hash.hash.size() + 2 * (hash.display_information.size() + 1));
    users->push_back(std::move(hash));
  }
  return Answer(0);
}

int RemoveUsersFromEncryptedFile(const std::string& path,
                                 const std::vector<EncryptionCertificateHash>& hashes) {
  return ChangeUsers(path, [&](std::vector<EfsUser>& list) {
    for (const EncryptionCertificateHash& hash : hashes) {
      auto it = std::find_if(list.begin(), list.end(), [&](const EfsUser& user) {
        return user.sid == hash.user_sid && user.hash == hash.hash;
      });
      if (it != list.end()) list.erase(it);
    }
  });
}

int GetLastError() { return t_last_error; }

Result<std::unique_ptr<CertStore>> CertStore::Open(const std::string& name) {
  if (name.empty()) return WindowsError("CertOpenStore", kErrorInvalidParameter);
  return std::unique_ptr<CertStore>(new CertStore(name));
}

Result<StoreCertificate> CertStore::Enum(std::size_t index) const {
  ASSIGN_OR_RETURN(boost::json::value document, emulated::ReadState(kCertificatesFile));
  ASSIGN_OR_RETURN(std::vector<std::string> list, StoreList(document, name_));
  if (index >= list.size()) return WindowsError("CertEnumCertificatesInStore", kCryptENotFound);
  ASSIGN_OR_RETURN(
      std::vector<std::uint8_t> der,
      emulated::HexBytes((list)[index], kCertificatesFile, "a certificate of \"" + name_ + "\""));
  return StoreCertificate{kX509AsnEncoding | kPkcs7AsnEncoding, std::move(der)};
}

Error CertStore::Add(const StoreCertificate& cert) {
  return emulated::UpdateState(kCertificatesFile, [&](boost::json::value& document) -> Error {
    ASSIGN_OR_RETURN(std::vector<std::string> list, StoreList(document, name_));
    boost::json::object stores =
        document.is_object() ? document.get_object() : boost::json::object();
    boost::json::array updated(list.begin(), list.end());
    updated.emplace_back(Hex(cert.encoded));
    stores[name_] = std::move(updated);
    document = std::move(stores);
    return Error();
  });
}

Result<std::vector<std::uint8_t>> CreateFileEncryptionCertificate(const std::string& account) {
  ASSIGN_OR_RETURN(std::string sid, LookupAccountSid(account));
  ASSIGN_OR_RETURN(std::vector<std::uint8_t> der, MakeCertificate(account));
  ASSIGN_OR_RETURN(std::unique_ptr<CertStore> store, CertStore::Open("TrustedPeople"));
  RETURN_IF_ERROR((store)->Add({kX509AsnEncoding | kPkcs7AsnEncoding, der}));
  // The account encrypts its own new files with this certificate.
  RETURN_IF_ERROR(UpdateEfs([&](EfsState& efs) -> Error {
    efs.user_certs[sid] = der;
    return Error();
  }));
  return der;
}

Result<TokenHandle> LogonUser(const std::string& user, const std::string& domain,
                              const std::string& password, int logon_type, int provider) {
  if (logon_type != kLogon32LogonBatch || provider != kLogon32ProviderDefault) {
    return WindowsError("LogonUser", kErrorInvalidParameter);
  }
  ASSIGN_OR_RETURN(std::u16string computer,
                   GetComputerNameEx(ComputerNameFormat::kPhysicalNetBios));
  ASSIGN_OR_RETURN(std::string computer_text, Utf16ToUtf8(computer));
  if (domain != "." && !emulated::EqualsIgnoringCase(domain, computer_text)) {
    return WindowsError("LogonUser", kErrorLogonFailure);
  }
  ASSIGN_OR_RETURN(std::string sid, CheckAccountPassword(user, password));
  return TokenHandle(std::make_shared<const AccessToken>(AccessToken{user, sid, false}));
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
