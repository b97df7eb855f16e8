#include "lib/logger/component_levels.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace corvqxia::logger {
namespace {

using Levels = std::map<std::string, std::int64_t>;

TEST(ComponentLevelsTest, ReadsCleanEntriesAndIgnoresTheRest) {
  const struct {
    std::string content;
    Levels want;
  } cases[] = {
      {"lib_db=5", {{"lib_db", 5}}},
      {"lib_db=5\n", {{"lib_db", 5}}},
      {"lib_db=5\nlib_ipc=6\n", {{"lib_db", 5}, {"lib_ipc", 6}}},
      // A carriage return makes the level unclean, except on a last line without line end.
      {"lib_db=5\r\n", {}},
      {"lib_db=5\r\nlib_ipc=6", {{"lib_ipc", 6}}},
      {"lib_db=5\r\nlib_ipc=6\r\n", {}},
      {"=5", {{"", 5}}},
      {"lib_db=+5\nlib_ipc=-1", {{"lib_db", 5}, {"lib_ipc", -1}}},
      {"lib_db=5=6", {}},
      {"lib_db", {}},
      {"lib_db=", {}},
      {"lib_db= 5", {}},
      {"lib_db=5 ", {}},
      {"lib_db=0x5", {}},
      {"lib_db=five", {}},
      {"lib_db=+-5", {}},
      {"lib_db=99999999999999999999", {}},
      {"lib_db=5\nlib_db=3", {{"lib_db", 3}}},
      {"", {}},
  };
  testing::TempFolder dir;
  for (const auto& c : cases) {
    EXPECT_EQ(getComponentLevelsFromFile(dir.WriteFile("component.debug", c.content)), c.want)
        << c.content;
  }
}

TEST(ComponentLevelsTest, AMissingFileHasNoEntries) {
  testing::TempFolder dir;
  EXPECT_TRUE(getComponentLevelsFromFile(dir.Join("component.debug")).empty());
}

}  // namespace
}  // namespace corvqxia::logger
