#include "lib/device_uuid/fnv1.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace corvqxia::device_uuid {
namespace {

struct Vector {
  std::string data;
  std::string digest;
};

// The published FNV-1 128-bit test vectors, and a byte above 0x7f (hashed as unsigned).
TEST(Fnv1Test, DigestsOfTheKnownVectors) {
  for (const Vector& v : {
           Vector{"", "6c62272e07bb014262b821756295c58d"},
           Vector{"a", "d228cb69101a8caf78912b704e4a141e"},
           Vector{"ab", "0880945aeeab1be95aa073305526c088"},
           Vector{"abc", "a68bb2a4348b5822836dbc78c6aee73b"},
           Vector{"foobar", "7896bfea9c3c64bf6dc58353d2c293aa"},
           Vector{"\xff", "d228cb69101a8caf78912b704e4a1480"},
       }) {
    EXPECT_EQ(fmt::format("{:02x}", fmt::join(Fnv1Sum128(v.data), "")), v.digest) << v.data;
  }
}

}  // namespace
}  // namespace corvqxia::device_uuid
