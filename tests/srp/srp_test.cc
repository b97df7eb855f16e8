#include "lib/srp/srp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/srp/appendix_b.h"

namespace corvqxia::srp {
namespace {

std::vector<std::uint8_t> Unhex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::vector<std::uint8_t> Copy(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

// A random source that hands out `secret`, which must be exactly as long as what is asked.
RandomSource Fixed(std::vector<std::uint8_t> secret) {
  return [secret](std::span<std::uint8_t> out) {
    EXPECT_EQ(out.size(), secret.size());
    std::copy_n(secret.begin(), std::min(out.size(), secret.size()), out.begin());
    return Error();
  };
}

Number KOf(const Group& group) {
  Result<Number> k = Multiplier(group);
  EXPECT_TRUE(k.ok()) << k.error().Message();
  return k.ok() ? *k : Number();
}

// A client and a server of one exchange over the 2048-bit group with random secrets, A given to
// the server and B to the client.
struct Exchange {
  const Group* group = FindGroup(kGroup2048);
  Number x = NumberFromString("5EC7E7");
  Number k = KOf(*group);
  SRP client = *NewSRPClient(group, x, k);
  SRP server = *NewSRPServer(group, *ModExp(*group, group->g, x), k);

  Exchange() {
    EXPECT_TRUE(server.SetOthersPublic(client.EphemeralPublic()).ok());
    EXPECT_TRUE(client.SetOthersPublic(server.EphemeralPublic()).ok());
  }
};

// Known answers computed independently with Python (hashlib.sha256 and pow): x and the ephemeral
// secrets a and b are given; v = g^x mod N, k = H(N || PAD(g)), A, B, u = H(A || B) over minimal
// bytes, S, K = H(S), M and the client proof H(A || M || K). Secrets are max(ExponentSize, 32)
// bytes. The short cases have secrets chosen so that A or B has fewer minimal bytes than N.
struct KnownAnswer {
  const char* name;
  int group;
  const char* a;
  const char* b;
  const char* x;
  const char* salt;  // hexadecimal text, as stored
  const char* identity;
  std::size_t a_size;  // minimal bytes of A
  std::size_t b_size;  // minimal bytes of B
  const char* key;
  const char* m;
  const char* client_proof;
};

const KnownAnswer kKnownAnswers[] = {
    {"2048", 3, "bd93b21d979267c79e21d65f770b28e392714da8ec68b2ff0742efdd1423498f",
     "115f5458d73245961346cac677eb31857f94d69874fd77ec075d26573a58ef90",
     "a60d404d1366f874b6f1c20308b02221a73ba549423b672f143828b48ed0879c",
     "0102030405060708090A0B0C0D0E0F10", "u-1", 256, 256,
     "a469135a19f6d674203ec9fc38c41270599a192c7517bf5c4ffeae33c7f24b98",
     "7069a5aafc44d8ef85171fb402ff5342f39f0303c93f3624d4e36510f8e21ad4",
     "c72a5f6eac794adffa9f5cdebfd1a7238f2e7b38e833a3fd055da189e99f352f"},
    {"2048 salt 00", 3, "ae6ce34291ca9fec77543738480885bbd759a2956e391decc11f0bddef5b156f",
     "6f984a57be1cfdf620c74908c4786e2b7e3bf33fe8bb929a4a95d02876efb04b",
     "4654ba99f94355d227942be53e88ca93d3251a37fd7c7ee4248d8aacdda6f58d",
     "00A1B2C3D4E5F60718293A4B5C6D7E8F", "u-2", 256, 256,
     "c257088d39f5fa02dfc3cc2de486e8ff592e86c8836db4517312ea44bf8892b7",
     "d978cb91405a003ccdbd745a4793cc10e8674fc7ae374c81d4078d03bf10ab08",
     "ab06da47d5d9efc8aa2facaa4ec4ebdd8c6d5d804856337ce491090e42166261"},
    {"2048 short A", 3, "99bf57559ccad5cab5f0ead0fa5cbeafa7cd533d85e15c526bc1d0c240524982",
     "5a5c5f0b797b869034c2f71e6044f81a86b725de5677c7dd62ed2fc5234c88e3",
     "f5c9846b1cfbb426335617a3466587bc9868ecdf23f678a51da92cebaefc7e9f", "5A5A5A5A", "u-3", 255,
     256, "63a5b625896d0b7f3211ab1f8da95cab1d484d2d43ca89dc536ae0b5baf66a81",
     "7785ebf92b9e69232d3d6fd86bdf887e7e08dcc2b3e8aa09d03c5c01f26f1dc2",
     "3a6739e00a4d0225b274aec60946b99a2f63a7ed26bf70f7786a338ed714d500"},
    {"2048 short B", 3, "6d85a354601d46df8397a7fa2076576e924f62d074a6113a3a84dce971b28580",
     "2fa508c7c647bca2715e1d414a2b1e9a443b984d5323aa90fed42bfbf13eb0f5",
     "d713f6d069907c19c0f0774a5d7f5649bd2ad8a42adb7d9f18340a883a761485", "5A5A5A5A", "u-4", 256,
     255, "7c8449d6280b559564b1004d2a484b129bf43a0053892240ca6084649bd45219",
     "c88a22f9d9d7e71b2543c708144a8cb983c298c46d80e6c20fb5cd21f5b8abf2",
     "c044fd4871b1e43e8737dec26b3f82f59957113616d098d09a9bb7f26843685a"},
    {"3072", 4, "5fa6fa2a292fccc45ff7bfbda57e822b7091acd763dcc5869b1f87ccb655942e",
     "9bbfd0e7d2dbef02f5ae5382888ce0030b66cecddcab6fbfb19d7e85f88a95c3",
     "091a209657042cd3765883da997323c234fe6376d2960f137aa783b1dc6c92f2",
     "0102030405060708090A0B0C0D0E0F10", "u-5", 384, 384,
     "9780d919dae4202209801ef5427418d78d5cc74c08f743e1efb97dadee4c6d35",
     "c4a716c37bf42f61aa898882fb4ef2f42a0d4f306315f78eba473b7035905cd9",
     "880223848ec9f93978dfb487e86ba5fa41ff8f8333b456d0d84505e4eb858d27"},
    {"4096", 5, "e22401e31e6a4a5f6125268ca0033b8b580bec67bab1bd44ee521b28c674acf60836763a21f9",
     "9aaaa66bd60891709ff946cf2039365ac5acfb1ba54f6beb110a82ddd20340759864a8892cba",
     "f3af12842e184bfb4f45c9109fa9576f026e2db857e741b87579af3616124aee",
     "0102030405060708090A0B0C0D0E0F10", "u-6", 512, 512,
     "b666e6400d0a1a73a4b79ca52676a3125e0e3003b82020d3c62ea4cfcee82409",
     "928d3a86effc405302dfff0e5481452e1fa36a9f2c4af0432bc9dae84393b2d7",
     "245cc3ff3a548283c2c7342c32fc0c82fb220e9df4db241a63e211ff6c99ada9"},
    {"6144", 6,
     "a281028acf2a4d48e56df9103b3b8f06ddb78b899afd73ca8e3eb9fd1cc5200c3ac7f720b00aacc203b2ee",
     "0626d249c6e95c8c5c500433b774aee5fce031664ef563e098684498469f8d28bcb3403786fd8445532b02",
     "0632e24d6dc089f812620b17d73af0bd02889f7a487dac8c3be260ee1bb4b715",
     "0102030405060708090A0B0C0D0E0F10", "u-7", 768, 768,
     "fe2c34e01ac0b10eab45a1d1961d6e28cf92ee4918f65a02c52915c7d8967863",
     "6dec03f30de07d3407b7a8a97040152ec50fd3ab1d1463a93bbcc4a568f4b79d",
     "badece9dbbc5aac13e47a48fa38a82959553ef5f5920cab39691d52c08faa36c"},
    {"8192 short B", 7,
     "537d1ae6c72e0d76f0955a34141bf475bd0140380f76cf3035f44a6dd78f5813024c7d58f36e51e6b940932850cc0"
     "1b3",
     "5fd1d255e4abb624c3d8d14894f409d24736fa5edca9dbe6a3a601da9f82cddd27ad5f3e6cbad2e0e6f67c78c56cb"
     "18a",
     "64b200d3ef06e53529fa740e1013c7edbcba3fce766bd1cc033455c3a109e57f",
     "0102030405060708090A0B0C0D0E0F10", "p\xC3\xA4ssw\xC3\xB6rd-id", 1024, 1023,
     "01c7f228fefd81baf5ad4b6c6437951e2a7254f00b47c1c9f7aaf609b336c64b",
     "a05caac28da7eba8eadfb00fa603eabb36883f00e0524ff8cca5882b1dc72b68",
     "fb762d9a7ebbb0148f77cebd75eb69a11189d176d57743a5a7eade288713b579"},
};

TEST(SrpTest, ClientAndServerAgreeOnTheKnownAnswers) {
  for (const KnownAnswer& c : kKnownAnswers) {
    SCOPED_TRACE(c.name);
    const Group* group = FindGroup(c.group);
    ASSERT_NE(group, nullptr);
    const Number k = KOf(*group);
    const Number x = NumberFromString(c.x);
    const Result<Number> v = ModExp(*group, group->g, x);
    ASSERT_TRUE(v.ok());
    Result<SRP> client = NewSRPClient(group, x, k, Fixed(Unhex(c.a)));
    Result<SRP> server = NewSRPServer(group, *v, k, Fixed(Unhex(c.b)));
    ASSERT_TRUE(client.ok()) << client.error().Message();
    ASSERT_TRUE(server.ok()) << server.error().Message();
    EXPECT_EQ(client->EphemeralPublic().Bytes().size(), c.a_size);
    EXPECT_EQ(server->EphemeralPublic().Bytes().size(), c.b_size);
    ASSERT_TRUE(server->SetOthersPublic(client->EphemeralPublic()).ok());
    ASSERT_TRUE(client->SetOthersPublic(server->EphemeralPublic()).ok());

    const Result<std::span<const std::uint8_t>> client_key = client->Key();
    const Result<std::span<const std::uint8_t>> server_key = server->Key();
    ASSERT_TRUE(client_key.ok()) << client_key.error().Message();
    ASSERT_TRUE(server_key.ok()) << server_key.error().Message();
    EXPECT_EQ(Copy(*client_key), Unhex(c.key));
    EXPECT_EQ(Copy(*server_key), Unhex(c.key));

    // The salt enters M as the minimal bytes of its text, leading zero bytes dropped.
    const std::vector<std::uint8_t> salt = NumberFromString(c.salt).Bytes();
    const Result<std::span<const std::uint8_t>> client_m = client->M(salt, c.identity);
    const Result<std::span<const std::uint8_t>> server_m = server->M(salt, c.identity);
    ASSERT_TRUE(client_m.ok() && server_m.ok());
    EXPECT_EQ(Copy(*client_m), Unhex(c.m));
    EXPECT_EQ(Copy(*server_m), Unhex(c.m));

    const Result<std::span<const std::uint8_t>> proof = server->ClientProof();
    ASSERT_TRUE(proof.ok()) << proof.error().Message();
    EXPECT_EQ(Copy(*proof), Unhex(c.client_proof));
    std::vector<std::uint8_t> client_proof = Unhex(c.client_proof);
    EXPECT_TRUE(server->GoodClientProof(client_proof));
    client_proof.back() ^= 0x01;
    EXPECT_FALSE(server->GoodClientProof(client_proof));
    client_proof.pop_back();
    EXPECT_FALSE(server->GoodClientProof(client_proof));
    EXPECT_FALSE(server->GoodClientProof({}));
  }
}

// RFC 5054, Appendix B over its own 1024-bit group: the values that do not depend on the hash
// match the appendix exactly (A = g^a, and B = k*v + g^b with the appendix's SHA-1 k); u, S and
// K differ with SHA-256 and minimal bytes, but both sides still agree.
TEST(SrpTest, PublicValuesOfAppendixB) {
  const Group group = MakeGroup(appendix_b::kGenerator, appendix_b::kPrime, "appendix B", 32);
  const Number k = NumberFromString(appendix_b::kK);
  const Number x = NumberFromString(appendix_b::kX);
  Result<SRP> client = NewSRPClient(&group, x, k, Fixed(Unhex(appendix_b::kA)));
  Result<SRP> server =
      NewSRPServer(&group, NumberFromString(appendix_b::kV), k, Fixed(Unhex(appendix_b::kB)));
  ASSERT_TRUE(client.ok() && server.ok());
  EXPECT_EQ(client->EphemeralPublic(), NumberFromString(appendix_b::kPublicA));
  EXPECT_EQ(server->EphemeralPublic(), NumberFromString(appendix_b::kPublicB));
  ASSERT_TRUE(server->SetOthersPublic(client->EphemeralPublic()).ok());
  ASSERT_TRUE(client->SetOthersPublic(server->EphemeralPublic()).ok());
  ASSERT_TRUE(client->Key().ok() && server->Key().ok());
  EXPECT_EQ(Copy(*client->Key()), Copy(*server->Key()));
}

TEST(SrpTest, TheEphemeralSecretHasAtLeast32Bytes) {
  const struct {
    int group;
    std::size_t size;
  } cases[] = {
      {kGroup2048, 32}, {kGroup3072, 32}, {kGroup4096, 38}, {kGroup6144, 43}, {kGroup8192, 48}};
  for (const auto& c : cases) {
    const Group* group = FindGroup(c.group);
    for (const SRP::Role role : {SRP::Role::kClient, SRP::Role::kServer}) {
      std::size_t asked = 0;
      const RandomSource counting = [&asked](std::span<std::uint8_t> out) {
        asked = out.size();
        return SystemRandom(out);
      };
      EXPECT_TRUE(SRP::New(role, group, Number(7), Number(3), counting).ok());
      EXPECT_EQ(asked, c.size) << group->Label;
    }
  }
}

TEST(SrpTest, ConstructionFailures) {
  const Group* group = FindGroup(kGroup2048);
  const Group zero_modulus = MakeGroup(2, "0", "zero", 32);
  const RandomSource failing = [](std::span<std::uint8_t>) { return Error::New("no entropy"); };
  const struct {
    SRP::Role role;
    const Group* group;
    Number secret;
    RandomSource random;
    const char* error;
  } cases[] = {
      {SRP::Role::kServer, group, Number(7), failing, "Failed to get random bytes: no entropy"},
      {SRP::Role::kClient, group, Number(7), failing, "Failed to get random bytes: no entropy"},
      {SRP::Role::kServer, nullptr, Number(7), SystemRandom, "group not set"},
      {SRP::Role::kClient, nullptr, Number(7), SystemRandom, "group not set"},
      {SRP::Role::kServer, group, Number(), SystemRandom,
       "v must be known before B can be calculated"},
      {SRP::Role::kServer, &zero_modulus, Number(7), SystemRandom,
       "something is wrong if modulus is zero"},
  };
  for (const auto& c : cases) {
    const Result<SRP> srp = SRP::New(c.role, c.group, c.secret, Number(3), c.random);
    ASSERT_FALSE(srp.ok()) << c.error;
    EXPECT_EQ(srp.error().Message(), c.error);
  }
}

TEST(SrpTest, ARefusedPublicValuePoisonsTheExchange) {
  const Number& n = FindGroup(kGroup2048)->n;
  Number twice_n;
  ASSERT_EQ(BN_lshift1(twice_n.get(), n.get()), 1);
  for (const Number& refused : {Number(), n, twice_n}) {
    Exchange exchange;
    EXPECT_FALSE(exchange.server.IsPublicValid(refused));
    const Error error = exchange.server.SetOthersPublic(refused);
    EXPECT_EQ(error.Message(), "invalid public exponent") << refused.Hex();
    const Result<std::span<const std::uint8_t>> key = exchange.server.Key();
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().Message(), "we've got bad data");
  }
}

// Over a modulus not known to be prime, a value that shares a factor with it is refused too.
TEST(SrpTest, APublicValueSharingAFactorWithTheModulusIsInvalid) {
  const Group group = MakeGroup(2, "0F", "fifteen", 32);
  SRP server = *NewSRPServer(&group, Number(4), Number(3));
  const struct {
    unsigned long value;
    bool valid;
  } cases[] = {{4, true}, {16, true}, {3, false}, {5, false}, {30, false}, {0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(server.IsPublicValid(Number(c.value)), c.valid) << c.value;
  }
}

// A + N is valid and acts as A in the arithmetic, but u hashes the bytes as sent: the key differs.
TEST(SrpTest, APublicValueAboveNEntersUAsSent) {
  const Group* group = FindGroup(kGroup2048);
  const Number k = KOf(*group);
  const Number x(12345);
  const Number v = *ModExp(*group, group->g, x);
  const std::vector<std::uint8_t> b(32, 0x42);
  SRP client = *NewSRPClient(group, x, k);
  Number above;
  ASSERT_EQ(BN_add(above.get(), client.EphemeralPublic().get(), group->n.get()), 1);
  SRP server = *NewSRPServer(group, v, k, Fixed(b));
  SRP server_above = *NewSRPServer(group, v, k, Fixed(b));
  ASSERT_TRUE(server.SetOthersPublic(client.EphemeralPublic()).ok());
  ASSERT_TRUE(server_above.SetOthersPublic(above).ok());
  ASSERT_TRUE(client.SetOthersPublic(server.EphemeralPublic()).ok());
  ASSERT_TRUE(server.Key().ok() && server_above.Key().ok() && client.Key().ok());
  EXPECT_EQ(Copy(*server.Key()), Copy(*client.Key()));
  EXPECT_NE(Copy(*server_above.Key()), Copy(*client.Key()));
}

TEST(SrpTest, KeyFailures) {
  const Group* group = FindGroup(kGroup2048);
  const Number k = KOf(*group);
  {
    SRP server = *NewSRPServer(group, Number(9), k);
    EXPECT_EQ(server.Key().error().Message(),
              "failed to calculate u: both A and B must be known to calculate u");
  }
  {
    // An all-zero secret stays zero after the second draw.
    SRP server = *NewSRPServer(group, Number(9), k, Fixed(std::vector<std::uint8_t>(32)));
    ASSERT_TRUE(server.SetOthersPublic(Number(5)).ok());
    EXPECT_EQ(server.Key().error().Message(), "cannot make Key with my ephemeral secret");
  }
  for (const auto& [x, client_k] : {std::pair{Number(), k}, std::pair{Number(5), Number()}}) {
    SRP client = *NewSRPClient(group, x, client_k);
    ASSERT_TRUE(client.SetOthersPublic(Number(5)).ok());
    EXPECT_EQ(client.Key().error().Message(), "not enough is known to create Key");
  }
}

TEST(SrpTest, ProofFailures) {
  Exchange exchange;
  const std::vector<std::uint8_t> salt = {1, 2, 3};
  EXPECT_EQ(exchange.server.M(salt, "u").error().Message(),
            "don't try to prove anything before you have the key");
  ASSERT_TRUE(exchange.server.Key().ok());
  EXPECT_EQ(exchange.server.ClientProof().error().Message(),
            "not enough pieces in place to construct client proof");
  EXPECT_FALSE(exchange.server.GoodClientProof(std::vector<std::uint8_t>(32)));
  ASSERT_TRUE(exchange.client.Key().ok());
  ASSERT_TRUE(exchange.client.M(salt, "u").ok());
  EXPECT_EQ(exchange.client.ClientProof().error().Message(),
            "don't construct client proof until server is proved");
}

TEST(SrpTest, KeyMAndProofAreComputedOnce) {
  Exchange exchange;
  const std::vector<std::uint8_t> key = Copy(*exchange.server.Key());
  EXPECT_EQ(Copy(*exchange.server.Key()), key);
  const std::vector<std::uint8_t> m = Copy(*exchange.server.M(std::vector<std::uint8_t>{1}, "a"));
  EXPECT_EQ(Copy(*exchange.server.M(std::vector<std::uint8_t>{2}, "b")), m);
  ASSERT_TRUE(exchange.client.Key().ok());
  EXPECT_EQ(Copy(*exchange.client.M(std::vector<std::uint8_t>{1}, "a")), m);
  // A refused value afterwards forgets the key.
  EXPECT_FALSE(exchange.server.SetOthersPublic(Number()).ok());
  EXPECT_EQ(exchange.server.Key().error().Message(), "we've got bad data");
}

}  // namespace
}  // namespace corvqxia::srp
