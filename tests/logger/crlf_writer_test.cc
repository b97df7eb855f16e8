#include "lib/logger/crlf_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvqxia::logger {
namespace {

TEST(ToCRLFTest, TurnsEveryLineFeedIntoCarriageReturnLineFeed) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"no line end", "no line end"},
      {"one\n", "one\r\n"},
      {"a\nb\n\nc", "a\r\nb\r\n\r\nc"},
      {"\n", "\r\n"},
      // Without state, an existing carriage return is kept and gains another.
      {"dos\r\n", "dos\r\r\n"},
      {std::string("nul\0\n", 5), std::string("nul\0\r\n", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToCRLF(c.in), c.want);
  }
}

class RecordingWriter final : public Writer {
 public:
  Result<std::size_t> Write(std::string_view data) override {
    if (fail) return Error::New("disk full");
    writes.emplace_back(data);
    return data.size();
  }

  bool fail = false;
  std::vector<std::string> writes;
};

TEST(CrLfWriterTest, WritesEachCallWholeAndCountsTheBytesItWasGiven) {
  auto out = std::make_shared<RecordingWriter>();
  const std::shared_ptr<Writer> writer = NewCrLfWriter(out);

  Result<std::size_t> written = writer->Write("a\nb\n");
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, 4u);
  EXPECT_EQ(out->writes, std::vector<std::string>{"a\r\nb\r\n"});

  out->fail = true;
  written = writer->Write("c\n");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().Message(), "disk full");
}

}  // namespace
}  // namespace corvqxia::logger
