#include "lib/logger/key_value_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <source_location>
#include <string>

#include "lib/logger/time_format.h"

namespace corvqxia::logger {
namespace {

TEST(FormatValueTest, QuotesWhatIsNotBare) {
  const struct {
    std::string value;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"a-b.c_d/e@f^g+h09", "a-b.c_d/e@f^g+h09"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"key=value", "\"key=value\""},
      {"x.cc:42", "\"x.cc:42\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\data", "\"C:\\\\data\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {"bell\a\b\f\v", "\"bell\\a\\b\\f\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x1b[1m\x7f", "\"\\x1b[1m\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x82\xac 5", "\"\xe2\x82\xac 5\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"next\xc2\x85line", "\"next\\u0085line\""},
      {"bad\xff", "\"bad\\xff\""},
      {"cut\xe2\x82", "\"cut\\xe2\\x82\""},
      {"overlong\xc0\xaf", "\"overlong\\xc0\\xaf\""},
      {"surrogate\xed\xa0\x80", "\"surrogate\\xed\\xa0\\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatValue(c.value), c.want) << c.value;
  }
}

TEST(FuncNameTest, TakesTheLastPartOfTheName) {
  const struct {
    const char* signature;
    const char* want;
  } cases[] = {
      {"void corvqxia::service::Program::Start()", "Start"},
      {"int main()", "main"},
      {"main()", "main"},
      {"void sfun()", "sfun"},
      {"corvqxia::Foo::Foo(int)", "Foo"},
      {"ns::X::~X()", "~X"},
      {"std::string ns::Box<T>::Name() const [with T = int; std::string = "
       "std::__cxx11::basic_string<char>]",
       "Name"},
      {"std::string ns::Box<int>::Name() const [T = int]", "Name"},
      {"static std::function<void(int)> ns::Box<T>::Make() [with T = int]", "Make"},
      {"static std::function<void (int)> ns::Box<int>::Make() [T = int]", "Make"},
      {"std::map<int, T> ns::X::Get(T) [with T = double]", "Get"},
      {"void ns::f(T) [T = int]", "f"},
      {"void ns::f<int>(int)", "f"},
      {"void ns::{anonymous}::anon()", "anon"},
      {"void ns::(anonymous namespace)::anon()", "anon"},
      {"X &ns::X::Self(int)", "Self"},
      {"X &f(int)", "f"},
      {"const char *Name()", "Name"},
      {"void ns::X::Run(std::function<void(int)>) &&", "Run"},
      // Operators keep their whole name.
      {"bool ns::X::operator==(const ns::X&) const", "operator=="},
      {"bool ns::X::operator<(const X &) const", "operator<"},
      {"ns::X& ns::X::operator<<(int)", "operator<<"},
      {"X &ns::X::operator<<(int)", "operator<<"},
      {"void ns::X::operator()() &&", "operator()"},
      {"ns::X::operator bool() const", "operator bool"},
      {"bool ns::X::operator bool() const", "operator bool"},
      {"void ns::X::operator_helper()", "operator_helper"},
      // Lambdas are named after the function around them.
      {"ns::X::Run()::<lambda()>", "Run"},
      {"ns::X::Run()::<lambda(int)>::<lambda()>", "Run"},
      {"main()::<lambda(auto:11)> [with auto:11 = int]", "main"},
      {"auto ns::X::Run()::(anonymous class)::operator()() const", "Run"},
      {"auto ns::X::Run()::(anonymous class)::operator()(int)::(anonymous class)::operator()() "
       "const",
       "Run"},
      {"auto main()::(anonymous class)::operator()(auto) const [v:auto = int]", "main"},
      {"ns::<lambda()>", "lambda"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FuncName(c.signature), c.want) << c.signature;
  }
}

TEST(FuncNameTest, ReadsThisCompilersNames) {
  const auto here = [] { return std::source_location::current(); };
  EXPECT_EQ(FuncName(std::source_location::current().function_name()), "TestBody");
  EXPECT_EQ(FuncName(here().function_name()), "TestBody");
}

TEST(BaseNameTest, DropsTheFolders) {
  EXPECT_EQ(BaseName("/work/main/lib/logger/logger.cc"), "logger.cc");
  EXPECT_EQ(BaseName("C:\\src\\lib\\logger.cc"), "logger.cc");
  EXPECT_EQ(BaseName("logger.cc"), "logger.cc");
}

std::string Format(spdlog::level::level_enum level, std::string_view message, const char* function,
                   std::chrono::system_clock::time_point time) {
  const spdlog::details::log_msg msg(time, spdlog::source_loc("/src/lib/db/db.cc", 42, function),
                                     "lib_db", level, message);
  spdlog::memory_buf_t line;
  KeyValueFormatter().format(msg, line);
  return std::string(line.data(), line.size());
}

TEST(KeyValueFormatterTest, WritesTheFieldsInOrder) {
  const auto time = std::chrono::system_clock::now();
  const std::string stamp = FormatValue(FormatRFC3339(LocalCivilTime(time)));
  EXPECT_EQ(Format(spdlog::level::info, "Database opened", "void corvqxia::db::Db::Open()", time),
            "time=" + stamp + " level=info msg=\"Database opened\" func=Open file=\"db.cc:42\"\n");
  EXPECT_EQ(Format(spdlog::level::err, "failed", "int main()", time),
            "time=" + stamp + " level=error msg=failed func=main file=\"db.cc:42\"\n");
  EXPECT_EQ(Format(spdlog::level::debug, "", "int main()", time),
            "time=" + stamp + " level=debug msg=\"\" func=main file=\"db.cc:42\"\n");
}

TEST(KeyValueFormatterTest, NamesEveryLevel) {
  const struct {
    spdlog::level::level_enum level;
    const char* name;
  } cases[] = {
      {spdlog::level::critical, "fatal"}, {spdlog::level::err, "error"},
      {spdlog::level::warn, "warning"},   {spdlog::level::info, "info"},
      {spdlog::level::debug, "debug"},    {spdlog::level::trace, "trace"},
  };
  for (const auto& c : cases) {
    const std::string line = Format(c.level, "m", "void f()", std::chrono::system_clock::now());
    EXPECT_NE(line.find(std::string(" level=") + c.name + " msg=m "), std::string::npos) << line;
  }
}

TEST(KeyValueFormatterTest, TimeIsQuotedRfc3339) {
  const std::string line =
      Format(spdlog::level::info, "m", "void f()", std::chrono::system_clock::now());
  EXPECT_TRUE(std::regex_search(
      line, std::regex(R"re(^time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" level=)re")))
      << line;
}

}  // namespace
}  // namespace corvqxia::logger
