#include "lib/websocket/message_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvqxia::websocket {
namespace {

// The log text's ending for data of `size` bytes that was cut.
std::string CutMark(std::size_t size) { return "... (" + std::to_string(size) + " bytes)"; }

// Data that a character or an escape, `token`, crosses the cut at `kMaxLoggedData` or ends at it:
// filler up to `at`, the token, then more filler.
std::string DataWithTokenAt(std::size_t at, const std::string& token) {
  return std::string(at, 'a') + token + std::string(64, 'a');
}

TEST(MessageLogTest, LongDataIsCutWithoutSplittingACharacterOrAnEscape) {
  constexpr std::size_t kLimit = kMaxLoggedData;
  struct Case {
    std::string name;
    std::size_t at;  // where the token begins
    std::string token;
    std::size_t cut;  // the expected length of the data kept
  };
  const std::vector<Case> cases = {
      {"plain", kLimit - 1, "b", kLimit},
      {"two-byte character across", kLimit - 1, "\xc3\xa9", kLimit - 1},
      {"three-byte character across", kLimit - 2, "\xe2\x82\xac", kLimit - 2},
      {"character ending at the cut", kLimit - 2, "\xc3\xa9", kLimit},
      {"escape across", kLimit - 3, R"(\u0026)", kLimit - 3},
      {"escape ending at the cut", kLimit - 6, R"(\u0026)", kLimit},
      {"short escape across", kLimit - 1, R"(\")", kLimit - 1},
      {"escaped backslash ending at the cut", kLimit - 2, R"(\\n)", kLimit},
      {"surrogate pair across", kLimit - 8, R"(\ud83d\ude00)", kLimit - 8},
  };
  for (const Case& c : cases) {
    const std::string data = DataWithTokenAt(c.at, c.token);
    const protocol::Message message{"notifyDevice", protocol::RawJson{data}};
    EXPECT_EQ(filterOutSensitive(message),
              "[notifyDevice] " + data.substr(0, c.cut) + CutMark(data.size()))
        << c.name;
  }

  const std::string whole(kLimit, 'a');
  EXPECT_EQ(filterOutSensitiveResponse({"systemInfo", protocol::RawJson{whole}}),
            "[systemInfo] " + whole);
  const std::string longer(kLimit + 1, 'a');
  EXPECT_EQ(filterOutSensitiveResponse({"systemInfo", protocol::RawJson{longer}}),
            "[systemInfo] " + whole + CutMark(kLimit + 1));
}

// A long user list is masked first, then cut: no secret shows, and the size is the list's.
TEST(MessageLogTest, LongUserListIsMaskedThenCut) {
  std::string data = R"({"users":[)";
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) data += ',';
    data += R"({"id":"u)" + std::to_string(i) +
            R"(","hashType":"ht","hashMeta":"hm","srpVerifier":"ver","srpSalt":"salt",)"
            R"("totpKey":"totp"})";
  }
  data += "]}";
  const std::string text = filterOutSensitive({"user", protocol::RawJson{data}});

  const std::string start =
      R"([user] {"notFound":null,"forbidden":null,"users":[{"id":"u0","username":"",)"
      R"("displayName":"","hashType":"******","hashMeta":"******","srpVerifier":"******",)";
  EXPECT_TRUE(text.starts_with(start)) << text.substr(0, start.size());
  EXPECT_TRUE(text.ends_with(CutMark(data.size()))) << text.substr(text.size() - 64);
  EXPECT_LE(text.size(),
            std::string("[user] ").size() + kMaxLoggedData + CutMark(data.size()).size());
  for (const char* secret : {"\"ht\"", "\"hm\"", "\"ver\"", "\"salt\"", "\"totp\""}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// Scripts, their output and download tokens never reach the log: a script shows as its size and
// SHA-256, an upgrade's URL without its query.
TEST(MessageLogTest, ScriptsOutputsAndUrlQueriesAreLeftOut) {
  struct Case {
    std::string channel;
    bool incoming;
    std::string data;
    std::string logged;
    std::string secret;
  };
  const std::vector<Case> cases = {
      {"commandDownload", true, R"({"commandID":"c-1","content":"ZWNobyBwYXNzPXMzY3JldA=="})",
       R"([commandDownload] {"success":false,"commandID":"c-1","contentVersion":"","timeout":0,)"
       R"("logSizeLimit":0,"trigger":"","runOn":"","runAs":"","type":"","content":"(24 bytes, )"
       R"x(sha256 0fcc7c9a4b335f4c4c5d973681753740ed32037e14ba60667aed46d1873f4746)"})x",
       "ZWNob"},
      {"commandFinish", false, R"({"jobID":"j-1","log":"pass=s3cret\n"})",
       R"([commandFinish] {"jobID":"j-1","commandID":"","contentVersion":"","timeout":0,)"
       R"("triggerBy":"","runAs":"","exitCode":0,"status":"","startTime":0,"endTime":0,)"
       R"("log":"(12 bytes, sha256 )"
       R"x(455b84153677650f3e3f852b455cdec9e25bfa4544859297f025c8f5070b8147)"})x",
       "s3cret"},
      {"deviceUpgrade", true, R"({"build_number":"402","url":"https://h/a.msi?token=t0ken#x"})",
       R"([deviceUpgrade] {"major":"","minor":"","hotfix":"","build_number":"402",)"
       R"("url":"https://h/a.msi?******","checksum":""})",
       "t0ken"},
  };
  for (const Case& c : cases) {
    const protocol::Message message{c.channel, protocol::RawJson{c.data}};
    const std::string text =
        c.incoming ? filterOutSensitive(message) : filterOutSensitiveResponse(message);
    EXPECT_EQ(text, c.logged) << c.channel;
    EXPECT_EQ(text.find(c.secret), std::string::npos) << c.channel;
  }
}

}  // namespace
}  // namespace corvqxia::websocket
