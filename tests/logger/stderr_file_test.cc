#include "lib/logger/stderr_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "tests/support/temp_folder.h"

namespace corvqxia::logger {
namespace {

// Opens the standard error file in a child process, since that replaces the process's standard
// error, and writes through it and through the standard error itself.
void StartInChild(const std::string& path, const char* text) {
  EXPECT_EXIT(
      {
        if (!InitStdErrFile(path).ok()) std::_Exit(2);
        WriteStderrFile(text);
        std::fputs("crash output\n", stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StderrFileTest, EveryStartAddsAnInitLineAndTakesOverStandardError) {
  testing::TempFolder dir;
  const std::string path = dir.Join("stderr.txt");
  StartInChild(path, "first");
  StartInChild(path, "second");

  const std::string init =
      R"(\n\nInit at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{1,9})? [+-]\d{4} \S+ m=\+\d+\.\d{9}\n\r\n)";
  const std::regex want(init + "first\r\ncrash output\n" + init + "second\r\ncrash output\n");
  EXPECT_TRUE(std::regex_match(dir.ReadFile("stderr.txt"), want)) << dir.ReadFile("stderr.txt");
}

TEST(StderrFileTest, BeforeInitTheStandardErrorTakesTheText) {
  ::testing::internal::CaptureStderr();
  WriteStderrFile("Failed to open log at 'x'");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to open log at 'x'\r\n");
}

TEST(StderrFileTest, AFileThatCannotBeOpenedIsAnError) {
  testing::TempFolder dir;
  EXPECT_FALSE(InitStdErrFile(dir.Join("missing/stderr.txt")).ok());
}

}  // namespace
}  // namespace corvqxia::logger
