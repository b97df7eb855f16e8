#include "lib/utils/utf16.h"

#include <gtest/gtest.h>

namespace corvqxia {
namespace {

TEST(Utf16Test, RoundTripsEveryPlane) {
  for (const std::string text : {"", "DESKTOP-01", "Användare", "管理员", "\xF0\x9F\x98\x80 ok"}) {
    const Result<std::u16string> wide = Utf8ToUtf16(text);
    ASSERT_TRUE(wide.ok()) << text;
    EXPECT_EQ(*Utf16ToUtf8(*wide), text);
  }
  EXPECT_EQ(*Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
}

TEST(Utf16Test, RefusesMalformedText) {
  for (const std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
    EXPECT_FALSE(Utf8ToUtf16(bad).ok());
  }
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))).ok());
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))).ok());
}

}  // namespace
}  // namespace corvqxia
