// corvqxia-signin: the sign-in client of the agent's pipe, for people and tests. It speaks to the
// agent of the machine under the machine root (CORVQXIA_MACHINE_ROOT, or --machine-root) as the
// logon screen's component does. Passwords are asked for without echo, or read from standard input
// (one line each) with --password-stdin; they are never taken from the command line.
//
//   auth USER                  sign USER in (the local account is made after a first sign-in)
//   random-key USER            sign USER in and print the device's random key
//   status                     whether the cloud is connected and the master key is there
//   pending-info USER          whether USER waits for a first password
//   verify-otp USER_ID OTP     check a one-time password
//   regen-otp USER_ID          ask for a new one-time password
//   activate USER --otp OTP    set the first password of a user who waits for one
//   reset-password USER        replace an expired password (old one, then new one)
//   policy                     the tenant's password policy
//   tenant-key                 the tenant's public key
//   set-connected on|off       switch the agent's cloud connection on or off
//   add-activity EVENT [ARG...] record an activity event

#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "lib/crypto/secret_bytes.h"
#include "lib/platform/environment.h"
#include "tools/cli_help/help_formatter.h"
#include "tools/signin/signin_client.h"
#include "tools/signin/verbs.h"
#include "tools/user_password/user_password.h"

namespace corvqxia::tools::signin {
namespace {

constexpr char kMachineRootVariable[] = "CORVQXIA_MACHINE_ROOT";

// Reads one line of standard input into wiped memory, without its line end.
Result<crypto::SecretBytes> ReadLine() {
  crypto::SecretBytes line;
  for (int c = std::cin.get(); c != EOF && c != '\n'; c = std::cin.get()) {
    line.push_back(static_cast<std::uint8_t>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty() && std::cin.eof()) return Error::New("no password on standard input");
  return line;
}

// A password: a line of standard input with `from_stdin`, else asked for on the terminal with
// `prompt` and without echo.
Result<crypto::SecretBytes> ReadPassword(bool from_stdin, const std::string& prompt) {
  if (from_stdin) return ReadLine();
  termios saved{};
  if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &saved) != 0) {
    return Error::New("standard input is not a terminal; give the password with --password-stdin");
  }
  std::cerr << prompt << std::flush;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  Result<crypto::SecretBytes> password = ReadLine();
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::cerr << "\n";
  return password;
}

int Run(int argc, char** argv) {
  CLI::App app{"The sign-in client of the agent's pipe.", "corvqxia-signin"};
  std::string machine_root;
  bool json = false;
  bool password_stdin = false;
  app.add_option("--machine-root", machine_root,
                 "the emulated machine's root (default: $CORVQXIA_MACHINE_ROOT)");
  app.add_flag("--json", json, "print one JSON document instead of lines for a person");
  app.add_flag("--password-stdin", password_stdin,
               "read passwords from standard input, one line each, instead of the terminal");
  app.require_subcommand(1);
  cli_help::AddHelpAll(app);

  std::string username;
  std::string user_id;
  std::string otp;
  std::string lang;
  std::string switch_to;
  std::int64_t iterations = user_password::kDefaultIterations;
  ipc::AddActivityRequest activity;

  CLI::App* auth = app.add_subcommand("auth", "sign a directory user in");
  CLI::App* random_key =
      app.add_subcommand("random-key", "sign a user in and print the device's random key");
  for (CLI::App* verb : {auth, random_key}) {
    verb->add_option("USER", username, "the user's name")->required();
  }
  CLI::App* status =
      app.add_subcommand("status", "whether the cloud is connected and the master key is there");
  CLI::App* pending =
      app.add_subcommand("pending-info", "whether a user waits for a first password");
  pending->add_option("USER", username, "the user's name")->required();
  CLI::App* verify = app.add_subcommand("verify-otp", "check a user's one-time password");
  verify->add_option("USER_ID", user_id, "the user's id")->required();
  verify->add_option("OTP", otp, "the one-time password")->required();
  CLI::App* regen = app.add_subcommand("regen-otp", "ask the cloud for a new one-time password");
  regen->add_option("USER_ID", user_id, "the user's id")->required();
  CLI::App* activate =
      app.add_subcommand("activate", "set the first password of a user who waits for one");
  activate->add_option("USER", username, "the user's name")->required();
  activate->add_option("--otp", otp, "the one-time password the administrator handed out")
      ->required();
  activate
      ->add_option("--iterations", iterations,
                   "PBKDF2 rounds of the new password (the cloud's count)")
      ->capture_default_str();
  CLI::App* reset = app.add_subcommand(
      "reset-password", "replace an expired password (asks the old one, then the new one)");
  reset->add_option("USER", username, "the user's name")->required();
  for (CLI::App* verb : {regen, activate, reset}) {
    verb->add_option("--lang", lang, "the language of the cloud's messages");
  }
  CLI::App* policy = app.add_subcommand("policy", "the tenant's password policy");
  CLI::App* tenant_key = app.add_subcommand("tenant-key", "the tenant's public key");
  CLI::App* set_connected =
      app.add_subcommand("set-connected", "switch the agent's cloud connection on or off");
  set_connected->add_option("STATE", switch_to, "on or off")
      ->required()
      ->check(CLI::IsMember({"on", "off"}));
  CLI::App* add_activity = app.add_subcommand("add-activity", "record an activity event");
  add_activity->add_option("EVENT", activity.Event, "the event's name")->required();
  add_activity->add_option("ARGS", activity.DisplayArgs, "the event's display arguments");
  add_activity->add_option("--actor", activity.Actor, "who did it");
  add_activity->add_option("--level", activity.Level, "0 information, 1 warning, 2 error")
      ->capture_default_str();
  add_activity->add_option("--log-time", activity.LogTime,
                           "milliseconds since 1970-01-01 UTC (default: now)");

  CLI11_PARSE(app, argc, argv);

  const auto failed = [](const Error& error) {
    std::cerr << "corvqxia-signin: " << error.Message() << "\n";
    return kExitFailed;
  };
  if (!machine_root.empty()) {
    if (Error error = platform::SetProcessEnvironment(kMachineRootVariable, machine_root)) {
      return failed(error);
    }
  }
  if (add_activity->parsed() && add_activity->count("--log-time") == 0) {
    activity.LogTime = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  }

  // Passwords are read before connecting, so that the agent does not wait on a person typing.
  const auto password = [&](const std::string& prompt) {
    return ReadPassword(password_stdin, prompt);
  };
  Result<crypto::SecretBytes> first = crypto::SecretBytes();
  Result<crypto::SecretBytes> second = crypto::SecretBytes();
  if (auth->parsed() || random_key->parsed()) {
    first = password("Password for " + username + ": ");
  } else if (activate->parsed()) {
    first = password("New password for " + username + ": ");
  } else if (reset->parsed()) {
    first = password("Old password for " + username + ": ");
    if (first.ok()) second = password("New password for " + username + ": ");
  }
  if (!first.ok()) return failed(first.error());
  if (!second.ok()) return failed(second.error());

  Result<std::unique_ptr<SigninClient>> client = SigninClient::Connect();
  if (!client.ok()) return failed(client.error());
  const VerbContext context{**client, json, std::cout, std::cerr};
  if (auth->parsed() || random_key->parsed()) {
    return SignIn(context, username, *first, random_key->parsed());
  }
  if (status->parsed()) return Status(context);
  if (pending->parsed()) return PendingInfo(context, username);
  if (verify->parsed()) return VerifyOtp(context, user_id, otp);
  if (regen->parsed()) return RegenOtp(context, user_id, lang);
  if (activate->parsed()) return Activate(context, username, otp, *first, iterations, lang);
  if (reset->parsed()) return ResetPassword(context, username, *first, *second, lang);
  if (policy->parsed()) return PasswordPolicy(context);
  if (tenant_key->parsed()) return TenantKey(context);
  if (set_connected->parsed()) return SetConnected(context, switch_to == "on");
  return AddActivity(context, activity);
}

}  // namespace
}  // namespace corvqxia::tools::signin

int main(int argc, char** argv) { return corvqxia::tools::signin::Run(argc, argv); }
