#include "lib/logger/key_value_format.h"

#include <fmt/format.h>

#include <initializer_list>
#include <iterator>
#include <utility>

#include "lib/logger/time_format.h"

namespace corvqxia::logger {
namespace {

bool IsBareCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence of more than one byte at the start of `text`, or 0.
std::size_t MultiByteLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, narrower for some lead bytes
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

// The two-character escape of a byte in a quoted value, or nullptr.
const char* ShortEscape(char c) {
  constexpr std::pair<char, const char*> kEscapes[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"},
      {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}, {'\v', "\\v"},
  };
  for (const auto& [from, to] : kEscapes) {
    if (c == from) return to;
  }
  return nullptr;
}

void AppendQuoted(std::string& out, std::string_view value) {
  out.push_back('"');
  for (std::size_t i = 0; i < value.size();) {
    const auto byte = static_cast<unsigned char>(value[i]);
    std::size_t length = byte < 0x80 ? 1 : MultiByteLength(value.substr(i));
    if (const char* escape = ShortEscape(value[i])) {
      out += escape;
    } else if (byte < 0x20 || byte == 0x7F || length == 0) {
      out += fmt::format("\\x{:02x}", byte);  // a control byte, or a byte that is not UTF-8
      length = 1;
    } else if (byte == 0xC2 && static_cast<unsigned char>(value[i + 1]) < 0xA0) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(value[i + 1]));  // C1 control
    } else {
      out.append(value.substr(i, length));
    }
    i += length;
  }
  out.push_back('"');
}

void AppendField(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out.push_back(' ');
  out.append(key);
  out.push_back('=');
  out += FormatValue(value);
}

std::string_view LevelName(spdlog::level::level_enum level) {
  // By spdlog's level numbers, trace (0) to critical (5).
  constexpr std::string_view kNames[] = {"trace", "debug", "info", "warning", "error", "fatal"};
  return level >= 0 && level < std::ssize(kNames) ? kNames[level] : "unknown";
}

// The position of the bracket that opens the group closed at `close`, scanning back; npos when
// unbalanced.
std::size_t MatchingOpen(std::string_view text, std::size_t close, char open_char,
                         char close_char) {
  int depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    if (text[i] == close_char) ++depth;
    if (text[i] == open_char && --depth == 0) return i;
  }
  return std::string_view::npos;
}

bool IsIdentifierCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the name of an operator ("operator==", "operator()", "operator bool") starts in a
// qualified name, or npos.
std::size_t FindOperator(std::string_view name) {
  constexpr std::string_view kOperator = "operator";
  for (std::size_t at = name.rfind(kOperator); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : name.rfind(kOperator, at - 1)) {
    const std::size_t end = at + kOperator.size();
    const bool starts_word = at == 0 || !IsIdentifierCharacter(name[at - 1]);
    const bool ends_word = end < name.size() && !IsIdentifierCharacter(name[end]);
    if (starts_word && ends_word) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string FormatValue(std::string_view value) {
  bool bare = !value.empty();
  for (const char c : value) bare = bare && IsBareCharacter(c);
  if (bare) return std::string(value);
  std::string quoted;
  AppendQuoted(quoted, value);
  return quoted;
}

std::string_view FuncName(std::string_view name) {
  // A lambda shows as the function around it followed by its own part ("f()::<lambda()>" from
  // g++, "f()::(anonymous class)::operator()() const" from clang).
  for (const std::string_view marker : {"<lambda", "(anonymous class)"}) {
    if (const std::size_t at = name.find(marker); at != std::string_view::npos) {
      name = name.substr(0, at);
      if (name.find('(') == std::string_view::npos) return "lambda";  // outside any function
    }
  }
  // Template arguments after the signature: " [with T = int]" (g++) or " [T = int]" (clang).
  if (!name.empty() && name.back() == ']') {
    const std::size_t open = MatchingOpen(name, name.size() - 1, '[', ']');
    if (open != std::string_view::npos) name = name.substr(0, open);
  }
  // The parameter list is the last parenthesised group; qualifiers such as "const" may follow.
  if (const std::size_t close = name.rfind(')'); close != std::string_view::npos) {
    const std::size_t open = MatchingOpen(name, close, '(', ')');
    if (open != std::string_view::npos) name = name.substr(0, open);
  }
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (const std::size_t at = FindOperator(name); at != std::string_view::npos) {
    return name.substr(at);
  }
  // Drop template arguments of the function itself, then take what follows the scope or the
  // return type.
  if (!name.empty() && name.back() == '>') {
    const std::size_t open = MatchingOpen(name, name.size() - 1, '<', '>');
    if (open != std::string_view::npos) name = name.substr(0, open);
  }
  int depth = 0;
  std::size_t begin = name.size();
  for (; begin > 0; --begin) {
    const char c = name[begin - 1];
    if (c == '>' || c == ')') ++depth;
    if (c == '<' || c == '(') --depth;
    if (depth == 0 && (c == ':' || c == ' ' || c == '*' || c == '&')) break;
  }
  return name.substr(begin);
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void KeyValueFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const std::string_view function = msg.source.funcname ? msg.source.funcname : "";
  const std::string_view file = msg.source.filename ? msg.source.filename : "";
  std::string line;
  AppendField(line, "time", FormatRFC3339(LocalCivilTime(msg.time)));
  AppendField(line, "level", LevelName(msg.level));
  AppendField(line, "msg", std::string_view(msg.payload.data(), msg.payload.size()));
  AppendField(line, "func", FuncName(function));
  AppendField(line, "file", fmt::format("{}:{}", BaseName(file), msg.source.line));
  line.push_back('\n');
  dest.append(line.data(), line.data() + line.size());
}

std::unique_ptr<spdlog::formatter> KeyValueFormatter::clone() const {
  return std::make_unique<KeyValueFormatter>();
}

}  // namespace corvqxia::logger
