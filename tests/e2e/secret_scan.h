#pragma once

// Looks for known secrets in files and captured output: each secret in every encoding the system
// writes bytes in (as is, hexadecimal in lower and upper case, standard Base64). A finding names
// where and which kind of secret, never the secret itself.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvqxia::e2e {

class SecretScan {
 public:
  // Adds the bytes `raw` as a secret of `kind` (e.g. "password", "verifier").
  void Add(const std::string& kind, std::string_view raw);
  // Adds a secret known as the text `text` in `encoding`, "hex" or "base64": the text as is and the
  // decoded bytes in every encoding. Returns false (adding nothing) when it does not decode.
  bool AddEncoded(const std::string& kind, std::string_view text, std::string_view encoding);

  // Where a secret was found: `source` holds a secret of `kind`, written as `encoding`.
  struct Finding {
    std::string source;
    std::string kind;
    std::string encoding;
  };

  // The secrets in `content`, which comes from `source`, but those of the kinds in `allowed`.
  std::vector<Finding> Scan(const std::string& source, std::string_view content,
                            const std::set<std::string>& allowed = {}) const;
  // Scan of every regular file under `folder`, each named by its path relative to `folder`;
  // `allowed` gives the kinds a file (by that relative path) holds by design.
  std::vector<Finding> ScanFolder(
      const std::string& folder, const std::map<std::string, std::set<std::string>>& allowed) const;

  std::size_t size() const { return forms_.size(); }

 private:
  struct Form {
    std::string kind;
    std::string encoding;
    std::string bytes;
  };
  std::vector<Form> forms_;
};

// "FILE holds a KIND (ENCODING)" for each finding, one a line.
std::string Describe(const std::vector<SecretScan::Finding>& findings);

}  // namespace corvqxia::e2e
