#include "lib/logger/collect_logs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace corvqxia::logger {
namespace {

using Lines = std::vector<std::string>;

TEST(CollectLogsTest, TakesTheLastFiftyPiecesOfEachReadableFile) {
  testing::TempFolder dir;
  std::string service;
  for (int i = 1; i <= 60; ++i) service += "line " + std::to_string(i) + "\r\n";
  dir.WriteFile("service.log", service);
  dir.WriteFile("install.log", "  installed \r\n\tdone");
  dir.WriteFile("stderr.txt", "");
  dir.WriteFile("other.log", "not collected");

  const auto logs = CollectLogs(dir.Join(""));

  // The final line feed leaves an empty last piece, which is one of the fifty.
  Lines want_service;
  for (int i = 12; i <= 60; ++i) want_service.push_back("line " + std::to_string(i));
  want_service.push_back("");
  const std::map<std::string, Lines> want = {
      {"install.log", {"installed", "done"}},
      {"service.log", want_service},
      {"stderr.txt", {""}},
  };
  EXPECT_EQ(logs, want);
}

TEST(CollectLogsTest, KeepsEveryPieceOfAShortFile) {
  const struct {
    std::string content;
    Lines want;
  } cases[] = {
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b", ""}},
      {"\n\n", {"", "", ""}},
      {std::string(49, '\n'), Lines(50, "")},
      {std::string(50, '\n'), Lines(50, "")},
  };
  testing::TempFolder dir;
  for (const auto& c : cases) {
    dir.WriteFile("login.log", c.content);
    EXPECT_EQ(CollectLogs(dir.Join("")).at("login.log"), c.want) << c.content.size();
  }
}

TEST(CollectLogsTest, ReplacesEarlierLogReports) {
  testing::TempFolder dir;
  dir.WriteFile("service.log",
                "time=\"t\" level=info msg=\"sent\"\r\n"
                "time=\"t\" level=debug msg=\">>> [deviceLog] {\\\"service.log\\\":[...]}\"\r\n"
                "  >>> [deviceLog]\r\n"
                ">>> [deviceLo\r\n");
  EXPECT_EQ(CollectLogs(dir.Join("")).at("service.log"),
            (Lines{"time=\"t\" level=info msg=\"sent\"", "[deviceLog] (content)",
                   "[deviceLog] (content)", ">>> [deviceLo", ""}));
}

TEST(CollectLogsTest, AFolderWithoutLogsGivesAnEmptyTable) {
  testing::TempFolder dir;
  EXPECT_TRUE(CollectLogs(dir.Join("")).empty());
  EXPECT_TRUE(CollectLogs(dir.Join("missing")).empty());
}

}  // namespace
}  // namespace corvqxia::logger
