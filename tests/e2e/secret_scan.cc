#include "tests/e2e/secret_scan.h"

#include <algorithm>
#include <boost/algorithm/hex.hpp>
#include <filesystem>

#include "lib/crypto/base64.h"
#include "lib/crypto/secret_bytes.h"
#include "tests/e2e/deployment.h"

namespace corvqxia::e2e {

void SecretScan::Add(const std::string& kind, std::string_view raw) {
  if (raw.empty()) return;
  forms_.push_back({kind, "as is", std::string(raw)});
  forms_.push_back({kind, "hexadecimal", boost::algorithm::hex(std::string(raw))});
  forms_.push_back({kind, "lower-case hexadecimal", boost::algorithm::hex_lower(std::string(raw))});
  forms_.push_back({kind, "Base64", crypto::Base64Encode(crypto::AsBytes(raw))});
}

bool SecretScan::AddEncoded(const std::string& kind, std::string_view text,
                            std::string_view encoding) {
  std::string raw;
  if (encoding == "hex") {
    // A number in hexadecimal may come without its leading zero.
    std::string digits(text.size() % 2 == 0 ? "" : "0");
    digits += text;
    try {
      raw = boost::algorithm::unhex(digits);
    } catch (const boost::algorithm::hex_decode_error&) {
      return false;
    }
  } else if (encoding == "base64") {
    Result<crypto::SecretBytes> decoded = crypto::Base64Decode(text);
    if (!decoded.ok()) return false;
    raw.assign(crypto::AsText(*decoded));
  } else {
    return false;
  }
  if (raw.empty()) return false;
  const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(forms_.size());
  Add(kind, raw);
  // The text itself, unless it is one of the encodings just added.
  if (std::none_of(forms_.begin() + first, forms_.end(),
                   [&](const Form& form) { return form.bytes == text; })) {
    forms_.push_back({kind, "as given", std::string(text)});
  }
  return true;
}

std::vector<SecretScan::Finding> SecretScan::Scan(const std::string& source,
                                                  std::string_view content,
                                                  const std::set<std::string>& allowed) const {
  std::vector<Finding> findings;
  std::set<std::string> seen;  // one finding per kind and encoding
  for (const Form& form : forms_) {
    if (allowed.contains(form.kind) || content.find(form.bytes) == std::string_view::npos) continue;
    if (seen.insert(form.kind + "\n" + form.encoding).second) {
      findings.push_back({source, form.kind, form.encoding});
    }
  }
  return findings;
}

std::vector<SecretScan::Finding> SecretScan::ScanFolder(
    const std::string& folder, const std::map<std::string, std::set<std::string>>& allowed) const {
  std::vector<Finding> findings;
  // Files may come and go while a process runs (a database's journal): one that vanished is passed.
  std::error_code gone;
  for (std::filesystem::recursive_directory_iterator entry(folder, gone), end; entry != end;
       entry.increment(gone)) {
    // Sockets and other special files hold nothing to read.
    if (!entry->is_regular_file(gone)) continue;
    const std::string name = std::filesystem::relative(entry->path(), folder).string();
    const auto exempt = allowed.find(name);
    std::vector<Finding> found =
        Scan(name, ReadFile(entry->path().string()),
             exempt == allowed.end() ? std::set<std::string>{} : exempt->second);
    findings.insert(findings.end(), found.begin(), found.end());
  }
  return findings;
}

std::string Describe(const std::vector<SecretScan::Finding>& findings) {
  std::string text;
  for (const SecretScan::Finding& finding : findings) {
    text += finding.source + " holds a " + finding.kind + " (" + finding.encoding + ")\n";
  }
  return text;
}

}  // namespace corvqxia::e2e
