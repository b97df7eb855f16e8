#include "tools/wss_server/pki.h"

#include <gtest/gtest.h>

namespace corvqxia::tools::wss {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kDay = 24h;

CertifiedKey Made(Result<CertifiedKey> made) {
  EXPECT_TRUE(made.ok()) << made.error().Message();
  return made.ok() ? *made : CertifiedKey{};
}

TEST(PkiTest, ServerCertificateFitsItsCaItsNamesAndItsTime) {
  const CertifiedKey ca = Made(MakeCertificateAuthority("Test CA", 30 * kDay));
  const CertifiedKey other_ca = Made(MakeCertificateAuthority("Other CA", 30 * kDay));
  const CertifiedKey server =
      Made(IssueServerCertificate(ca, {"localhost", "127.0.0.1", "::1"}, 7 * kDay));
  EXPECT_TRUE(IsCertifiedKey(ca));
  EXPECT_TRUE(IsCertifiedKey(server));
  EXPECT_FALSE(IsCertifiedKey({server.certificate_pem, ca.private_key_pem}));
  EXPECT_FALSE(IsCertifiedKey({"garbage", server.private_key_pem}));

  struct Case {
    const char* name;
    const CertifiedKey* issuer;
    std::vector<std::string> names;
    std::chrono::seconds margin;
    bool fits;
  };
  const Case cases[] = {
      {"its names", &ca, {"localhost", "127.0.0.1", "::1"}, kDay, true},
      {"some of its names", &ca, {"127.0.0.1"}, kDay, true},
      {"a name it lacks", &ca, {"localhost", "cloud.test"}, kDay, false},
      {"an address it lacks", &ca, {"10.1.2.3"}, kDay, false},
      {"another CA", &other_ca, {"localhost"}, kDay, false},
      {"expiring within the margin", &ca, {"localhost"}, 8 * kDay, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerCertificateFits(server, *c.issuer, c.names, c.margin), c.fits) << c.name;
  }
}

TEST(PkiTest, IssuingNeedsAWholeCa) {
  const CertifiedKey ca = Made(MakeCertificateAuthority("Test CA", kDay));
  EXPECT_FALSE(IssueServerCertificate({ca.certificate_pem, "garbage"}, {"localhost"}, kDay).ok());
}

}  // namespace
}  // namespace corvqxia::tools::wss
