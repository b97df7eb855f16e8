#include "lib/updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::updater {
namespace {

// An updater over a graph of the test's choosing, recording the steps it runs.
class FakeUpdater final : public IUpdater {
 public:
  FakeUpdater(std::vector<UpdaterEdge> edges, int stored, int current,
              std::set<std::string> missing = {}, std::string failing = "")
      : edges_(std::move(edges)), stored_(stored), current_(current) {
    for (const UpdaterEdge& edge : edges_) {
      const std::string name =
          "Updater_" + std::to_string(edge.from) + "_" + std::to_string(edge.to);
      if (missing.contains(name)) continue;
      addStep(name, [this, name, failing] {
        ran.push_back(name);
        return name == failing ? Error::New("boom") : Error();
      });
    }
  }

  std::string_view typeName() const override { return "FakeUpdater"; }
  std::vector<UpdaterEdge> getEdges() const override { return edges_; }
  Result<int> getFromVersion() const override { return stored_; }
  int getToVersion() const override { return current_; }
  Error SetVersion(int version) const override {
    written = version;
    return Error();
  }

  std::vector<std::string> ran;
  mutable std::optional<int> written;

 private:
  std::vector<UpdaterEdge> edges_;
  int stored_;
  int current_;
};

class UpdateTest : public ::testing::Test {
 protected:
  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
};

const std::vector<UpdaterEdge> kChain = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};

TEST_F(UpdateTest, EqualVersionsDoNothing) {
  FakeUpdater updater(kChain, 6, 6);
  ASSERT_TRUE(Update(updater).ok());
  EXPECT_TRUE(updater.ran.empty());
  EXPECT_FALSE(updater.written.has_value());
  EXPECT_TRUE(log_.Logged("info", "Start to update FakeUpdater"));
  EXPECT_TRUE(log_.Logged("info", "Already Up-to-date"));
}

TEST_F(UpdateTest, RunsTheShortestPathInOrderThenWritesTheVersion) {
  FakeUpdater updater({{1, 2}, {2, 3}, {3, 4}, {1, 3}}, 1, 4);
  ASSERT_TRUE(Update(updater).ok());
  EXPECT_EQ(updater.ran, (std::vector<std::string>{"Updater_1_3", "Updater_3_4"}));
  EXPECT_EQ(updater.written, 4);
  EXPECT_TRUE(log_.Logged("info", "Update FakeUpdater success from 1 to 4"));
}

TEST_F(UpdateTest, NoPathFromOutsideTheGraphOrAboveTheCurrentVersion) {
  for (int stored : {7, 0}) {
    FakeUpdater updater(kChain, stored, 6);
    Error err = Update(updater);
    EXPECT_TRUE(err.Is(ErrNoPath())) << stored;
    EXPECT_EQ(err.Message(), "Updater find no path");
    EXPECT_TRUE(updater.ran.empty());
    EXPECT_FALSE(updater.written.has_value());
    EXPECT_TRUE(log_.Logged("error",
                            "Failed to find update path from " + std::to_string(stored) + " to 6"));
  }
}

TEST_F(UpdateTest, MissingStepStopsBeforeRunningIt) {
  FakeUpdater updater(kChain, 1, 6, {"Updater_2_3"});
  EXPECT_TRUE(Update(updater).Is(ErrNoEdgeFunction()));
  EXPECT_EQ(updater.ran, std::vector<std::string>{"Updater_1_2"});
  EXPECT_FALSE(updater.written.has_value());
  EXPECT_TRUE(log_.Logged("error", "Cannot find function of Updater_2_3"));
}

TEST_F(UpdateTest, FailingStepStopsTheRestAndWritesNothing) {
  FakeUpdater updater(kChain, 1, 6, {}, "Updater_3_4");
  EXPECT_TRUE(Update(updater).Is(ErrEdgeFailed()));
  EXPECT_EQ(updater.ran, (std::vector<std::string>{"Updater_1_2", "Updater_2_3", "Updater_3_4"}));
  EXPECT_FALSE(updater.written.has_value());
  EXPECT_TRUE(log_.Logged("error", "Updater_3_4 failed, boom"));
}

TEST_F(UpdateTest, VersionFileIsTheBareDecimalText) {
  const std::string path = root_.DataPath("v");
  ASSERT_TRUE(setVersionToFile(path, 6).ok());
  EXPECT_EQ(testing::ReadWholeFile(path), "6");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(setVersionToFile(path, 12).ok());
  EXPECT_EQ(getVersionFromFile(path).value(), 12);

  struct Case {
    std::string text;
    std::optional<int> version;
  };
  for (const Case& c : std::vector<Case>{{"6", 6},
                                         {"+6", 6},
                                         {"-1", -1},
                                         {"6\n", std::nullopt},
                                         {"6\r\n", std::nullopt},
                                         {" 6", std::nullopt},
                                         {"", std::nullopt},
                                         {"six", std::nullopt},
                                         {"99999999999", std::nullopt}}) {
    root_.WriteDataFile("v", c.text);
    Result<int> version = getVersionFromFile(path);
    EXPECT_EQ(version.ok(), c.version.has_value()) << c.text;
    if (version.ok() && c.version) {
      EXPECT_EQ(*version, *c.version);
    }
  }
  EXPECT_FALSE(getVersionFromFile(root_.DataPath("missing")).ok());
}

}  // namespace
}  // namespace corvqxia::updater
