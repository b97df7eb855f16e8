// OpenSSL's table of the RFC 5054 groups is deprecated API; it serves here as an independent copy
// of the groups to check ours against.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "lib/srp/group.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/srp.h>

#include "tests/srp/appendix_b.h"

namespace corvqxia::srp {
namespace {

TEST(GroupTest, TheTableHoldsTheFiveRfc5054Groups) {
  struct Case {
    int key;
    const char* openssl_id;
    const char* label;
    std::size_t exponent_size;
    unsigned long g;
  };
  const Case cases[] = {
      {kGroup2048, "2048", "5054A2048", 27, 2},  {kGroup3072, "3072", "5054A3072", 32, 5},
      {kGroup4096, "4096", "5054A4096", 38, 5},  {kGroup6144, "6144", "5054A6144", 43, 5},
      {kGroup8192, "8192", "5054A8192", 48, 19},
  };
  for (const Case& c : cases) {
    const Group* group = FindGroup(c.key);
    ASSERT_NE(group, nullptr) << c.key;
    const SRP_gN* reference = SRP_get_default_gN(c.openssl_id);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(BN_cmp(group->n.get(), reference->N), 0) << c.label;
    EXPECT_EQ(BN_cmp(group->g.get(), reference->g), 0) << c.label;
    EXPECT_EQ(group->g, Number(c.g)) << c.label;
    EXPECT_EQ(group->Label, c.label);
    EXPECT_EQ(group->ExponentSize, c.exponent_size) << c.label;
    EXPECT_NE(group->mont, nullptr) << c.label;
    EXPECT_TRUE(group->nIsPrime) << c.label;
  }
  EXPECT_EQ(FindGroup(2), nullptr);
  EXPECT_EQ(FindGroup(8), nullptr);
  EXPECT_EQ(FindGroup(kGroup2048), FindGroup(kGroup2048));
}

// k = H(N || PAD(g)). Expected values: Python's hashlib.sha256 over the same layout, which with
// SHA-1 instead gives the k of RFC 5054, Appendix B for its 1024-bit group.
TEST(GroupTest, MultiplierHashesNAndThePaddedGenerator) {
  const Group appendix = MakeGroup(appendix_b::kGenerator, appendix_b::kPrime, "appendix B", 32);
  const struct {
    const Group* group;
    const char* k;
  } cases[] = {
      {FindGroup(kGroup2048), "05B9E8EF059C6B32EA59FC1D322D37F04AA30BAE5AA9003B8321E21DDB04E300"},
      {&appendix, "1A1A4C140CDE70AE360C1EC33A33155B1022DF951732A476A862EB3AB8206A5C"},
  };
  for (const auto& c : cases) {
    const Result<Number> k = Multiplier(*c.group);
    ASSERT_TRUE(k.ok()) << k.error().Message();
    EXPECT_EQ(*k, NumberFromString(c.k)) << c.group->Label;
  }
}

TEST(GroupTest, ModExpGivesTheVerifierOfAppendixB) {
  const Group appendix = MakeGroup(appendix_b::kGenerator, appendix_b::kPrime, "appendix B", 32);
  const Result<Number> v =
      ModExp(appendix, appendix.g, NumberFromString(appendix_b::kX), /*ctx=*/nullptr);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(*v, NumberFromString(appendix_b::kV));
}

TEST(GroupTest, ModExpRefusesAGroupWithoutAnOddModulus) {
  for (const char* prime : {"", "0", "1", "10"}) {
    const Group group = MakeGroup(2, prime, "bad", 32);
    EXPECT_EQ(group.mont, nullptr) << prime;
    EXPECT_FALSE(ModExp(group, group.g, Number(3)).ok()) << prime;
  }
}

}  // namespace
}  // namespace corvqxia::srp
