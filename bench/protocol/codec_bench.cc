// Decoding a large user list into records and encoding it back, beside Boost.JSON's own parse
// and serialisation of the same text in the same run.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/ratio.h"
#include "lib/protocol/user.h"

namespace corvqxia::protocol {
namespace {

constexpr int kUsers = 10000;

// A user list of kUsers users of about 1 KB each, as the cloud sends it.
std::string MakeUserList() {
  UserInfos infos;
  infos.IdType = kIdTypeID;
  infos.NotFound = std::vector<std::string>{"missing-1", "missing-2"};
  infos.Forbidden = std::vector<std::string>{};
  infos.Users.emplace();
  for (int i = 0; i < kUsers; ++i) {
    UserInfo user;
    const std::string n = std::to_string(i);
    user.UserID = "7f3c2a9e-41d8-4b7a-9c5e-" + std::string(12 - n.size(), '0') + n;
    user.Username = "user" + n;
    user.DisplayName = "Jos\xC3\xA9 M\xC3\xBCller <" + n + "> & Co";
    user.HashType = "argon2id";
    user.HashMeta = R"({"memory":65536,"iterations":3,"parallelism":4,"salt":"c2FsdHNhbHQ="})";
    for (int j = 0; j < 512; ++j) user.SrpVerifier.push_back("0123456789abcdef"[(i + j * 7) % 16]);
    for (int j = 0; j < 64; ++j) user.SrpSalt.push_back("0123456789abcdef"[(i + j * 3) % 16]);
    user.UserStatus = "Active";
    user.UID = 100000 + i;
    user.GID = 5000;
    user.TOTPKey = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
    user.Privilege = i % 10 == 0 ? "admin" : "user";
    user.Version = 1700000000000 + i;
    user.License = true;
    infos.Users->push_back(std::move(user));
  }
  Result<std::string> text = EncodeJson(infos);
  if (!text.ok()) std::abort();
  return *std::move(text);
}

const std::string& UserList() {
  static const std::string text = MakeUserList();
  return text;
}

// Each iteration runs both paths once; the counters show their mean times and the ratio.
void BM_UserInfosDecodeEncode(benchmark::State& state) {
  const std::string& text = UserList();
  using Clock = std::chrono::steady_clock;
  Clock::duration codec{};
  Clock::duration reference{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    UserInfos infos;
    if (!DecodeJson(text, infos).ok()) state.SkipWithError("decode failed");
    Result<std::string> encoded = EncodeJson(infos);
    benchmark::DoNotOptimize(encoded);
    const Clock::time_point middle = Clock::now();
    boost::json::value parsed = boost::json::parse(text);
    std::string serialized = boost::json::serialize(parsed);
    benchmark::DoNotOptimize(serialized);
    const Clock::time_point end = Clock::now();
    codec += middle - start;
    reference += end - middle;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["records_ms"] = ms(codec);
  state.counters["boost_json_ms"] = ms(reference);
  bench::ReportRatio(state, ms(codec) / ms(reference));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_UserInfosDecodeEncode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace corvqxia::protocol
