// The self-update against a server on loopback: a download with the right checksum is started by
// the stand-in msiexec found on PATH (the stand-in dpkg on the native machine); everything else (a
// wrong checksum, an error page, too large, a stall, endless redirects) is refused and leaves no
// file behind.

#include "lib/auto_update/auto_update.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/auto_update/update_runner.h"
#include "lib/platform/file.h"
#include "tests/fixtures/test_pki.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_installer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::auto_update {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// What the server answers to one request.
struct Answer {
  std::string head;  // status line and headers, without the blank line
  std::string body;
  // After this many body bytes the server sends nothing more until it is stopped.
  std::size_t stallAfter = std::string::npos;
};

Answer Ok(std::string body) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()), body};
}

Answer Redirect(const std::string& location) {
  return {"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 9", "Moved on."};
}

// An HTTP server on loopback (HTTPS with `pki`), answering each request by its target, one
// connection at a time, each closed after its answer.
class TestServer {
 public:
  using Answers = std::function<Answer(const std::string& target)>;

  explicit TestServer(Answers answers, const fixtures::TestPki* pki = nullptr)
      : answers_(std::move(answers)), tls_(asio::ssl::context::tls_server) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    if (pki != nullptr) {
      tls_.use_certificate_chain(asio::buffer(pki->server_certificate_pem()));
      tls_.use_private_key(asio::buffer(pki->server_key_pem()), asio::ssl::context::pem);
    }
    scheme_ = pki != nullptr ? "https" : "http";
    thread_ = std::thread([this] { serve(); });
  }

  ~TestServer() {
    stop_.Fire();
    // A blocked accept does not end when the acceptor closes: a connection wakes it.
    boost::system::error_code ignored;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  std::string Url(const std::string& target) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + target;
  }

  int Requests() const { return requests_; }

 private:
  void serve() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_.Fired()) return;
      if (scheme_ == "https") {
        asio::ssl::stream<tcp::socket&> stream(socket, tls_);
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) answer(stream);
      } else {
        answer(socket);
      }
    }
  }

  template <typename Stream>
  void answer(Stream& stream) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(stream, buffer, request, ec);
    if (ec) return;
    ++requests_;
    const Answer answer = answers_(std::string(request.target()));
    const std::string body = answer.body.substr(0, answer.stallAfter);
    asio::write(stream, asio::buffer(answer.head + "\r\nConnection: close\r\n\r\n" + body), ec);
    if (answer.stallAfter != std::string::npos) stop_.WaitFor(std::chrono::seconds(30));
  }

  Answers answers_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  asio::ssl::context tls_;
  std::string scheme_;
  std::atomic<int> requests_{0};
  Signal stop_;
  std::thread thread_;
};

std::string Md5Of(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_.empty()) {
      ::unsetenv(name_);
    } else {
      ::setenv(name_, old_.c_str(), 1);
    }
  }

 private:
  const char* name_;
  std::string old_;
};

class AutoUpdateTest : public ::testing::Test {
 protected:
  AutoUpdateTest() {
    // The stand-in installer records its arguments, one a line.
    const std::string script = bin_.path() + "/msiexec";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << record_ << ".part && mv "
                          << record_ << ".part " << record_ << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  UpdaterOptions Options() const {
    UpdaterOptions options;
    options.agentVersion = "1.0.0-00401";
    options.limits.stallTimeout = std::chrono::seconds(1);
    options.limits.allowHttp = true;  // the loopback server speaks plain HTTP unless given a PKI
    return options;
  }

  static protocol::DeviceUpgrade Upgrade(const std::string& url, const std::string& checksum,
                                         const std::string& build = "00402") {
    return {.Major = "1",
            .Minor = "0",
            .Hotfix = "1",
            .BuildNumber = build,
            .URL = url,
            .Checksum = checksum};
  }

  // What the stand-in msiexec was asked, once it has run; empty if it has not within 10 s.
  std::string Installed() const {
    for (int i = 0; i < 1000 && !std::filesystem::exists(record_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing::ReadWholeFile(record_);
  }

  std::vector<std::string> Installers() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(root_.DataPath("installers"), ignored)) {
      names.push_back(entry.path().string());
    }
    return names;
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  testing::TempFolder bin_{"corvqxia-msiexec"};
  const std::string record_ = bin_.path() + "/record";
  ScopedEnv path_{"PATH", bin_.path() + ":" + std::getenv("PATH")};
  ScopedEnv no_proxy_{"NO_PROXY", "127.0.0.1"};
};

TEST_F(AutoUpdateTest, AMatchingDownloadIsStartedByMsiexecFromAPrivateFile) {
  const std::string package = "package of build 402";
  TestServer server([&](const std::string&) { return Ok(package); });

  ASSERT_TRUE(Update(Upgrade(server.Url("/i.msi"), Md5Of(package)), Options()).ok());

  const std::vector<std::string> files = Installers();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Installed(), "/i\n" + files[0] + "\n/qn\n");
  EXPECT_EQ(testing::ReadWholeFile(files[0]), package);
  struct stat file {};
  struct stat folder {};
  ASSERT_EQ(::stat(files[0].c_str(), &file), 0);
  ASSERT_EQ(::stat(root_.DataPath("installers").c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_TRUE(log_.Logged("info", "deviceUpgrade from '401' to '402'"));
  EXPECT_TRUE(log_.Logged("info", "RunInstaller '" + files[0] + "'"));
}

TEST_F(AutoUpdateTest, AnHttpsDownloadTrustsSslCertFile) {
  const fixtures::TestPki pki;
  const ScopedEnv trust("SSL_CERT_FILE", pki.ca_file());
  const std::string package = "package over TLS";
  TestServer server([&](const std::string&) { return Ok(package); }, &pki);

  ASSERT_TRUE(Update(Upgrade(server.Url("/i.msi"), Md5Of(package)), Options()).ok());

  EXPECT_NE(Installed(), "");
}

TEST_F(AutoUpdateTest, RedirectsAreFollowed) {
  const std::string package = "redirected package";
  TestServer server([&](const std::string& target) {
    if (target == "/first") return Redirect("/second");
    if (target == "/second") return Redirect("/i.msi");
    return Ok(package);
  });

  ASSERT_TRUE(Update(Upgrade(server.Url("/first"), Md5Of(package)), Options()).ok());

  const std::vector<std::string> files = Installers();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(testing::ReadWholeFile(files[0]), package);
  EXPECT_NE(Installed(), "");
}

TEST_F(AutoUpdateTest, AFileAlreadyThereWithTheChecksumIsStartedWithoutADownload) {
  const std::string package = "kept package";
  ASSERT_TRUE(platform::CreateDirectories(root_.DataPath("installers")).ok());
  root_.WriteDataFile("installers/kept.msi", package);
  TestServer server([&](const std::string&) { return Ok("other"); });

  ASSERT_TRUE(Update(Upgrade(server.Url("/i.msi"), Md5Of(package)), Options()).ok());

  EXPECT_EQ(server.Requests(), 0);
  EXPECT_EQ(Installed(), "/i\n" + root_.DataPath("installers/kept.msi") + "\n/qn\n");
  EXPECT_TRUE(
      log_.Logged("info", "md5 of '" + root_.DataPath("installers/kept.msi") + "' match, use it"));
}

TEST_F(AutoUpdateTest, ThePushOfTheRunningBuildDoesNothing) {
  TestServer server([&](const std::string&) { return Ok("package"); });

  ASSERT_TRUE(Update(Upgrade(server.Url("/i.msi"), Md5Of("package"), "401"), Options()).ok());

  EXPECT_EQ(server.Requests(), 0);
  EXPECT_TRUE(log_.Logged("info", "deviceUpgrade version is the same as current version 401"));
}

TEST_F(AutoUpdateTest, PlainHttpIsRefusedAndTheUrlsQueryNeverLogged) {
  TestServer server([&](const std::string&) { return Ok("package"); });
  UpdaterOptions options = Options();
  options.limits.allowHttp = false;
  const std::string url = server.Url("/i.msi?token=s3cret");

  const Error error = Update(Upgrade(url, Md5Of("package")), options);

  const std::string redacted = server.Url("/i.msi?******");
  EXPECT_NE(error.Message().find("refused plain HTTP for '" + redacted + "': HTTPS only"),
            std::string::npos)
      << error.Message();
  EXPECT_EQ(server.Requests(), 0);
  EXPECT_TRUE(Installers().empty());
  EXPECT_FALSE(std::filesystem::exists(record_));
  EXPECT_NE(log_.Log().find("download from '" + redacted + "'"), std::string::npos);
  EXPECT_EQ(log_.Log().find("s3cret"), std::string::npos);
}

TEST_F(AutoUpdateTest, AnHttpsRedirectToPlainHttpIsRefused) {
  const fixtures::TestPki pki;
  const ScopedEnv trust("SSL_CERT_FILE", pki.ca_file());
  TestServer plain([&](const std::string&) { return Ok("package"); });
  TestServer secure([&](const std::string&) { return Redirect(plain.Url("/i.msi")); }, &pki);
  UpdaterOptions options = Options();
  options.limits.allowHttp = false;

  const Error error = Update(Upgrade(secure.Url("/i.msi"), Md5Of("package")), options);

  EXPECT_NE(error.Message().find("HTTPS only"), std::string::npos) << error.Message();
  EXPECT_EQ(secure.Requests(), 1);
  EXPECT_EQ(plain.Requests(), 0);
  EXPECT_TRUE(Installers().empty());
}

TEST_F(AutoUpdateTest, ADownloadThatKeepsTricklingEndsAtTheDeadline) {
  TestServer server([&](const std::string& target) {
    // Every answer redirects to the next one after a short pause: no hop stalls, yet the whole
    // download never ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Redirect(target + "x");
  });
  UpdaterOptions options = Options();
  options.limits.maxRedirects = 1000;
  options.limits.deadline = std::chrono::seconds(1);

  const Error error = Update(Upgrade(server.Url("/i.msi"), Md5Of("package")), options);

  EXPECT_NE(error.Message().find("download not done within 1s"), std::string::npos)
      << error.Message();
  EXPECT_LE(server.Requests(), 5);
  EXPECT_TRUE(Installers().empty());
}

// How the installer ends, and the line that tells it once it has ended.
struct InstallerEndCase {
  std::string title;
  std::string script;  // the stand-in installer's last line
  std::string level;
  std::string message;  // after "installer for '<path>' "
};

void PrintTo(const InstallerEndCase& c, std::ostream* out) { *out << c.title; }

// The same ends on both machines: msiexec on the emulated one, dpkg run by systemd-run on the
// native one (stand-ins of tests/support/native_installer.h).
class InstallerEndTest
    : public AutoUpdateTest,
      public ::testing::WithParamInterface<std::tuple<platform::MachineKind, InstallerEndCase>> {};

TEST_P(InstallerEndTest, TheInstallersOutcomeIsLogged) {
  const auto& [machine, c] = GetParam();
  std::optional<testing::NativeInstaller> native;
  if (machine == platform::MachineKind::kNative) {
    native.emplace();
    native->SystemdRuns();
    native->DpkgEndsWith(c.script);
  } else {
    std::ofstream(bin_.path() + "/msiexec") << "#!/bin/sh\n" << c.script << "\n";
  }
  const std::string path = root_.DataPath("installers/kept.msi");
  const std::string line = "installer for '" + path + "' " + c.message;

  ASSERT_TRUE(RunInstaller(path).ok());

  for (int i = 0; i < 1000 && !log_.Logged(c.level, line); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(log_.Logged(c.level, line)) << log_.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, InstallerEndTest,
    ::testing::Combine(::testing::Values(platform::MachineKind::kEmulated,
                                         platform::MachineKind::kNative),
                       ::testing::Values(InstallerEndCase{"Success", "exit 0", "info", "succeeded"},
                                         InstallerEndCase{"Failure", "exit 67", "error",
                                                          "failed with exit code 67"},
                                         InstallerEndCase{"Killed", "kill -KILL $$", "error",
                                                          "was ended by a signal"})),
    [](const auto& info) {
      return std::string(platform::MachineKindName(std::get<0>(info.param))) +
             std::get<1>(info.param).title;
    });

TEST_F(AutoUpdateTest, OnTheNativeMachineADebDownloadIsInstalledWithDpkg) {
  testing::NativeInstaller native;
  const std::string package = "package of build 402";
  TestServer server([&](const std::string&) { return Ok(package); });

  ASSERT_TRUE(Update(Upgrade(server.Url("/p.deb"), Md5Of(package)), Options()).ok());

  const std::vector<std::string> files = Installers();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].ends_with(".deb")) << files[0];
  for (int i = 0; i < 1000 && !native.Ran("dpkg"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<std::string> dpkg = native.Record("dpkg");
  ASSERT_GE(dpkg.size(), 2u);
  EXPECT_EQ(dpkg[0], "-i");
  EXPECT_EQ(dpkg[1], files[0]);
}

TEST_F(AutoUpdateTest, AnInstallerThatCannotStartFailsTheUpdate) {
  const std::string package = "kept package";
  ASSERT_TRUE(platform::CreateDirectories(root_.DataPath("installers")).ok());
  root_.WriteDataFile("installers/kept.msi", package);
  std::filesystem::remove(bin_.path() + "/msiexec");
  const ScopedEnv path("PATH", bin_.path());

  const Error error = Update(Upgrade("http://127.0.0.1:9/i.msi", Md5Of(package)), Options());

  EXPECT_EQ(error.Message(), "start msiexec: No such file or directory");
  EXPECT_TRUE(log_.Logged(
      "error", "RunInstaller failed for '" + root_.DataPath("installers/kept.msi") + "'"));
}

// Each answer that must not be installed: the error, and no file left behind.
struct RefusalCase {
  std::string title;
  std::function<Answer(const std::string& package)> answer;
  std::function<std::string(const std::string& package)> checksum;
  std::string error;  // a part of the error's text
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.title; }

class RefusalTest : public AutoUpdateTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, NothingIsStartedAndNoFileIsLeft) {
  const RefusalCase& c = GetParam();
  const std::string package(4096, 'p');
  TestServer server([&](const std::string& target) {
    return target == "/loop" ? Redirect("/loop") : c.answer(package);
  });
  UpdaterOptions options = Options();
  options.limits.maxSize = c.title.starts_with("TooLarge") ? 1024 : 1 << 20;

  const Error error = Update(
      Upgrade(server.Url(c.title == "EndlessRedirects" ? "/loop" : "/i.msi"), c.checksum(package)),
      options);

  ASSERT_TRUE(error);
  EXPECT_NE(error.Message().find(c.error), std::string::npos) << error.Message();
  EXPECT_TRUE(Installers().empty());
  EXPECT_FALSE(std::filesystem::exists(record_));
  EXPECT_TRUE(log_.Logged("error", "getFile failed, " + error.Message()));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusalTest,
    ::testing::Values(
        RefusalCase{"WrongChecksum", [](const std::string& p) { return Ok(p); },
                    [](const std::string&) { return Md5Of("another package"); },
                    "file checksum not match for '"},
        RefusalCase{"UpperCaseChecksum", [](const std::string& p) { return Ok(p); },
                    [](const std::string& p) {
                      std::string upper = Md5Of(p);
                      for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
                      return upper;
                    },
                    "file checksum not match for '"},
        RefusalCase{"NotFound",
                    [](const std::string&) {
                      return Answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 9", "not found"};
                    },
                    Md5Of, "file checksum not match for '"},
        RefusalCase{"TooLargeAnnounced", [](const std::string& p) { return Ok(p); }, Md5Of,
                    "installer too large"},
        RefusalCase{"TooLargeUnannounced",
                    [](const std::string& p) {
                      return Answer{"HTTP/1.1 200 OK", p};
                    },
                    Md5Of, "installer too large"},
        RefusalCase{"Stalled",
                    [](const std::string& p) {
                      Answer answer = Ok(p);
                      answer.stallAfter = p.size() / 2;
                      return answer;
                    },
                    Md5Of, "no data for 1s"},
        RefusalCase{"EndlessRedirects", [](const std::string& p) { return Ok(p); }, Md5Of,
                    "stopped after 10 redirects"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.title; });

TEST_F(AutoUpdateTest, ASecondUpdateIsRefusedWhileTheFirstDownloads) {
  const std::string package = "slow package";
  TestServer server([&](const std::string&) {
    Answer answer = Ok(package);
    answer.stallAfter = 2;
    return answer;
  });
  UpdaterOptions options = Options();
  options.limits.stallTimeout = std::chrono::seconds(30);
  options.cancel = Context();
  const Context cancel = options.cancel;
  Signal done;
  Error result;
  {
    WorkerGroup workers;
    UpdateRunner runner(options, workers);
    ASSERT_TRUE(runner
                    .Start(Upgrade(server.Url("/i.msi"), Md5Of(package)),
                           [&](const Error& error) {
                             result = error;
                             done.Fire();
                           })
                    .ok());
    for (int i = 0; i < 1000 && server.Requests() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(runner.Start(Upgrade(server.Url("/i.msi"), Md5Of(package)), [](const Error&) {})
                    .Is(kUpdateRunning));
    EXPECT_FALSE(done.Fired());
    // The service's stop ends the download.
    cancel.Cancel();
  }
  EXPECT_TRUE(done.Fired());
  EXPECT_NE(result.Message().find("download cancelled"), std::string::npos) << result.Message();
  EXPECT_EQ(server.Requests(), 1);
  EXPECT_FALSE(std::filesystem::exists(record_));
}

}  // namespace
}  // namespace corvqxia::auto_update
