#include "tools/msiexec/package.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <span>
#include <vector>

#include "lib/platform/file.h"

namespace corvqxia::tools::msiexec {

const Error kNotAPackage = Error::New("not an agent package");

namespace {

constexpr std::string_view kMagic = "CORVQXIA-AGENT-PACKAGE 1";
constexpr int kPackagePermissions = 0644;

// Why a file is not a package.
Error NotAPackage(const std::string& reason) { return Error::Prefix(reason, kNotAPackage); }

// A version: a non-empty run of visible ASCII characters.
bool IsVersion(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

bool IsLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string HeaderText(const PackageHeader& header) {
  return fmt::format("{}\nversion {}\nsize {}\nsha256 {}\n\n", kMagic, header.version, header.size,
                     header.sha256);
}

// The value of the header line `line` that starts with `key` and a space.
Result<std::string_view> Value(std::string_view line, std::string_view key) {
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ') {
    return NotAPackage(fmt::format("no {:?} line in the header", key));
  }
  return line.substr(key.size() + 1);
}

// The header in `text` (its lines, without the blank line that ends it).
Result<PackageHeader> ParseHeader(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() != 4 || lines[0] != kMagic) return kNotAPackage;
  PackageHeader header;
  ASSIGN_OR_RETURN(const std::string_view version, Value(lines[1], "version"));
  ASSIGN_OR_RETURN(const std::string_view size, Value(lines[2], "size"));
  ASSIGN_OR_RETURN(const std::string_view sha256, Value(lines[3], "sha256"));
  const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), header.size);
  if (!IsVersion(version) || error != std::errc() || end != size.data() + size.size() ||
      !IsLowerHex(sha256, 64)) {
    return NotAPackage("the header has an invalid value");
  }
  header.version = version;
  header.sha256 = sha256;
  return header;
}

}  // namespace

Digest::Digest(const EVP_MD* kind) : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  ok_ = context_ && EVP_DigestInit_ex(context_.get(), kind, nullptr) == 1;
}

void Digest::Update(std::string_view data) {
  ok_ = ok_ && EVP_DigestUpdate(context_.get(), data.data(), data.size()) == 1;
}

Result<std::string> Digest::Hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1) {
    return Error::New("digest failed");
  }
  ok_ = false;
  std::string hex;
  for (unsigned char byte : std::span(digest.data(), size)) hex += fmt::format("{:02x}", byte);
  return hex;
}

Result<std::string> FileDigest(const std::string& path, const EVP_MD* kind) {
  Digest digest(kind);
  RETURN_IF_ERROR(platform::ReadFileInPieces(
      path, [&digest](std::string_view piece) { digest.Update(piece); }));
  return digest.Hex();
}

Error WritePackage(const std::string& agent, const std::string& version,
                   const std::string& output) {
  if (!IsVersion(version)) return Error::New(fmt::format("invalid version {:?}", version));
  ASSIGN_OR_RETURN(const std::string executable, platform::ReadFile(agent));
  Digest digest(EVP_sha256());
  digest.Update(executable);
  ASSIGN_OR_RETURN(const std::string sha256, digest.Hex());
  const std::string header = HeaderText({version, executable.size(), sha256});
  return platform::WriteFileAtomically(output, header + executable, kPackagePermissions);
}

Result<PackageHeader> ReadPackage(const std::string& path,
                                  const std::function<void(std::string_view)>& executable) {
  std::string header_text;
  Result<PackageHeader> header = kNotAPackage;
  bool in_header = true;
  std::uint64_t received = 0;
  Digest digest(EVP_sha256());
  RETURN_IF_ERROR(platform::ReadFileInPieces(path, [&](std::string_view piece) {
    if (in_header) {
      const std::size_t before = header_text.size();
      header_text.append(piece.substr(0, kMaxHeader - before));
      const std::size_t end = header_text.find("\n\n");
      if (end == std::string::npos) return;
      in_header = false;
      header = ParseHeader(std::string_view(header_text).substr(0, end + 1));
      // The executable starts after the blank line.
      piece.remove_prefix(end + 2 - before);
    }
    received += piece.size();
    digest.Update(piece);
    if (header.ok() && received <= header->size && executable) executable(piece);
  }));
  if (!header.ok()) return header.error();
  if (received != header->size) {
    return NotAPackage(fmt::format("{} bytes of agent, not {}", received, header->size));
  }
  ASSIGN_OR_RETURN(const std::string sha256, digest.Hex());
  if (sha256 != header->sha256) return NotAPackage("the agent's SHA-256 does not match");
  return header;
}

}  // namespace corvqxia::tools::msiexec
