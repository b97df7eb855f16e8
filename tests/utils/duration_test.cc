#include "lib/utils/duration.h"

#include <gtest/gtest.h>

#include <string>

namespace corvqxia {
namespace {

using namespace std::chrono_literals;

TEST(DurationTextTest, HoursMinutesAndSeconds) {
  const struct {
    Duration duration;
    std::string text;
  } cases[] = {
      {0s, "0s"},
      {1h, "1h0m0s"},
      {12h, "12h0m0s"},
      {1min, "1m0s"},
      {90s, "1m30s"},
      {5s, "5s"},
      {1500ms, "1.5s"},
      {250ms, "250ms"},
      {1ms, "1ms"},
      {1500ns, "1.5µs"},
      {7ns, "7ns"},
      {-5s, "-5s"},
      {3723s + 4ms, "1h2m3.004s"},
      {Duration::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.duration), c.text);
}

}  // namespace
}  // namespace corvqxia
