#include "lib/protocol/codec.h"

#include <fmt/format.h>

#include <cstring>

#include "lib/utils/number_text.h"

namespace corvqxia::protocol {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr char32_t kReplacementRune = 0xFFFD;

// Byte classes inside a JSON string: plain bytes are copied as they are.
enum ByteClass : std::uint8_t { kPlain, kSpecial, kNonAscii };

// Reading: the closing quote, escapes and control characters are special.
constexpr std::array<std::uint8_t, 256> kReadClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\') {
      table[c] = kSpecial;
    } else if (c >= 0x80) {
      table[c] = kNonAscii;
    }
  }
  return table;
}();

// Writing: additionally <, > and &, so that the text is safe inside HTML.
constexpr std::array<std::uint8_t, 256> kWriteClass = [] {
  std::array<std::uint8_t, 256> table = kReadClass;
  table['<'] = kSpecial;
  table['>'] = kSpecial;
  table['&'] = kSpecial;
  return table;
}();

constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  return table;
}();

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at `p` (shortest form, no surrogates, at most
// U+10FFFF), or 0 when it is invalid; `p` points at a byte of 0x80 or more.
int Utf8Width(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  const std::ptrdiff_t left = end - p;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && IsContinuation(p[1]) ? 2 : 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xE0 && c <= 0xEF) {
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
    return left >= 3 && p[1] >= low && p[1] <= high && IsContinuation(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    return left >= 4 && p[1] >= low && p[1] <= high && IsContinuation(p[2]) && IsContinuation(p[3])
               ? 4
               : 0;
  }
  return 0;
}

void AppendUtf8(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

// The four hexadecimal digits at `p` as a number, or -1.
int ParseHex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& out) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  if (clean.size() % 4 != 0) return false;
  out.clear();
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    const bool last = i + 4 == clean.size();
    int padding = 0;
    if (last && clean[i + 3] == '=') padding = clean[i + 2] == '=' ? 2 : 1;
    std::uint32_t quantum = 0;
    for (int j = 0; j < 4 - padding; ++j) {
      const int value = kBase64Values[static_cast<unsigned char>(clean[i + j])];
      if (value < 0) return false;
      quantum |= static_cast<std::uint32_t>(value) << (18 - 6 * j);
    }
    out.push_back(static_cast<std::uint8_t>(quantum >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(quantum >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(quantum));
  }
  return true;
}

std::string RenderError(const std::vector<std::string>& path, const std::string& error) {
  std::string text = "json: ";
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (it != path.rbegin() && it->front() != '[') text.push_back('.');
    text.append(*it);
  }
  if (!path.empty()) text.append(": ");
  text.append(error);
  return text;
}

const char* KindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kBool:
      return "boolean";
    case JsonKind::kNumber:
      return "number";
    case JsonKind::kString:
      return "string";
    case JsonKind::kArray:
      return "array";
    case JsonKind::kObject:
      return "object";
    case JsonKind::kInvalid:
      break;
  }
  return "invalid value";
}

template <typename T>
bool ParseDigits(std::string_view text, T& value) {
  const std::optional<T> parsed = ParseWholeInteger<T>(text);
  if (parsed.has_value()) value = *parsed;
  return parsed.has_value();
}

}  // namespace

// ---- JsonWriter ----

void JsonWriter::Int(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::Uint(std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::String(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto* run = p;
  out_.push_back('"');
  while (p < end) {
    const unsigned char c = *p;
    const std::uint8_t byte_class = kWriteClass[c];
    if (byte_class == kPlain) {
      ++p;
      continue;
    }
    std::string_view escape;
    char unicode_escape[7] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF], 0};
    int width = 1;
    if (byte_class == kNonAscii) {
      width = Utf8Width(p, end);
      if (width == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        escape = p[2] == 0xA8 ? "\\u2028" : "\\u2029";
      } else if (width == 0) {
        escape = "\\ufffd";
        width = 1;
      } else {
        p += width;
        continue;
      }
    } else {
      switch (c) {
        case '"':
          escape = "\\\"";
          break;
        case '\\':
          escape = "\\\\";
          break;
        case '\b':
          escape = "\\b";
          break;
        case '\f':
          escape = "\\f";
          break;
        case '\n':
          escape = "\\n";
          break;
        case '\r':
          escape = "\\r";
          break;
        case '\t':
          escape = "\\t";
          break;
        default:
          escape = std::string_view(unicode_escape, 6);
      }
    }
    out_.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
    out_.append(escape);
    p += width;
    run = p;
  }
  out_.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(end));
  out_.push_back('"');
}

void JsonWriter::Base64(std::span<const std::uint8_t> bytes) {
  out_.push_back('"');
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t quantum = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) {
      out_.push_back(kBase64Alphabet[(quantum >> shift) & 0x3F]);
    }
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    std::uint32_t quantum = bytes[i] << 16;
    if (left == 2) quantum |= bytes[i + 1] << 8;
    out_.push_back(kBase64Alphabet[(quantum >> 18) & 0x3F]);
    out_.push_back(kBase64Alphabet[(quantum >> 12) & 0x3F]);
    out_.push_back(left == 2 ? kBase64Alphabet[(quantum >> 6) & 0x3F] : '=');
    out_.push_back('=');
  }
  out_.push_back('"');
}

void JsonWriter::Raw(std::string_view json) {
  JsonReader reader(json);
  if (!reader.SkipValue() || !reader.ExpectEnd()) {
    Fail("raw value is not one valid JSON value");
    return;
  }
  out_.append(json);
}

void JsonWriter::Fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

void JsonWriter::AddIndexSegment(std::size_t index) { path_.push_back(fmt::format("[{}]", index)); }

Error JsonWriter::TakeError() {
  if (error_.empty()) return {};
  return Error::New(RenderError(path_, error_));
}

// ---- JsonReader ----

void JsonReader::SkipWhitespace() {
  while (pos_ < end_ && (*pos_ == ' ' || *pos_ == '\n' || *pos_ == '\r' || *pos_ == '\t')) ++pos_;
}

JsonKind JsonReader::Peek() {
  SkipWhitespace();
  if (pos_ == end_) return JsonKind::kInvalid;
  switch (*pos_) {
    case 'n':
      return JsonKind::kNull;
    case 't':
    case 'f':
      return JsonKind::kBool;
    case '"':
      return JsonKind::kString;
    case '[':
      return JsonKind::kArray;
    case '{':
      return JsonKind::kObject;
    case '-':
      return JsonKind::kNumber;
    default:
      return *pos_ >= '0' && *pos_ <= '9' ? JsonKind::kNumber : JsonKind::kInvalid;
  }
}

bool JsonReader::ReadNull() {
  SkipWhitespace();
  if (end_ - pos_ >= 4 && std::memcmp(pos_, "null", 4) == 0) {
    pos_ += 4;
    return true;
  }
  return SyntaxError("invalid literal");
}

bool JsonReader::ReadBool(bool& value) {
  SkipWhitespace();
  if (end_ - pos_ >= 4 && std::memcmp(pos_, "true", 4) == 0) {
    pos_ += 4;
    value = true;
    return true;
  }
  if (end_ - pos_ >= 5 && std::memcmp(pos_, "false", 5) == 0) {
    pos_ += 5;
    value = false;
    return true;
  }
  return SyntaxError("invalid literal");
}

bool JsonReader::ReadNumberText(std::string_view& text, bool& integer) {
  SkipWhitespace();
  const char* const start = pos_;
  const auto digits = [&] {
    const char* const first = pos_;
    while (pos_ < end_ && *pos_ >= '0' && *pos_ <= '9') ++pos_;
    return pos_ != first;
  };
  if (pos_ < end_ && *pos_ == '-') ++pos_;
  if (pos_ < end_ && *pos_ == '0') {
    ++pos_;
  } else if (!digits()) {
    return SyntaxError("invalid number");
  }
  integer = true;
  if (pos_ < end_ && *pos_ == '.') {
    ++pos_;
    integer = false;
    if (!digits()) return SyntaxError("invalid number");
  }
  if (pos_ < end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    ++pos_;
    integer = false;
    if (pos_ < end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
    if (!digits()) return SyntaxError("invalid number");
  }
  text = std::string_view(start, static_cast<std::size_t>(pos_ - start));
  return true;
}

bool JsonReader::ReadStringView(std::string_view& text, std::string& scratch) {
  SkipWhitespace();
  if (pos_ == end_ || *pos_ != '"') return SyntaxError("expected a string");
  const char* const start = pos_ + 1;
  const auto* p = reinterpret_cast<const unsigned char*>(start);
  const auto* const end = reinterpret_cast<const unsigned char*>(end_);
  while (p < end) {
    const std::uint8_t byte_class = kReadClass[*p];
    if (byte_class == kPlain) {
      ++p;
      continue;
    }
    if (*p == '"') {
      text = std::string_view(start,
                              static_cast<std::size_t>(reinterpret_cast<const char*>(p) - start));
      pos_ = reinterpret_cast<const char*>(p) + 1;
      return true;
    }
    if (byte_class == kNonAscii) {
      if (const int width = Utf8Width(p, end); width > 0) {
        p += width;
        continue;
      }
    }
    pos_ = reinterpret_cast<const char*>(p);
    return ReadStringSlow(start, text, scratch);
  }
  pos_ = end_;
  return SyntaxError("unterminated string");
}

// Continues a string from pos_, the first byte that is not copied as it is, decoding escapes
// and replacing invalid UTF-8 into `scratch`.
bool JsonReader::ReadStringSlow(const char* start, std::string_view& text, std::string& scratch) {
  scratch.assign(start, pos_);
  while (pos_ < end_) {
    const auto c = static_cast<unsigned char>(*pos_);
    if (c == '"') {
      ++pos_;
      text = scratch;
      return true;
    }
    if (c < 0x20) return SyntaxError("control character in string");
    if (c >= 0x80) {
      const auto* p = reinterpret_cast<const unsigned char*>(pos_);
      const int width = Utf8Width(p, reinterpret_cast<const unsigned char*>(end_));
      if (width == 0) {
        scratch.append(kReplacementUtf8);
        ++pos_;
      } else {
        scratch.append(pos_, static_cast<std::size_t>(width));
        pos_ += width;
      }
      continue;
    }
    if (c != '\\') {
      scratch.push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    if (end_ - pos_ < 2) {
      pos_ = end_;
      return SyntaxError("unterminated string");
    }
    const char kind = pos_[1];
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        scratch.push_back(kind);
        pos_ += 2;
        continue;
      case 'b':
        scratch.push_back('\b');
        pos_ += 2;
        continue;
      case 'f':
        scratch.push_back('\f');
        pos_ += 2;
        continue;
      case 'n':
        scratch.push_back('\n');
        pos_ += 2;
        continue;
      case 'r':
        scratch.push_back('\r');
        pos_ += 2;
        continue;
      case 't':
        scratch.push_back('\t');
        pos_ += 2;
        continue;
      case 'u':
        break;
      default:
        ++pos_;
        return SyntaxError("invalid escape in string");
    }
    const int unit = ParseHex4(pos_ + 2, end_);
    if (unit < 0) {
      pos_ += 2;
      return SyntaxError("invalid \\u escape in string");
    }
    pos_ += 6;
    char32_t rune = static_cast<char32_t>(unit);
    if (rune >= 0xD800 && rune < 0xE000) {
      // A surrogate: valid only as the high half followed by an escaped low half; anything else
      // becomes U+FFFD and what follows is read on its own.
      const int low =
          end_ - pos_ >= 6 && pos_[0] == '\\' && pos_[1] == 'u' ? ParseHex4(pos_ + 2, end_) : -1;
      if (rune < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
        rune = 0x10000 + ((rune - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        pos_ += 6;
      } else {
        rune = kReplacementRune;
      }
    }
    AppendUtf8(scratch, rune);
  }
  return SyntaxError("unterminated string");
}

bool JsonReader::ReadString(std::string& value) {
  std::string scratch;
  std::string_view text;
  if (!ReadStringView(text, scratch)) return false;
  if (!scratch.empty() && text.data() == scratch.data()) {
    value = std::move(scratch);
  } else {
    value.assign(text);
  }
  return true;
}

bool JsonReader::ReadBase64(std::vector<std::uint8_t>& value) {
  std::string scratch;
  std::string_view text;
  if (!ReadStringView(text, scratch)) return false;
  if (!DecodeBase64(text, value)) return BadValue("invalid Base64 text");
  return true;
}

bool JsonReader::ReadKey(std::string_view& key, std::string& scratch) {
  SkipWhitespace();
  if (pos_ == end_ || *pos_ != '"') return SyntaxError("expected a string key");
  if (!ReadStringView(key, scratch)) return false;
  SkipWhitespace();
  if (pos_ == end_ || *pos_ != ':') return SyntaxError("expected ':' after an object key");
  ++pos_;
  return true;
}

bool JsonReader::ReadRaw(std::string_view& raw) {
  SkipWhitespace();
  const char* const start = pos_;
  if (!SkipValue()) return false;
  raw = std::string_view(start, static_cast<std::size_t>(pos_ - start));
  return true;
}

bool JsonReader::SkipValue() {
  switch (Peek()) {
    case JsonKind::kNull:
      return ReadNull();
    case JsonKind::kBool: {
      bool value = false;
      return ReadBool(value);
    }
    case JsonKind::kNumber: {
      std::string_view text;
      bool integer = false;
      return ReadNumberText(text, integer);
    }
    case JsonKind::kString: {
      std::string scratch;
      std::string_view text;
      return ReadStringView(text, scratch);
    }
    case JsonKind::kArray:
      return ReadArray([this](std::size_t) { return SkipValue(); });
    case JsonKind::kObject:
      return ReadObject([this](std::string_view) { return SkipValue(); });
    case JsonKind::kInvalid:
      break;
  }
  return SyntaxError("expected a value");
}

bool JsonReader::Enter(char open) {
  SkipWhitespace();
  if (pos_ == end_ || *pos_ != open) {
    return SyntaxError(open == '{' ? "expected an object" : "expected an array");
  }
  if (depth_ >= kMaxJsonDepth) return SyntaxError("nesting too deep");
  ++depth_;
  ++pos_;
  return true;
}

JsonReader::Step JsonReader::AfterItem(char close) {
  SkipWhitespace();
  if (pos_ < end_ && *pos_ == ',') {
    ++pos_;
    return Step::kMore;
  }
  if (pos_ < end_ && *pos_ == close) {
    ++pos_;
    return Step::kEnd;
  }
  SyntaxError(close == '}' ? "expected ',' or '}' after an object member"
                           : "expected ',' or ']' after an array element");
  return Step::kError;
}

bool JsonReader::TypeMismatch(const char* expected) {
  const JsonKind found = Peek();
  // Text that is not JSON is reported as such rather than as a value of the wrong kind.
  if (found == JsonKind::kInvalid) return SyntaxError("expected a value");
  if (!SkipValue()) return false;
  if (error_.empty()) error_ = fmt::format("expected {}, got {}", expected, KindName(found));
  return false;
}

bool JsonReader::BadValue(const char* problem) {
  if (error_.empty()) error_ = problem;
  return false;
}

bool JsonReader::SyntaxError(const char* problem) {
  if (!error_.empty()) return false;
  if (pos_ >= end_) {
    error_ = "unexpected end of JSON input";
  } else {
    error_ = fmt::format("syntax error at offset {}: {}", pos_ - begin_, problem);
  }
  return false;
}

bool JsonReader::ExpectEnd() {
  SkipWhitespace();
  return pos_ == end_ || SyntaxError("data after the top-level value");
}

void JsonReader::AddIndexSegment(std::size_t index) { path_.push_back(fmt::format("[{}]", index)); }

Error JsonReader::TakeError() {
  if (error_.empty()) return {};
  return Error::New(RenderError(path_, error_));
}

// ---- Keys and numbers ----

int FindJsonKey(std::span<const std::string_view> keys, std::string_view key, std::size_t hint) {
  if (hint < keys.size() && keys[hint] == key) return static_cast<int>(hint);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].size() != key.size()) continue;
    bool equal = true;
    for (std::size_t j = 0; j < key.size() && equal; ++j)
      equal = lower(keys[i][j]) == lower(key[j]);
    if (equal) return static_cast<int>(i);
  }
  return -1;
}

bool ParseJsonInteger(std::string_view text, std::int64_t& value) {
  return ParseDigits(text, value);
}

bool ParseJsonInteger(std::string_view text, std::uint64_t& value) {
  return ParseDigits(text, value);
}

// ---- RawJson ----

void JsonCodec<RawJson>::Encode(JsonWriter& writer, const RawJson& value) {
  if (value.bytes.empty()) {
    writer.Null();
  } else {
    writer.Raw(value.bytes);
  }
}

bool JsonCodec<RawJson>::Decode(JsonReader& reader, RawJson& value) {
  std::string_view raw;
  if (!reader.ReadRaw(raw)) return false;
  value.bytes.assign(raw);
  return true;
}

}  // namespace corvqxia::protocol
