// Every channel record: its keys on the wire, in order, and a round trip through the codec.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/protocol/command.h"
#include "lib/protocol/device.h"
#include "lib/protocol/message.h"
#include "lib/protocol/slice_string.h"
#include "lib/protocol/tenant.h"
#include "lib/protocol/user.h"

namespace corvqxia::protocol {
namespace {

// The keys each record writes, in wire order.
template <typename T>
constexpr std::string_view kWireKeys = "(missing from the table)";

// clang-format off
template <> constexpr std::string_view kWireKeys<Message> = "channel,data";
template <> constexpr std::string_view kWireKeys<WebsocketClientInfo> = "tenant,role,uuid";
template <> constexpr std::string_view kWireKeys<GetDeviceMetaKey> = "";
template <> constexpr std::string_view kWireKeys<GetDeviceStatus> = "";
template <> constexpr std::string_view kWireKeys<DeviceMetaKeyMessage> = "key";
template <> constexpr std::string_view kWireKeys<DeviceStatusMessage> = "status";
template <> constexpr std::string_view kWireKeys<NotifyDeviceMessage> = "action";
template <> constexpr std::string_view kWireKeys<ErrorMessage> = "code,message,timestamp";
template <> constexpr std::string_view kWireKeys<DeviceUpgrade> =
    "major,minor,hotfix,build_number,url,checksum";
template <> constexpr std::string_view kWireKeys<SystemInfo> =
    "platform,hostname,agentVersion,agentApiVersion,cpuBrand,cpuPhysicalCores,cpuLogicalCores,"
    "memory,uuid,serialNumber,os,osVersion,arch";
template <> constexpr std::string_view kWireKeys<SystemStatus> =
    "uptime,storageTotal,storageUsage,diskEncrypted,primaryIp";
template <> constexpr std::string_view kWireKeys<DeviceLogMessage> = "file,logs";
template <> constexpr std::string_view kWireKeys<ActivityMessage> = "level,timestamp,actor,event";
template <> constexpr std::string_view kWireKeys<GetUsers> = "users,idType";
template <> constexpr std::string_view kWireKeys<GetSingleUser> = "id,version";
template <> constexpr std::string_view kWireKeys<UserInfos> = "notFound,forbidden,users,idType";
template <> constexpr std::string_view kWireKeys<UserCtx> =
    "id,username,displayName,hashType,hashMeta,srpVerifier,srpSalt,userStatus,uid,gid,totpKey,"
    "privilege,version";
template <> constexpr std::string_view kWireKeys<UserInfo> =
    "id,username,displayName,hashType,hashMeta,srpVerifier,srpSalt,userStatus,uid,gid,totpKey,"
    "privilege,version,license";
template <> constexpr std::string_view kWireKeys<UserChangeMessage> =
    "id,username,event,meta,version";
template <> constexpr std::string_view kWireKeys<GroupChangeMessage> = "event,meta,version";
template <> constexpr std::string_view kWireKeys<LicenseChangedMessage> =
    "assigned_list,unassigned_list";
template <> constexpr std::string_view kWireKeys<GetTenantPublicKey> = "";
template <> constexpr std::string_view kWireKeys<TenantPasswordPolicy> = "";
template <> constexpr std::string_view kWireKeys<TenantKeyMessage> = "key";
template <> constexpr std::string_view kWireKeys<TenantPasswordPolicyMessage> =
    "minPasswordLen,passwordPolicy";
template <> constexpr std::string_view kWireKeys<UserResetPassword> =
    "userId,srpVerifier,srpSalt,encryptedAESKey,encryptedNTPassword,oldSrpVerifier,otp,lang";
template <> constexpr std::string_view kWireKeys<UserResetPasswordMessage> = "success,userId";
template <> constexpr std::string_view kWireKeys<UserRegenOTP> = "userId,lang";
template <> constexpr std::string_view kWireKeys<UserRegenOTPMessage> = "success,userId";
template <> constexpr std::string_view kWireKeys<UserVerifyOTP> = "userId,otp";
template <> constexpr std::string_view kWireKeys<UserVerifyOTPMessage> =
    "success,userId,tenantRSAPublicKey";
template <> constexpr std::string_view kWireKeys<CommandList> = "";
template <> constexpr std::string_view kWireKeys<CommandListItem> =
    "commandID,contentVersion,trigger,runOn,timeout";
template <> constexpr std::string_view kWireKeys<CommandDownload> = "commandID";
template <> constexpr std::string_view kWireKeys<CommandWithContent> =
    "success,commandID,contentVersion,timeout,logSizeLimit,trigger,runOn,runAs,type,content";
template <> constexpr std::string_view kWireKeys<CommandDownloadMessage> =
    "success,commandID,contentVersion,timeout,logSizeLimit,trigger,runOn,runAs,type,content";
template <> constexpr std::string_view kWireKeys<CommandStart> =
    "jobID,commandID,contentVersion,triggerBy";
template <> constexpr std::string_view kWireKeys<CommandStartMessage> = "success,jobID,commandID";
template <> constexpr std::string_view kWireKeys<CommandStop> = "commandID";
template <> constexpr std::string_view kWireKeys<DeletedCommand> = "commandID";
template <> constexpr std::string_view kWireKeys<CommandChange> = "commands,Deleted";
template <> constexpr std::string_view kWireKeys<CommandFinish> =
    "jobID,commandID,contentVersion,timeout,triggerBy,runAs,exitCode,status,startTime,endTime,log";
// clang-format on

// Gives every member a distinct value that is not empty, zero or false, so that a member the
// codec loses shows up in the comparison.
class Filler {
 public:
  template <typename T>
  void Fill(T& value) {
    if constexpr (JsonRecord<T>) {
      std::apply([&](const auto&... field) { (Fill(value.*field.member), ...); }, T::JsonFields());
    } else if constexpr (std::is_same_v<T, bool>) {
      value = true;
    } else if constexpr (std::is_integral_v<T>) {
      value = static_cast<T>(-(++seed_));
    } else if constexpr (std::is_same_v<T, std::string>) {
      value = "v" + std::to_string(++seed_) + " <&> \"\xC3\xA9\"";
    } else if constexpr (std::is_same_v<T, SliceString>) {
      value.JsonValue = "\"s" + std::to_string(++seed_) + "\\\"\\u003c\"";
    } else if constexpr (std::is_same_v<T, RawJson>) {
      value.bytes = "[" + std::to_string(++seed_) + ", {\"k\" : null}]";
    } else {
      FillWrapper(value);
    }
  }

 private:
  template <typename T>
  void FillWrapper(std::optional<T>& value) {
    Fill(value.emplace());
  }
  template <typename T>
  void FillWrapper(std::vector<T>& value) {
    value.resize(2);
    for (T& element : value) Fill(element);
  }

  int seed_ = 0;
};

template <typename T>
class RecordTest : public ::testing::Test {};

using Records = ::testing::Types<
    Message, WebsocketClientInfo, GetDeviceMetaKey, GetDeviceStatus, DeviceMetaKeyMessage,
    DeviceStatusMessage, NotifyDeviceMessage, ErrorMessage, DeviceUpgrade, SystemInfo, SystemStatus,
    DeviceLogMessage, ActivityMessage, GetUsers, GetSingleUser, UserInfos, UserCtx, UserInfo,
    UserChangeMessage, GroupChangeMessage, LicenseChangedMessage, GetTenantPublicKey,
    TenantPasswordPolicy, TenantKeyMessage, TenantPasswordPolicyMessage, UserResetPassword,
    UserResetPasswordMessage, UserRegenOTP, UserRegenOTPMessage, UserVerifyOTP,
    UserVerifyOTPMessage, CommandList, CommandListItem, CommandDownload, CommandWithContent,
    CommandDownloadMessage, CommandStart, CommandStartMessage, CommandStop, DeletedCommand,
    CommandChange, CommandFinish>;
TYPED_TEST_SUITE(RecordTest, Records);

TYPED_TEST(RecordTest, WritesItsKeysInWireOrder) {
  TypeParam record;
  Filler().Fill(record);
  Result<std::string> text = EncodeJson(record);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  const boost::json::value parsed = boost::json::parse(*text);
  ASSERT_TRUE(parsed.is_object()) << *text;
  std::string keys;
  for (const auto& member : parsed.as_object()) {
    if (!keys.empty()) keys.push_back(',');
    keys.append(member.key());
  }
  EXPECT_EQ(keys, kWireKeys<TypeParam>);
}

TYPED_TEST(RecordTest, RoundTrips) {
  TypeParam record;
  Filler().Fill(record);
  Result<std::string> text = EncodeJson(record);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  TypeParam back;
  Error error = DecodeJson(*text, back);
  ASSERT_TRUE(error.ok()) << error.Message();
  EXPECT_EQ(back, record);
  EXPECT_EQ(*EncodeJson(back), *text);
}

TEST(Records, EncodeExactly) {
  struct Case {
    const char* name;
    Result<std::string> text;
    std::string_view expected;
  };
  UserResetPassword reset;
  reset.UserID = "u1";
  reset.SrpVerifier.JsonValue = R"("0a1b")";
  reset.SrpSalt.JsonValue = R"("c2")";
  reset.EncryptedAESKey.JsonValue = R"("k\u003d")";
  reset.EncryptedNTPassword.JsonValue = R"("p")";
  GetUsers by_name{std::vector<GetSingleUser>{}, kIdTypeUsername};
  const Case cases[] = {
      {"reset without old verifier, otp or language", EncodeJson(reset),
       R"({"userId":"u1","srpVerifier":"0a1b","srpSalt":"c2","encryptedAESKey":"k\u003d",)"
       R"("encryptedNTPassword":"p","oldSrpVerifier":""})"},
      {"user request never filled", EncodeJson(GetUsers{}), R"({"users":null,"idType":""})"},
      {"user request with an empty list", EncodeJson(by_name),
       R"({"users":[],"idType":"Username"})"},
      {"regenerate without language", EncodeJson(UserRegenOTP{"u2", ""}), R"({"userId":"u2"})"},
      {"regenerate with language", EncodeJson(UserRegenOTP{"u2", "de"}),
       R"({"userId":"u2","lang":"de"})"},
      {"request without fields", EncodeMessage(channel::kCommandList, CommandList{}),
       R"({"channel":"commandList","data":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.text.ok()) << c.text.error().Message();
    EXPECT_EQ(*c.text, c.expected);
  }
}

TEST(Records, DeletedCommandsReadUnderEitherSpelling) {
  for (const char* key : {"Deleted", "deleted", "DELETED"}) {
    SCOPED_TRACE(key);
    CommandChange change;
    const std::string input = std::string(R"({"commands":[{"commandID":"c1","timeout":30}],")") +
                              key + R"(":[{"commandID":"c2"}]})";
    ASSERT_TRUE(DecodeJson(input, change).ok());
    EXPECT_EQ(change.Commands, (std::vector<CommandListItem>{{"c1", "", "", "", 30}}));
    EXPECT_EQ(change.Deleted, (std::vector<DeletedCommand>{{"c2"}}));
  }
}

TEST(Records, DownloadAnswerCarriesTheCommandAtTheTopLevel) {
  CommandDownloadMessage answer;
  ASSERT_TRUE(DecodeJson(R"({"success":true,"commandID":"c1","type":"powershell",)"
                         R"("content":"Get-Date","logSizeLimit":4096})",
                         answer)
                  .ok());
  EXPECT_TRUE(answer.Success);
  EXPECT_EQ(answer.CommandID, "c1");
  EXPECT_EQ(answer.Type, "powershell");
  EXPECT_EQ(answer.Content, "Get-Date");
  EXPECT_EQ(answer.LogSizeLimit, 4096);
}

TEST(Records, IncomingListsReadFromTheirArrays) {
  std::vector<CommandListItem> commands;
  ASSERT_TRUE(DecodeJson(R"([{"commandID":"a","runOn":"boot"},{"commandID":"b"}])", commands).ok());
  EXPECT_EQ(commands,
            (std::vector<CommandListItem>{{"a", "", "", "boot", 0}, {"b", "", "", "", 0}}));

  UserInfos infos;
  ASSERT_TRUE(DecodeJson(R"({"users":[{"id":"u1","uid":1001,"license":true}],"notFound":null,)"
                         R"("forbidden":["u9"],"idType":"ID"})",
                         infos)
                  .ok());
  ASSERT_TRUE(infos.Users.has_value());
  ASSERT_EQ(infos.Users->size(), 1u);
  EXPECT_EQ((*infos.Users)[0].UserID, "u1");
  EXPECT_EQ((*infos.Users)[0].UID, 1001);
  EXPECT_TRUE((*infos.Users)[0].License);
  EXPECT_FALSE(infos.NotFound.has_value());
  EXPECT_EQ(infos.Forbidden, (std::vector<std::string>{"u9"}));
}

TEST(Records, UserInfoIsTheUserCtxOfItsUserAndItsLicence) {
  const std::string_view input =
      R"({"id":"u1","username":"alice","displayName":"Alice A","hashType":"pbkdf2-sha256",)"
      R"("hashMeta":"{}","srpVerifier":"0a","srpSalt":"1b","userStatus":"Disabled","uid":1001,)"
      R"("gid":500,"totpKey":"K","privilege":"general","version":7,"license":true})";
  UserInfo info;
  ASSERT_TRUE(DecodeJson(input, info).ok());
  UserCtx user;
  ASSERT_TRUE(DecodeJson(input, user).ok());
  const UserCtx& carried = info;
  EXPECT_EQ(carried, user);
  EXPECT_EQ(user.Version, 7);
  EXPECT_FALSE(user.IsEnabled());
  EXPECT_TRUE(info.License);
}

}  // namespace
}  // namespace corvqxia::protocol
