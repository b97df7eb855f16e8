#include "lib/platform/file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/temp_folder.h"
#include "tests/support/open_files.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

using corvqxia::testing::DescriptorOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

int ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return static_cast<int>(info.st_mode & 07777);
}

std::unique_ptr<File> OpenOrDie(const std::string& path, OpenMode mode, int permissions = 0600) {
  auto file = File::Open(path, mode, permissions);
  EXPECT_THAT(file, testing::IsOk());
  return file.ok() ? std::move(*file) : nullptr;
}

std::string ReadOrDie(const std::string& path) {
  auto content = ReadFile(path);
  EXPECT_THAT(content, testing::IsOk());
  return content.ok() ? *content : std::string();
}

TEST(FileTest, TruncateWriteReplacesContentAndReportsSize) {
  testing::TempFolder folder;
  const std::string path = folder.Join("data");
  const std::string large(1 << 20, 'x');

  auto file = OpenOrDie(path, OpenMode::kCreateTruncateWrite);
  ASSERT_THAT(file->Write("head:"), testing::IsOk());
  ASSERT_THAT(file->Write(large), testing::IsOk());
  ASSERT_THAT(file->Sync(), testing::IsOk());
  auto size = file->Size();
  ASSERT_THAT(size, testing::IsOk());
  EXPECT_EQ(*size, large.size() + 5);
  ASSERT_THAT(file->Close(), testing::IsOk());
  EXPECT_EQ(ReadOrDie(path), "head:" + large);

  file = OpenOrDie(path, OpenMode::kCreateTruncateWrite);
  EXPECT_EQ(*file->Size(), 0u);
  ASSERT_THAT(file->Write("short"), testing::IsOk());
  ASSERT_THAT(file->Close(), testing::IsOk());
  EXPECT_EQ(ReadOrDie(path), "short");
}

TEST(FileTest, AppendKeepsContentAndWritesAtTheEnd) {
  testing::TempFolder folder;
  const std::string path = folder.Join("log");
  auto file = OpenOrDie(path, OpenMode::kCreateAppend);
  ASSERT_THAT(file->Write("first\n"), testing::IsOk());
  ASSERT_THAT(file->Close(), testing::IsOk());

  file = OpenOrDie(path, OpenMode::kCreateAppend);
  EXPECT_EQ(*file->Size(), 6u);
  ASSERT_THAT(file->Write("second\n"), testing::IsOk());
  EXPECT_EQ(*file->Size(), 13u);
  ASSERT_THAT(file->Close(), testing::IsOk());
  EXPECT_EQ(ReadOrDie(path), "first\nsecond\n");
}

TEST(FileTest, CloseTwiceSucceedsAndLaterWritesFail) {
  testing::TempFolder folder;
  auto file = OpenOrDie(folder.Join("f"), OpenMode::kCreateTruncateWrite);
  ASSERT_THAT(file->Close(), testing::IsOk());
  EXPECT_THAT(file->Close(), testing::IsOk());
  const Error error = file->Write("late");
  EXPECT_EQ(error.SystemCode(), EBADF);
}

TEST(FileTest, PermissionsApplyOnlyWhenTheFileIsCreated) {
  ::umask(022);
  struct Case {
    int permissions;
    int created_mode;
  };
  for (const Case& c : {Case{0600, 0600}, Case{0644, 0644}, Case{0666, 0644}, Case{0400, 0400}}) {
    testing::TempFolder folder;
    const std::string path = folder.Join("f");
    for (const OpenMode mode : {OpenMode::kCreateTruncateWrite, OpenMode::kCreateAppend}) {
      ASSERT_THAT(RemoveAll(path), testing::IsOk());
      ASSERT_NE(OpenOrDie(path, mode, c.permissions), nullptr);
      EXPECT_EQ(ModeOf(path), c.created_mode) << std::oct << c.permissions;
    }
    // Opening an existing file leaves its mode alone.
    ASSERT_THAT(SetPermissions(path, 0640), testing::IsOk());
    ASSERT_NE(OpenOrDie(path, OpenMode::kCreateAppend, c.permissions), nullptr);
    EXPECT_EQ(ModeOf(path), 0640);
  }
}

TEST(FileTest, CreateNewNeverOpensWhatIsAlreadyThere) {
  testing::TempFolder folder;
  const std::string existing = folder.Join("existing");
  const std::string link = folder.Join("link");
  ASSERT_THAT(WriteFileAtomically(existing, "kept", 0600), testing::IsOk());
  ASSERT_EQ(::symlink(folder.Join("target").c_str(), link.c_str()), 0);

  for (const std::string& path : {existing, link}) {
    auto file = File::Open(path, OpenMode::kCreateNew, 0600);
    ASSERT_FALSE(file.ok()) << path;
    EXPECT_EQ(file.error().SystemCode(), EEXIST);
  }
  EXPECT_EQ(ReadOrDie(existing), "kept");
  EXPECT_FALSE(std::filesystem::exists(folder.Join("target")));
  auto file = OpenOrDie(folder.Join("new"), OpenMode::kCreateNew);
  ASSERT_THAT(file->Write("new"), testing::IsOk());
}

TEST(FileTest, ListFilesNamesEveryEntryButFolders) {
  testing::TempFolder folder;
  ASSERT_THAT(WriteFileAtomically(folder.Join("a"), "", 0600), testing::IsOk());
  ASSERT_THAT(WriteFileAtomically(folder.Join("b"), "", 0600), testing::IsOk());
  ASSERT_THAT(CreateDirectories(folder.Join("sub")), testing::IsOk());

  Result<std::vector<std::string>> names = ListFiles(folder.path());
  ASSERT_THAT(names, testing::IsOk());
  EXPECT_THAT(*names, ::testing::UnorderedElementsAre("a", "b"));
  EXPECT_FALSE(ListFiles(folder.Join("missing")).ok());
}

TEST(FileTest, OpenFailuresCarryTheSystemCodeAndThePath) {
  testing::TempFolder folder;
  struct Case {
    std::string path;
    int code;
  };
  const std::string in_the_way = folder.Join("folder");
  ASSERT_THAT(CreateDirectories(in_the_way), testing::IsOk());
  for (const Case& c : {Case{in_the_way, EISDIR}, Case{folder.Join("missing/f"), ENOENT}}) {
    for (const OpenMode mode : {OpenMode::kCreateTruncateWrite, OpenMode::kCreateAppend}) {
      auto file = File::Open(c.path, mode, 0600);
      ASSERT_FALSE(file.ok()) << c.path;
      EXPECT_EQ(file.error().SystemCode(), c.code);
      EXPECT_THAT(file.error().Message(), StartsWith("open " + c.path + ": "));
    }
  }
}

TEST(FileTest, OpenFilesAreClosedOnExec) {
  testing::TempFolder folder;
  const std::string path = folder.Join("f");
  auto file = OpenOrDie(path, OpenMode::kCreateTruncateWrite);
  const int fd = DescriptorOf(path);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

TEST(FileTest, BecomeStandardErrorRedirectsDescriptorTwo) {
  testing::TempFolder folder;
  const std::string path = folder.Join("stderr.txt");
  auto file = OpenOrDie(path, OpenMode::kCreateAppend, 0666);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  const Error error = file->BecomeStandardError();
  const std::string text = "crash output\n";
  const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ASSERT_TRUE(error.ok()) << error.Message();
  EXPECT_EQ(written, static_cast<ssize_t>(text.size()));
  EXPECT_EQ(ReadOrDie(path), text);
}

TEST(FileTest, ReadFileOfAMissingFileFails) {
  testing::TempFolder folder;
  const std::string path = folder.Join("missing");
  auto content = ReadFile(path);
  ASSERT_FALSE(content.ok());
  EXPECT_EQ(content.error().SystemCode(), ENOENT);
  EXPECT_EQ(content.error().Message(), "open " + path + ": No such file or directory");
  EXPECT_EQ(ReadFile(folder.path()).error().SystemCode(), EISDIR);
}

TEST(FileTest, PathExistsAndIsDirectory) {
  testing::TempFolder folder;
  const std::string file = folder.Join("file");
  ASSERT_THAT(WriteFileAtomically(file, "x", 0600), testing::IsOk());
  struct Case {
    std::string path;
    bool exists;
    bool directory;
  };
  for (const Case& c :
       {Case{folder.path(), true, true}, Case{file, true, false},
        Case{folder.Join("missing"), false, false}, Case{file + "/below-a-file", false, false}}) {
    auto exists = PathExists(c.path);
    ASSERT_TRUE(exists.ok()) << c.path << ": " << exists.error().Message();
    EXPECT_EQ(*exists, c.exists) << c.path;
    EXPECT_EQ(IsDirectory(c.path), c.directory) << c.path;
  }
}

TEST(FileTest, SetPermissionsChangesTheMode) {
  testing::TempFolder folder;
  const std::string path = folder.Join("f");
  ASSERT_NE(OpenOrDie(path, OpenMode::kCreateTruncateWrite, 0600), nullptr);
  for (const int mode : {0755, 0600, 0444}) {
    ASSERT_THAT(SetPermissions(path, mode), testing::IsOk());
    EXPECT_EQ(ModeOf(path), mode);
  }
  const Error missing = SetPermissions(folder.Join("missing"), 0600);
  EXPECT_EQ(missing.SystemCode(), ENOENT);
  EXPECT_THAT(missing.Message(), StartsWith("chmod "));
}

TEST(FileTest, RemoveFileRemovesOnlyFiles) {
  testing::TempFolder folder;
  const std::string path = folder.Join("f");
  ASSERT_THAT(WriteFileAtomically(path, "x", 0600), testing::IsOk());
  ASSERT_THAT(RemoveFile(path), testing::IsOk());
  EXPECT_FALSE(*PathExists(path));
  EXPECT_EQ(RemoveFile(path).SystemCode(), ENOENT);
  EXPECT_EQ(RemoveFile(folder.path()).SystemCode(), EISDIR);
}

TEST(FileTest, RemoveAllRemovesATreeAndAcceptsAMissingPath) {
  testing::TempFolder folder;
  const std::string tree = folder.Join("installers");
  ASSERT_THAT(CreateDirectories(JoinPath(tree, "a/b/c")), testing::IsOk());
  ASSERT_THAT(WriteFileAtomically(JoinPath(tree, "a/b/file"), "x", 0600), testing::IsOk());
  ASSERT_THAT(WriteFileAtomically(JoinPath(tree, "top"), "x", 0600), testing::IsOk());
  ASSERT_THAT(RemoveAll(tree), testing::IsOk());
  EXPECT_FALSE(*PathExists(tree));
  EXPECT_THAT(RemoveAll(tree), testing::IsOk());
}

TEST(FileTest, RenameReplacesTheTarget) {
  testing::TempFolder folder;
  const std::string from = folder.Join("from");
  const std::string to = folder.Join("to");
  ASSERT_THAT(WriteFileAtomically(from, "new", 0600), testing::IsOk());
  ASSERT_THAT(WriteFileAtomically(to, "old", 0600), testing::IsOk());
  ASSERT_THAT(Rename(from, to), testing::IsOk());
  EXPECT_EQ(ReadOrDie(to), "new");
  EXPECT_FALSE(*PathExists(from));
  const Error error = Rename(from, to);
  EXPECT_EQ(error.SystemCode(), ENOENT);
  EXPECT_EQ(error.Message(), "rename " + from + " " + to + ": No such file or directory");
}

TEST(FileTest, WriteFileAtomicallyReplacesTheFileAndLeavesNothingElse) {
  ::umask(022);
  testing::TempFolder folder;
  const std::string path = folder.Join("state.json");
  ASSERT_THAT(WriteFileAtomically(path, "first", 0600), testing::IsOk());
  EXPECT_EQ(ModeOf(path), 0600);
  ASSERT_THAT(WriteFileAtomically(path, "second", 0644), testing::IsOk());
  EXPECT_EQ(ReadOrDie(path), "second");
  EXPECT_EQ(ModeOf(path), 0644);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().string(), path);
    ++entries;
  }
  EXPECT_EQ(entries, 1);

  const Error error = WriteFileAtomically(folder.Join("missing/state.json"), "x", 0600);
  EXPECT_EQ(error.SystemCode(), ENOENT);
}

TEST(FileTest, CreateDirectoriesCreatesEveryLevel) {
  testing::TempFolder folder;
  const std::string nested = folder.Join("Windows/System32/config");
  ASSERT_THAT(CreateDirectories(nested), testing::IsOk());
  EXPECT_TRUE(IsDirectory(nested));
  EXPECT_THAT(CreateDirectories(nested), testing::IsOk());

  const std::string file = folder.Join("file");
  ASSERT_THAT(WriteFileAtomically(file, "x", 0600), testing::IsOk());
  const Error error = CreateDirectories(JoinPath(file, "below"));
  ASSERT_FALSE(error.ok());
  EXPECT_THAT(error.Message(), HasSubstr(file));
}

TEST(JoinPathTest, NormalisesSeparatorsOfTheName) {
  struct Case {
    std::string base;
    std::string name;
    std::string joined;
  };
  const Case cases[] = {
      {"/a", "data\\verifier.db", "/a/data/verifier.db"},
      {"/a", "data/verifier.db", "/a/data/verifier.db"},
      {"/a", "", "/a"},
      {"/a/", "log", "/a/log"},
      {"/a", "\\log", "/a/log"},
      {"/a", "\\", "/a"},
      {"/", "etc", "/etc"},
      {"", "data\\x", "data/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.base, c.name), c.joined) << c.base << " + " << c.name;
  }
}

}  // namespace
}  // namespace corvqxia::platform
