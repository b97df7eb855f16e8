#include "lib/logger/rotate_log_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

namespace corvqxia::logger {
namespace {

TEST(RotateLogWriterTest, AppendsToTheFileAndCreatesItPrivate) {
  testing::TempFolder dir;
  dir.WriteFile("service.log", "old\r\n");
  RotateLogWriter writer(dir.Join("service.log"));
  ASSERT_TRUE(writer.Write("one\r\n").ok());
  Result<std::size_t> written = writer.Write("two\r\n");
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, 5u);
  EXPECT_EQ(dir.ReadFile("service.log"), "old\r\none\r\ntwo\r\n");

  RotateLogWriter fresh(dir.Join("new.log"));
  ASSERT_TRUE(fresh.Write("x").ok());
  EXPECT_EQ(std::filesystem::status(dir.Join("new.log")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(RotateLogWriterTest, RotatesAFileOneByteOverTheLimitBeforeTheNextEntry) {
  testing::TempFolder dir;
  const std::string full(RotateLogWriter::kMaxSize + 1, 'x');
  dir.WriteFile("service.log", full);
  dir.WriteFile("service.log_1", "older");
  dir.WriteFile("service.log_16", "oldest");

  RotateLogWriter writer(dir.Join("service.log"));
  ASSERT_TRUE(writer.Write("entry\r\n").ok());

  EXPECT_EQ(dir.ReadFile("service.log"), "entry\r\n");
  EXPECT_EQ(dir.ReadFile("service.log_1"), full);
  EXPECT_EQ(dir.ReadFile("service.log_2"), "older");
  EXPECT_FALSE(std::filesystem::exists(dir.Join("service.log_17")));
}

TEST(RotateLogWriterTest, AFileAtTheLimitTakesOneMoreEntry) {
  testing::TempFolder dir;
  dir.WriteFile("service.log", std::string(RotateLogWriter::kMaxSize, 'x'));
  RotateLogWriter writer(dir.Join("service.log"));
  ASSERT_TRUE(writer.Write("entry\r\n").ok());
  EXPECT_EQ(std::filesystem::file_size(dir.Join("service.log")), RotateLogWriter::kMaxSize + 7);
  EXPECT_FALSE(std::filesystem::exists(dir.Join("service.log_1")));
}

TEST(RotateLogWriterTest, KeepsSixteenRotationsAndNeverMore) {
  testing::TempFolder dir;
  // With a limit of 3 bytes, every entry of 4 bytes after the first starts a new file.
  RotateLogWriter writer(dir.Join("service.log"), 3);
  constexpr int kEntries = 20;
  for (int i = 1; i <= kEntries; ++i) {
    ASSERT_TRUE(writer.Write(std::to_string(100 + i) + "\n").ok());
  }
  EXPECT_EQ(dir.ReadFile("service.log"), "120\n");
  for (int n = 1; n <= 16; ++n) {
    EXPECT_EQ(dir.ReadFile("service.log_" + std::to_string(n)), std::to_string(120 - n) + "\n")
        << n;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Join("service.log_17")));
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Join(""))) {
    ++files;
  }
  EXPECT_EQ(files, 17);
}

TEST(RotateLogWriterTest, TheRotationCountIsAParameter) {
  testing::TempFolder dir;
  RotateLogWriter writer(dir.Join("a.log"), 0, 2);
  for (const char* entry : {"1", "2", "3", "4"}) ASSERT_TRUE(writer.Write(entry).ok());
  EXPECT_EQ(dir.ReadFile("a.log"), "4");
  EXPECT_EQ(dir.ReadFile("a.log_1"), "3");
  EXPECT_EQ(dir.ReadFile("a.log_2"), "2");
  EXPECT_FALSE(std::filesystem::exists(dir.Join("a.log_3")));
}

TEST(RotateLogWriterTest, AFileThatCannotBeOpenedFailsTheWrite) {
  testing::TempFolder dir;
  RotateLogWriter writer(dir.Join("missing/service.log"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(writer.Write("entry\n").ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to open log at '" + dir.Join("missing/service.log") + "'\r\n");
  // The writer tries again at the next entry.
  std::filesystem::create_directory(dir.Join("missing"));
  EXPECT_TRUE(writer.Write("entry\n").ok());
  EXPECT_EQ(dir.ReadFile("missing/service.log"), "entry\n");
}

TEST(RotateLogWriterTest, OnePathHasOneProcessWideWriter) {
  testing::TempFolder dir;
  EXPECT_EQ(GetRotateLogWriter(dir.Join("a.log")), GetRotateLogWriter(dir.Join("a.log")));
  EXPECT_NE(GetRotateLogWriter(dir.Join("a.log")), GetRotateLogWriter(dir.Join("b.log")));
}

}  // namespace
}  // namespace corvqxia::logger
