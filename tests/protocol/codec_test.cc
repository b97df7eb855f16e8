#include "lib/protocol/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/protocol/device.h"
#include "lib/protocol/message.h"
#include "lib/protocol/slice_string.h"

namespace corvqxia::protocol {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Inner {
  std::string Name;
  std::int32_t Count = 0;

  static constexpr auto JsonFields() {
    return Fields(Field("name", &Inner::Name), Field("count", &Inner::Count));
  }
  friend bool operator==(const Inner&, const Inner&) = default;
};

// One member of every kind the codec knows.
struct Sample {
  std::string Text;
  std::string Note;
  std::int64_t Number = 0;
  std::uint16_t Small = 0;
  bool Flag = false;
  std::optional<std::vector<std::string>> List;
  std::vector<Inner> Items;
  std::optional<std::vector<std::uint8_t>> Blob;
  std::optional<Inner> Child;
  RawJson Raw;
  SliceString Secret;

  static constexpr auto JsonFields() {
    return Fields(Field("text", &Sample::Text), Field("note", &Sample::Note, kOmitEmpty),
                  Field("number", &Sample::Number), Field("small", &Sample::Small),
                  Field("flag", &Sample::Flag), Field("list", &Sample::List),
                  Field("items", &Sample::Items), Field("blob", &Sample::Blob),
                  Field("child", &Sample::Child), Field("raw", &Sample::Raw),
                  Field("secret", &Sample::Secret));
  }
  friend bool operator==(const Sample&, const Sample&) = default;
};

// Two keys that differ only in letter case: an exact match wins over a folded one.
struct Cased {
  std::string Lower;
  std::string Upper;

  static constexpr auto JsonFields() {
    return Fields(Field("name", &Cased::Lower), Field("Name", &Cased::Upper));
  }
  friend bool operator==(const Cased&, const Cased&) = default;
};

// A record extended by inheritance, as the pipe's step replies extend their base.
struct Extended : Inner {
  bool Extra = false;

  static constexpr auto JsonFields() {
    return std::tuple_cat(Inner::JsonFields(), Fields(Field("extra", &Extended::Extra)));
  }
  friend bool operator==(const Extended&, const Extended&) = default;
};

constexpr std::string_view kDefaultSample =
    R"({"text":"","number":0,"small":0,"flag":false,"list":null,"items":[],"blob":null,)"
    R"("child":null,"raw":null,"secret":""})";

Sample WithText(std::string text) {
  Sample sample;
  sample.Text = std::move(text);
  return sample;
}

// The expected output with `text` in place of the empty "text".
std::string DefaultWithText(std::string_view text) {
  std::string expected(kDefaultSample);
  expected.replace(expected.find(R"("text":"")") + 7, 2, text);
  return expected;
}

struct EncodeCase {
  const char* name;
  Sample record;
  std::string expected;
};

std::vector<EncodeCase> EncodeCases() {
  std::vector<EncodeCase> cases;
  cases.push_back({"defaults in key order, unfilled lists null, empty key omitted", Sample{},
                   std::string(kDefaultSample)});
  cases.push_back({"html characters and control characters escaped",
                   WithText("<a href=\"x\">&\\\n\r\t\b\f\x01\x1f\x7f/"),
                   DefaultWithText(R"("\u003ca href=\"x\"\u003e\u0026\\\n\r\t\b\f\u0001\u001f)"
                                   "\x7f/\"")});
  cases.push_back({"valid UTF-8 kept, line and paragraph separators escaped",
                   WithText("\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8\xE2\x80\xA9"),
                   DefaultWithText("\"\xC3\xA9\xF0\x9F\x98\x80\\u2028\\u2029\"")});
  cases.push_back({"each invalid UTF-8 byte replaced",
                   WithText("a\xFF"
                            "b\xE2\x82"
                            "c\xC0\xAF"
                            "d\xED\xA0\x80"),
                   DefaultWithText(R"("a\ufffdb\ufffd\ufffdc\ufffd\ufffdd\ufffd\ufffd\ufffd")")});
  {
    Sample filled;
    filled.Note = "n";
    filled.Number = -9007199254740993;
    filled.Small = 65535;
    filled.Flag = true;
    filled.List = std::vector<std::string>{};
    filled.Items = {{"x", 1}, {"y", -2}};
    filled.Blob = std::vector<std::uint8_t>{0x00, 0x01, 0x02, 0xFF};
    filled.Child = Inner{"c", 3};
    filled.Raw.bytes = "{ \"a\" : [1, 2] }";
    filled.Secret.JsonValue = R"("a\"b\u003c")";
    cases.push_back(
        {"filled: empty list as [], raw bytes and secret written unchanged, Base64 bytes", filled,
         R"({"text":"","note":"n","number":-9007199254740993,"small":65535,"flag":true,"list":[],)"
         R"("items":[{"name":"x","count":1},{"name":"y","count":-2}],"blob":"AAEC/w==",)"
         R"("child":{"name":"c","count":3},"raw":{ "a" : [1, 2] },"secret":"a\"b\u003c"})"});
  }
  {
    Sample padding;
    padding.Blob = std::vector<std::uint8_t>{'a', 'b'};
    padding.Items = {{"", 0}};
    std::string expected(kDefaultSample);
    expected.replace(expected.find("\"blob\":null") + 7, 4, "\"YWI=\"");
    expected.replace(expected.find("\"items\":[]") + 8, 2, R"([{"name":"","count":0}])");
    cases.push_back({"one byte of padding, a default element", padding, expected});
  }
  return cases;
}

TEST(Encode, WritesExactBytes) {
  for (const EncodeCase& c : EncodeCases()) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = EncodeJson(c.record);
    ASSERT_TRUE(text.ok()) << text.error().Message();
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(Encode, RecordsWithoutKeysAndTopLevelLists) {
  EXPECT_EQ(*EncodeJson(GetDeviceStatus{}), "{}");
  EXPECT_EQ(*EncodeJson(std::vector<Inner>{{"a", 1}}), R"([{"name":"a","count":1}])");
  EXPECT_EQ(*EncodeJson(std::optional<std::vector<Inner>>{}), "null");
  EXPECT_EQ(*EncodeJson(Extended{{"a", 1}, true}), R"({"name":"a","count":1,"extra":true})");
}

struct AllOmittable {
  std::int32_t Number = 0;
  bool Flag = false;
  std::vector<std::string> List;
  std::optional<std::vector<std::string>> Maybe;
  std::vector<std::uint8_t> Blob;
  RawJson Raw;

  static constexpr auto JsonFields() {
    return Fields(Field("number", &AllOmittable::Number, kOmitEmpty),
                  Field("flag", &AllOmittable::Flag, kOmitEmpty),
                  Field("list", &AllOmittable::List, kOmitEmpty),
                  Field("maybe", &AllOmittable::Maybe, kOmitEmpty),
                  Field("blob", &AllOmittable::Blob, kOmitEmpty),
                  Field("raw", &AllOmittable::Raw, kOmitEmpty));
  }
};

TEST(Encode, OmitsEmptyValuesOfEveryKind) {
  EXPECT_EQ(*EncodeJson(AllOmittable{}), "{}");
  const AllOmittable filled{-1, true, {"a"}, std::vector<std::string>{}, {1}, {"[]"}};
  EXPECT_EQ(*EncodeJson(filled),
            R"({"number":-1,"flag":true,"list":["a"],"maybe":[],"blob":"AQ==","raw":[]})");
}

TEST(Encode, RefusesRawBytesThatAreNotOneJsonValue) {
  struct Case {
    const char* name;
    Sample record;
    const char* path;
  };
  Sample bad_raw;
  bad_raw.Raw.bytes = "{\"a\":";
  Sample two_values;
  two_values.Raw.bytes = "1 2";
  Sample cleared;
  cleared.Secret.JsonValue = "\"s3cr3t\"";
  cleared.Secret.Clear();
  for (const Case& c : {Case{"truncated raw", bad_raw, "json: raw: "},
                        Case{"two values", two_values, "json: raw: "},
                        Case{"wiped secret", cleared, "json: secret: "}}) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = EncodeJson(c.record);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().Message(),
              std::string(c.path) + "raw value is not one valid JSON value");
  }
}

struct DecodeCase {
  const char* name;
  std::string input;
  Sample expected;
};

Sample Prefilled() {
  Sample sample;
  sample.Text = "kept";
  sample.Number = 7;
  sample.Flag = true;
  sample.List = std::vector<std::string>{"old"};
  sample.Child = Inner{"old", 1};
  return sample;
}

std::vector<DecodeCase> DecodeCases() {
  std::vector<DecodeCase> cases;
  {
    Sample s = Prefilled();
    s.Text = "a";
    s.Number = 5;
    s.Small = 6;
    s.Flag = false;
    cases.push_back(
        {"keys in any letter case", R"({"TEXT":"a","Number":5,"sMaLl":6,"FLAG":false})", s});
  }
  {
    Sample s = Prefilled();
    s.Text = "t";
    cases.push_back({"unknown keys skipped whatever they hold",
                     R"({"zzz":{"a":[1,{"b":null}],"c":"\"}"},"text":"t","n":-1.5e3,"f":false})",
                     s});
  }
  cases.push_back({"missing keys leave the target as it was", "{}", Prefilled()});
  {
    Sample s = Prefilled();
    s.List.reset();
    s.Child.reset();
    cases.push_back(
        {"null leaves scalars and records, empties lists and optionals",
         R"({"text":null,"number":null,"flag":null,"list":null,"child":null,"items":null})", s});
  }
  {
    Sample s = Prefilled();
    s.List = std::vector<std::string>{};
    s.Items = {{"i", 2}, {"j", 0}};
    s.Child = Inner{"old", 9};
    cases.push_back(
        {"lists replaced, nested records merged",
         R"({"list":[],"items":[{"name":"i","count":2},{"name":"j"}],"child":{"count":9}})", s});
  }
  {
    Sample s = Prefilled();
    s.Text = "\xC3\xA9\xF0\x9F\x98\x80\n/\"\\<\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD";
    cases.push_back({"escapes decoded, lone surrogates and invalid bytes become U+FFFD",
                     "{\"text\":\"\\u00e9\\ud83d\\ude00\\n\\/\\\"\\\\\\u003c\\ud800x\\udc00\xFF\"}",
                     s});
  }
  {
    Sample s = Prefilled();
    s.Raw.bytes = "[1, {\"a\" : \"\\u0041\"}]";
    s.Secret.JsonValue = R"("p\"w\u0041")";
    cases.push_back({"raw values kept byte for byte",
                     "{\"raw\" : [1, {\"a\" : \"\\u0041\"}] , \"secret\":\t\"p\\\"w\\u0041\"}", s});
  }
  {
    Sample s = Prefilled();
    s.Blob = std::vector<std::uint8_t>{'a', 'b', 'c', 'd'};
    s.Number = -9223372036854775807 - 1;
    s.Small = 65535;
    cases.push_back(
        {"Base64 with line breaks, integer limits",
         "{\"blob\":\"YWJj\\r\\nZA==\",\"number\":-9223372036854775808,\"small\":65535}", s});
  }
  {
    Sample s = Prefilled();
    s.Text = "second";
    cases.push_back(
        {"a repeated key: the last one wins", R"({"text":"first","Text":"second"})", s});
  }
  return cases;
}

TEST(Decode, FillsRecords) {
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    Sample target = Prefilled();
    Error error = DecodeJson(c.input, target);
    ASSERT_TRUE(error.ok()) << error.Message();
    EXPECT_EQ(target, c.expected);
  }
}

TEST(Decode, PrefersExactKeyMatch) {
  Cased target;
  ASSERT_TRUE(DecodeJson(R"({"NAME":"folded","Name":"exact"})", target).ok());
  EXPECT_EQ(target, (Cased{"folded", "exact"}));
  ASSERT_TRUE(DecodeJson(R"({"name":"lower"})", target).ok());
  EXPECT_EQ(target, (Cased{"lower", "exact"}));
}

TEST(Decode, ExtendedRecordReadsBaseKeys) {
  Extended target;
  ASSERT_TRUE(DecodeJson(R"({"Extra":true,"name":"n","count":2})", target).ok());
  EXPECT_EQ(target, (Extended{{"n", 2}, true}));
}

TEST(Decode, ReportsErrors) {
  struct Case {
    const char* name;
    std::string input;
    std::string error;
  };
  // The record is the first level, so the array opened at offset 7 + 255 is one too many.
  const std::string deep_inside =
      "{\"raw\":" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}";
  std::string deep_error = "json: raw";
  for (int i = 0; i < kMaxJsonDepth - 1; ++i) deep_error += "[0]";
  deep_error += ": syntax error at offset 262: nesting too deep";
  const Case cases[] = {
      {"string for an integer", R"({"number":"5"})", "json: number: expected integer, got string"},
      {"number for a string", R"({"text":5})", "json: text: expected string, got number"},
      {"string for a boolean", R"({"flag":"true"})", "json: flag: expected boolean, got string"},
      {"broken value of the wrong kind", R"({"text":-x})",
       "json: text: syntax error at offset 9: invalid number"},
      {"object for a list", R"({"items":{}})", "json: items: expected array, got object"},
      {"nested path", R"({"items":[{"count":1},{"count":[]}]})",
       "json: items[1].count: expected integer, got array"},
      {"fraction for an integer", R"({"number":1.5})",
       "json: number: expected an integer, got a number with a fraction or exponent"},
      {"exponent for an integer", R"({"number":1e3})",
       "json: number: expected an integer, got a number with a fraction or exponent"},
      {"too large", R"({"small":65536})", "json: small: integer out of range"},
      {"negative for unsigned", R"({"small":-1})", "json: small: integer out of range"},
      {"beyond 64 bits", R"({"number":9223372036854775808})", "json: number: integer out of range"},
      {"bad Base64", R"({"blob":"YWJ"})", "json: blob: invalid Base64 text"},
      {"array for a record", "[]", "json: expected object, got array"},
      {"empty input", "", "json: unexpected end of JSON input"},
      {"only white space", " \n", "json: unexpected end of JSON input"},
      {"not JSON", "hello", "json: syntax error at offset 0: expected a value"},
      {"truncated", R"({"text":"a")", "json: unexpected end of JSON input"},
      {"unterminated string", R"({"text":"abc)", "json: text: unexpected end of JSON input"},
      {"data after the value", R"({} {})",
       "json: syntax error at offset 3: data after the top-level value"},
      {"trailing comma", R"({"text":"a",})",
       "json: syntax error at offset 12: expected a string key"},
      {"missing colon", R"({"text" "a"})",
       "json: syntax error at offset 8: expected ':' after an object key"},
      {"leading zero", R"({"number":01})",
       "json: syntax error at offset 11: expected ',' or '}' after an object member"},
      {"bad literal", R"({"flag":tru})", "json: flag: syntax error at offset 8: invalid literal"},
      {"bad escape", R"({"text":"\x"})",
       "json: text: syntax error at offset 10: invalid escape in string"},
      {"bad unicode escape", R"({"text":"\u12g4"})",
       "json: text: syntax error at offset 11: invalid \\u escape in string"},
      {"control character", "{\"text\":\"a\x01\"}",
       "json: text: syntax error at offset 10: control character in string"},
      {"binary garbage", std::string("\x00\xFF\xFE{\x01", 5),
       "json: syntax error at offset 0: expected a value"},
      {"non-ASCII outside strings", "{\"zzz\":\xC3\xA9}",
       "json: syntax error at offset 7: expected a value"},
      {"nesting too deep", deep_inside, deep_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample target;
    Error error = DecodeJson(c.input, target);
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.Message(), c.error);
  }
}

TEST(Decode, AcceptsNestingUpToTheLimit) {
  // The record itself is one level.
  const std::string input =
      "{\"zzz\":" + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') + "}";
  Sample target;
  EXPECT_TRUE(DecodeJson(input, target).ok());
}

TEST(Decode, ErrorsNeverShowContent) {
  const char* const inputs[] = {
      R"({"number":"TOPSECRET"})", "{\"text\":\"TOPSECRET\x01\"}", R"({"text":"TOPSECRET)",
      R"({"TOPSECRET":[tru]})",    R"({"blob":"TOPSECRET"})",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    Sample target;
    Error error = DecodeJson(input, target);
    ASSERT_FALSE(error.ok());
    EXPECT_THAT(error.Message(), Not(HasSubstr("TOPSECRET")));
  }
}

TEST(SliceString, BytesStripsTheQuotesWithoutUnescaping) {
  struct Case {
    const char* wire;
    const char* bytes;
  };
  for (const Case& c : {Case{R"("abc")", "abc"}, Case{R"("a\"b")", R"(a\"b)"}, Case{R"("")", ""},
                        Case{"x", ""}, Case{"", ""}, Case{"12", ""}, Case{"123", "2"}}) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ((SliceString{c.wire}.Bytes()), c.bytes);
  }
}

TEST(SliceString, ReadsAnyValueRawAndWritesItBack) {
  struct Case {
    const char* input;
    const char* raw;
  };
  for (const Case& c : {Case{R"({"secret":"abc"})", R"("abc")"},
                        Case{R"({"secret":"a\"b\u0041"})", R"("a\"b\u0041")"},
                        Case{R"({"secret":{"k" : [1]}})", R"({"k" : [1]})"},
                        Case{R"({"secret":null})", "null"}, Case{R"({"secret":-1.5})", "-1.5"}}) {
    SCOPED_TRACE(c.input);
    Sample target;
    ASSERT_TRUE(DecodeJson(c.input, target).ok());
    EXPECT_EQ(target.Secret.JsonValue, c.raw);
    Result<std::string> text = EncodeJson(target);
    ASSERT_TRUE(text.ok());
    EXPECT_THAT(*text, HasSubstr(std::string("\"secret\":") + c.raw + "}"));
  }
}

TEST(SliceString, ClearWipesInPlace) {
  SliceString secret{R"("s3cr3t-value")"};
  const char* const where = secret.JsonValue.data();
  const std::size_t size = secret.JsonValue.size();
  secret.Clear();
  EXPECT_EQ(secret.JsonValue.data(), where);
  EXPECT_EQ(secret.JsonValue, std::string(size, '\0'));
}

TEST(Message, KeepsDataRawAndMatchesChannelInAnyCase) {
  const std::string input = R"({"Channel":"user", "DATA" : {"users" : [ {"id":"u\u0031"} ]} })";
  Message message;
  ASSERT_TRUE(DecodeJson(input, message).ok());
  EXPECT_EQ(message.Channel, "user");
  EXPECT_EQ(message.Data.bytes, R"({"users" : [ {"id":"u\u0031"} ]})");
  EXPECT_EQ(*EncodeJson(message), R"({"channel":"user","data":{"users" : [ {"id":"u\u0031"} ]}})");
  EXPECT_EQ(*EncodeJson(Message{"x", {}}), R"({"channel":"x","data":null})");
}

TEST(Message, EncodeMessageWrapsTheEncodedRecord) {
  Result<std::string> text =
      EncodeMessage(channel::kNotifyDevice, NotifyDeviceMessage{"<approve>"});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"channel":"notifyDevice","data":{"action":"\u003capprove\u003e"}})");
  EXPECT_EQ(*EncodeMessage(channel::kLog, std::vector<ActivityMessage>{{"info", 1, "a", "e"}}),
            R"({"channel":"log","data":[{"level":"info","timestamp":1,"actor":"a","event":"e"}]})");
}

}  // namespace
}  // namespace corvqxia::protocol

// A record declared outside the codec's namespace, read by an unqualified call from a third
// namespace, the way runtime::ReadFileToStruct reads stored files.
namespace corvqxia::elsewhere {

struct Stored {
  std::string Name;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("name", &Stored::Name));
  }
};
using protocol::DecodeJson;

}  // namespace corvqxia::elsewhere

namespace corvqxia::caller {
namespace {

template <typename T>
Error ReadLikeTheFileHelpers(std::string_view json, T& target) {
  return DecodeJson(json, target);
}

TEST(Decode, FoundByArgumentDependentLookup) {
  elsewhere::Stored stored;
  ASSERT_TRUE(ReadLikeTheFileHelpers(R"({"Name":"n"})", stored).ok());
  EXPECT_EQ(stored.Name, "n");
}

}  // namespace
}  // namespace corvqxia::caller
