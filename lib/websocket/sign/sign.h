#pragma once

// Request signing: the sign string of an HTTP request and its RSA signature. The identity cloud
// checks the signature of the WebSocket opening request with the device's public key.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::websocket::sign {

// The header that, when present, names the fields of the sign string.
inline constexpr char kSignHeaders[] = "X-QX-Sign-Headers";

// An HTTP request as far as signing sees it.
struct Request {
  std::string method;
  std::string host;       // as in the URL: name or address, with ":port" when one is given
  std::string path;       // the URL path
  std::string raw_query;  // the query without its "?"; empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header `name`, matched without regard to case; empty when absent.
  std::string_view Header(std::string_view name) const;
  // The path ("/" when empty), plus "?" and the query when there is one.
  std::string RequestUri() const;
};

// Gives the value of a pseudo-field such as "(method)" for a request.
using FieldValueFunc =
    std::function<Result<std::string>(std::string_view name, const Request& request)>;

// The pseudo-fields "(body)", "(host)", "(path)" (the request URI) and "(method)"; any other name
// fails with "Bad field <name>".
Result<std::string> GetSignFieldValueDefault(std::string_view name, const Request& request);

// Without an X-QX-Sign-Headers header: method, path, raw query and body joined by single spaces.
// With one: the values of the fields it names, joined by single spaces. Names are the runs of
// letters, digits, "-", "(" and ")"; a name starting with "(" is a pseudo-field asked of
// `field_value`, any other a request header (empty when absent). A header that names nothing fails
// with "No available field in X-QX-Sign-Headers: <value>".
Result<std::string> GetSignString(const Request& request, const FieldValueFunc& field_value);

// The RSASSA-PKCS1-v1_5 SHA-256 signature of `data`, as long as the key's modulus. `private_key`
// is the standard Base64 text of a PKCS#1 DER RSA private key. Failures: "private key decode error
// (...)", "ParsePKCS1PrivateKey err (...)", "Error from signing: ...".
Result<std::string> RsaSignWithSha256(std::string_view private_key, std::string_view data);

}  // namespace corvqxia::websocket::sign
