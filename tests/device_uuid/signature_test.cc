#include "lib/device_uuid/signature.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/temp_machine_root.h"

namespace corvqxia::device_uuid {
namespace {

class SignatureFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return root_.DataPath("device_signature"); }

  testing::TempMachineRoot root_;
};

TEST_F(SignatureFileTest, SavesCompactJsonInKeyOrderWithEmptyListsAsNull) {
  struct Case {
    DeviceSignature signature;
    std::string json;
  };
  for (const Case& c : {
           Case{{1, "4c4c4544-0042", {"S3R1AL "}, {"aa:bb:cc:dd:ee:ff", "00:11:22:33:44:55"}},
                R"({"version":1,"bios_uuid":"4c4c4544-0042","disk_uuids":["S3R1AL "],)"
                R"("mac_addrs":["aa:bb:cc:dd:ee:ff","00:11:22:33:44:55"]})"},
           Case{{0, "", {}, {}},
                R"({"version":0,"bios_uuid":"","disk_uuids":null,"mac_addrs":null})"},
       }) {
    ASSERT_TRUE(SaveToFile(Path(), c.signature).ok());
    EXPECT_EQ(testing::ReadWholeFile(Path()), c.json);
    Result<DeviceSignature> loaded = LoadFromFile(Path());
    ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
    EXPECT_EQ(*loaded, c.signature);
  }
}

TEST_F(SignatureFileTest, SavedFileIsTheOwnersOnlyAndReplacesALongerOne) {
  ASSERT_TRUE(SaveToFile(Path(), {1, std::string(500, 'u'), {"d"}, {"m"}}).ok());
  ASSERT_TRUE(SaveToFile(Path(), {2, "u", {}, {}}).ok());
  struct stat info {};
  ASSERT_EQ(::stat(Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Result<DeviceSignature> loaded = LoadFromFile(Path());
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(*loaded, (DeviceSignature{2, "u", {}, {}}));
}

TEST_F(SignatureFileTest, ReadsKeysWithoutRegardToCase) {
  root_.WriteDataFile("device_signature",
                      R"({"Version":3,"BIOS_UUID":"x","Disk_Uuids":["d"],"extra":1})");
  Result<DeviceSignature> loaded = LoadFromFile(Path());
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(*loaded, (DeviceSignature{3, "x", {"d"}, {}}));
}

TEST_F(SignatureFileTest, MissingOrCorruptFileIsAnError) {
  EXPECT_FALSE(LoadFromFile(Path()).ok());
  for (const char* corrupt : {"", "{", R"({"version":"1"})", R"({"mac_addrs":"aa"})", "[]"}) {
    root_.WriteDataFile("device_signature", corrupt);
    EXPECT_FALSE(LoadFromFile(Path()).ok()) << corrupt;
  }
}

TEST(SignatureFormatTest, LogsEveryField) {
  EXPECT_EQ(fmt::format("{}", DeviceSignature{1, "u", {"d"}, {"a", "b"}}), "{1 u [d] [a b]}");
  EXPECT_EQ(fmt::format("{}", DeviceSignature{}), "{0  [] []}");
}

}  // namespace
}  // namespace corvqxia::device_uuid
