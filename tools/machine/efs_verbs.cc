#include "tools/machine/efs_verbs.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <vector>

#include "lib/platform/file_encryption.h"
#include "lib/platform/windows_error.h"
#include "lib/utils/utf16.h"

namespace corvqxia::tools::machine {
namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += fmt::format("{:02x}", bytes[i]);
  return text;
}

Error ListUsers(const std::string& path, std::ostream& out) {
  std::vector<platform::EncryptionCertificateHash> users;
  if (int code = platform::QueryUsersOnEncryptedFile(path, &users); code != 0) {
    return platform::WindowsError("QueryUsersOnEncryptedFile " + path, code);
  }
  boost::json::array list;
  for (const platform::EncryptionCertificateHash& user : users) {
    Result<std::string> display = Utf16ToUtf8(user.display_information);
    list.push_back(boost::json::object{{"sid", user.user_sid},
                                       {"hash", Hex(user.hash.data(), user.hash.size())},
                                       {"display", display.ok() ? *display : std::string()}});
  }
  out << boost::json::serialize(list) << "\n";
  return Error();
}

Error MakeCertificate(const std::string& account, std::ostream& out) {
  Result<std::vector<std::uint8_t>> der = platform::CreateFileEncryptionCertificate(account);
  if (!der.ok()) return der.error();
  std::uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(der->data(), der->size(), digest);
  out << Hex(digest, sizeof digest) << "\n";
  return Error();
}

}  // namespace

EfsCommands::EfsCommands(CLI::App& app) {
  encrypt_ = app.add_subcommand("encrypt", "mark a folder encrypted (its new files inherit it)");
  encrypt_->add_option("path", path_, "the folder or file")->required();
  users_ = app.add_subcommand("efs-users", "print a file's encryption users, as JSON");
  users_->add_option("path", path_, "the encrypted file")->required();
  cert_ = app.add_subcommand("efs-cert",
                             "make an account's file-encryption certificate in TrustedPeople");
  cert_->add_option("account", account_, "the account name (the certificate's subject CN)")
      ->required();
}

std::optional<Error> EfsCommands::Run(std::ostream& out) {
  if (encrypt_->parsed()) return platform::EncryptFile(path_);
  if (users_->parsed()) return ListUsers(path_, out);
  if (cert_->parsed()) return MakeCertificate(account_, out);
  return std::nullopt;
}

}  // namespace corvqxia::tools::machine
