#include "tools/cloud/admin_api.h"

#include <fmt/ranges.h>
#include <openssl/crypto.h>

#include <charconv>
#include <optional>
#include <vector>

#include "lib/crypto/base64.h"
#include "lib/protocol/device.h"
#include "lib/protocol/message.h"
#include "lib/protocol/user.h"
#include "lib/websocket/message_log.h"
#include "tools/cloud/command_push.h"

namespace corvqxia::tools::cloud {
namespace {

constexpr unsigned kOk = 200;
constexpr unsigned kCreated = 201;
constexpr unsigned kBadRequest = 400;
constexpr unsigned kNotFound = 404;
constexpr unsigned kMethodNotAllowed = 405;
constexpr unsigned kConflict = 409;
constexpr unsigned kInternalError = 500;

// A device as the administration interface shows it.
struct DeviceView {
  std::string Tenant;
  std::string DeviceUUID;
  std::string Status;
  bool Rejected = false;
  bool Connected = false;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("tenant", &DeviceView::Tenant),
                            protocol::Field("device_uuid", &DeviceView::DeviceUUID),
                            protocol::Field("status", &DeviceView::Status),
                            protocol::Field("rejected", &DeviceView::Rejected),
                            protocol::Field("connected", &DeviceView::Connected));
  }
};

struct StatusChange {
  std::string Status;
  std::optional<std::string> Notify;  // absent: DefaultNotifyAction; empty: none

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("status", &StatusChange::Status),
                            protocol::Field("notify", &StatusChange::Notify));
  }
};

struct StatusChanged : DeviceView {
  std::string Notified;  // the action sent; empty when none was

  static constexpr auto JsonFields() {
    return std::tuple_cat(DeviceView::JsonFields(),
                          protocol::Fields(protocol::Field("notified", &StatusChanged::Notified)));
  }
};

struct PushRequest {
  std::string Channel;
  protocol::RawJson Data;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("channel", &PushRequest::Channel),
                            protocol::Field("data", &PushRequest::Data));
  }
};

// A message a device sent as the cloud's log shows it: its secrets masked as the agent masks them.
struct MaskedMessage {
  std::int64_t Time = 0;
  std::string Channel;
  std::string Text;  // "[channel] data"

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("time", &MaskedMessage::Time),
                            protocol::Field("channel", &MaskedMessage::Channel),
                            protocol::Field("text", &MaskedMessage::Text));
  }
};

// An upgrade to push: the package, and the fields of "deviceUpgrade" to send instead of those
// the cloud fills in (to try a device with a wrong checksum, say).
struct UpgradeRequest {
  std::string Package;
  std::optional<std::string> Major;
  std::optional<std::string> Minor;
  std::optional<std::string> Hotfix;
  std::optional<std::string> BuildNumber;
  std::optional<std::string> URL;
  std::optional<std::string> Checksum;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("package", &UpgradeRequest::Package),
                            protocol::Field("major", &UpgradeRequest::Major),
                            protocol::Field("minor", &UpgradeRequest::Minor),
                            protocol::Field("hotfix", &UpgradeRequest::Hotfix),
                            protocol::Field("build_number", &UpgradeRequest::BuildNumber),
                            protocol::Field("url", &UpgradeRequest::URL),
                            protocol::Field("checksum", &UpgradeRequest::Checksum));
  }
};

// POST /devices/{uuid}/disconnectOn and /stopReadingOn: the channel of the message that sets off
// the fault.
struct ArmedChannel {
  std::string Channel;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("channel", &ArmedChannel::Channel));
  }
};

struct PushAnswer {
  bool Sent = false;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("sent", &PushAnswer::Sent));
  }
};

// A directory user as the administration interface shows it: without salt and verifier.
struct UserView {
  std::string Tenant;
  std::string UserID;
  std::string Username;
  std::string DisplayName;
  std::string UserStatus;
  std::string Privilege;
  std::int64_t UID = 0;
  std::int64_t GID = 0;
  bool License = false;
  bool Forbidden = false;
  std::int64_t Version = 0;
  std::string HashType;
  std::string HashMeta;

  static constexpr auto JsonFields() {
    return protocol::Fields(
        protocol::Field("tenant", &UserView::Tenant), protocol::Field("id", &UserView::UserID),
        protocol::Field("username", &UserView::Username),
        protocol::Field("displayName", &UserView::DisplayName),
        protocol::Field("userStatus", &UserView::UserStatus),
        protocol::Field("privilege", &UserView::Privilege), protocol::Field("uid", &UserView::UID),
        protocol::Field("gid", &UserView::GID), protocol::Field("license", &UserView::License),
        protocol::Field("forbidden", &UserView::Forbidden),
        protocol::Field("version", &UserView::Version),
        protocol::Field("hashType", &UserView::HashType),
        protocol::Field("hashMeta", &UserView::HashMeta));
  }
};

struct OTPView {
  std::string UserID;
  std::string OTP;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("id", &OTPView::UserID),
                            protocol::Field("otp", &OTPView::OTP));
  }
};

struct EventSent {
  std::vector<std::string> Devices;  // the devices the event went to

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("devices", &EventSent::Devices));
  }
};

// A command as the administration interface shows it: its script as text.
struct CommandView {
  std::string Tenant;
  std::string CommandID;
  std::int64_t Version = 0;
  std::string ContentVersion;
  std::string Type;
  std::string Script;
  std::int64_t Timeout = 0;
  std::int64_t LogSizeLimit = 0;
  std::string RunOn;
  std::string Trigger;
  std::string RunAs;
  std::optional<CommandSchedule> Schedule;

  static constexpr auto JsonFields() {
    return protocol::Fields(
        protocol::Field("tenant", &CommandView::Tenant),
        protocol::Field("id", &CommandView::CommandID),
        protocol::Field("version", &CommandView::Version),
        protocol::Field("contentVersion", &CommandView::ContentVersion),
        protocol::Field("type", &CommandView::Type),
        protocol::Field("script", &CommandView::Script),
        protocol::Field("timeout", &CommandView::Timeout),
        protocol::Field("logSizeLimit", &CommandView::LogSizeLimit),
        protocol::Field("runOn", &CommandView::RunOn),
        protocol::Field("trigger", &CommandView::Trigger),
        protocol::Field("runAs", &CommandView::RunAs),
        protocol::Field("schedule", &CommandView::Schedule, protocol::kOmitEmpty));
  }
};

// The devices an administrator starts or stops a command on; all of the tenant's when absent.
struct DeviceSelection {
  std::optional<std::vector<std::string>> Devices;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("devices", &DeviceSelection::Devices));
  }
};

struct ErrorAnswer {
  std::string Error;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("error", &ErrorAnswer::Error));
  }
};

template <typename Record>
AdminResponse Answer(unsigned status, const Record& record) {
  Result<std::string> body = EncodeJson(record);
  if (!body.ok()) return {kInternalError, *EncodeJson(ErrorAnswer{body.error().Message()})};
  return {status, std::move(*body)};
}

AdminResponse Failure(unsigned status, const std::string& text) {
  return Answer(status, ErrorAnswer{text});
}

// 404 for an unknown device, user or command or a missing one-time password, 409 for a user or
// command conflict, 400 for an invalid user, policy or command, 500 for anything else.
AdminResponse FailureOf(const Error& error) {
  unsigned status = kInternalError;
  if (error.Is(ErrUnknownDevice()) || error.Is(ErrUnknownUser()) || error.Is(ErrUnknownCommand()) ||
      error.Is(ErrNoOTP())) {
    status = kNotFound;
  }
  if (error.Is(ErrUserConflict()) || error.Is(ErrCommandConflict())) status = kConflict;
  if (error.Is(ErrInvalidUser()) || error.Is(ErrInvalidPolicy()) || error.Is(ErrInvalidCommand())) {
    status = kBadRequest;
  }
  return Failure(status, error.Message());
}

Result<CommandView> ViewOf(const CloudCommand& command) {
  ASSIGN_OR_RETURN(const crypto::SecretBytes script, crypto::Base64Decode(command.Content));
  return CommandView{
      command.Tenant,         command.CommandID,    command.Version,
      command.ContentVersion, command.Type,         std::string(script.begin(), script.end()),
      command.Timeout,        command.LogSizeLimit, command.RunOn,
      command.Trigger,        command.RunAs,        command.Schedule};
}

AdminResponse AnswerCommand(unsigned status, const CloudCommand& command) {
  const Result<CommandView> view = ViewOf(command);
  if (!view.ok()) return FailureOf(view.error());
  return Answer(status, *view);
}

UserView ViewOf(const CloudUser& user) {
  return {user.Tenant,    user.UserID,   user.Username, user.DisplayName, user.UserStatus,
          user.Privilege, user.UID,      user.GID,      user.License,     user.Forbidden,
          user.Version,   user.HashType, user.HashMeta};
}

// The password of an administrator's request does not outlive it.
void WipePassword(UserUpdate& update) {
  if (update.Password) OPENSSL_cleanse(update.Password->data(), update.Password->size());
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with its %XX escapes decoded; an incomplete escape stays as it is.
std::string PercentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// The decoded segments of a path, without empty ones.
std::vector<std::string> PathSegments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) segments.push_back(PercentDecode(path.substr(start, end - start)));
    start = end + 1;
  }
  return segments;
}

DeviceView ViewOf(const DeviceRecord& record, const DeviceLinks& links) {
  return {record.Tenant, record.DeviceUUID, record.Status, record.Rejected,
          links.IsConnected(record.DeviceUUID)};
}

}  // namespace

std::string DefaultNotifyAction(std::string_view previous, std::string_view next) {
  if (next == "console-removed") return "remove";
  if (next == "restricted") return "restrict";
  if (previous == "restricted") return "unrestrict";
  return "approve";
}

// The number in the query's "last"; nothing when absent, an error when not a number.
Result<std::optional<std::size_t>> LastOf(std::string_view query) {
  const std::string text = QueryValue(query, "last");
  if (text.empty()) return std::optional<std::size_t>();
  std::size_t last = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), last);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Error::New(fmt::format("last {:?} is not a count", text));
  }
  return std::optional<std::size_t>(last);
}

AdminResponse AdminFailure(unsigned status, const std::string& text) {
  return Failure(status, text);
}

std::string QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name && equals != std::string_view::npos) {
      return PercentDecode(pair.substr(equals + 1));
    }
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return {};
}

AdminResponse AdminApi::Handle(const AdminRequest& request) {
  const std::size_t query_start = request.target.find('?');
  const std::string_view target = request.target;
  const std::vector<std::string> segments = PathSegments(target.substr(0, query_start));
  const std::string_view query =
      query_start == std::string::npos ? std::string_view() : target.substr(query_start + 1);
  if (segments.empty() || segments.size() > 3) return Failure(kNotFound, "no such route");
  if (segments[0] == "devices") return devices(request.method, segments, query, request.body);
  if (segments[0] == "users" && segments.size() <= 2) {
    return users(request.method, segments, query, request.body);
  }
  if (segments[0] == "users" && segments[2] == "otp") return otp(request.method, segments[1]);
  if (segments[0] == "commands") return commands(request.method, segments, query, request.body);
  if (segments[0] == "tenants" && segments.size() == 3) {
    if (segments[2] == "passwordPolicy") {
      return passwordPolicy(request.method, segments[1], request.body);
    }
    if (request.method != "POST") return Failure(kMethodNotAllowed, "use POST");
    return pushEvent(segments[1], segments[2], request.body);
  }
  return Failure(kNotFound, "no such route");
}

AdminResponse AdminApi::devices(const std::string& method, const std::vector<std::string>& segments,
                                std::string_view query, std::string_view body) {
  if (segments.size() == 1) {
    if (method == "GET") return listDevices();
    if (method == "POST") return registerDevice(body);
    return Failure(kMethodNotAllowed, "use GET or POST");
  }
  const std::string& device_uuid = segments[1];
  if (segments.size() == 2) {
    if (method == "GET") return showDevice(device_uuid);
    return Failure(kMethodNotAllowed, "use GET");
  }
  const std::string& action = segments[2];
  struct Route {
    const char* name;
    const char* method;
  };
  for (const Route route : {Route{"status", "PUT"}, Route{"reject", "POST"}, Route{"push", "POST"},
                            Route{"messages", "GET"}, Route{"masked", "GET"},
                            Route{"upgrade", "POST"}, Route{"disconnectOn", "POST"},
                            Route{"stopReadingOn", "POST"}, Route{"disconnect", "POST"}}) {
    if (action != route.name) continue;
    if (method != route.method)
      return Failure(kMethodNotAllowed, std::string("use ") + route.method);
    if (action == "status") return setStatus(device_uuid, body);
    if (action == "reject") return reject(device_uuid);
    if (action == "push") return push(device_uuid, body);
    if (action == "disconnectOn" || action == "stopReadingOn") {
      return armFault(device_uuid, action, body);
    }
    if (action == "disconnect") return disconnect(device_uuid);
    if (action == "upgrade") return upgrade(device_uuid, body);
    return messages(device_uuid, query, action == "masked");
  }
  return Failure(kNotFound, "no such route");
}

AdminResponse AdminApi::listDevices() const {
  std::vector<DeviceView> views;
  for (const DeviceRecord& record : registry_.List()) views.push_back(ViewOf(record, links_));
  return Answer(kOk, views);
}

AdminResponse AdminApi::registerDevice(std::string_view body) {
  EnrolmentRecord enrolment;
  if (Error err = DecodeJson(body, enrolment); !err.ok()) {
    return Failure(kBadRequest, "not an enrolment record: " + err.Message());
  }
  const Result<DeviceRecord> record = registry_.Register(enrolment);
  if (!record.ok()) return Failure(kBadRequest, record.error().Message());
  log_.info("admin: registered device {} of tenant {}", record->DeviceUUID, record->Tenant);
  // A device registered anew starts over: a connection under its old registration ends.
  links_.Disconnect(record->DeviceUUID);
  return Answer(kCreated, ViewOf(*record, links_));
}

AdminResponse AdminApi::showDevice(std::string_view device_uuid) const {
  const Result<DeviceRecord> record = registry_.Find(device_uuid);
  if (!record.ok()) return FailureOf(record.error());
  return Answer(kOk, ViewOf(*record, links_));
}

AdminResponse AdminApi::setStatus(std::string_view device_uuid, std::string_view body) {
  StatusChange change;
  if (Error err = DecodeJson(body, change); !err.ok()) {
    return Failure(kBadRequest, "not a status change: " + err.Message());
  }
  if (change.Status.empty()) return Failure(kBadRequest, "no status");
  const Result<std::string> previous = registry_.SetStatus(device_uuid, change.Status);
  if (!previous.ok()) return FailureOf(previous.error());
  const std::string action = change.Notify.value_or(DefaultNotifyAction(*previous, change.Status));
  StatusChanged answer;
  if (!action.empty()) {
    Result<std::string> envelope = protocol::EncodeMessage(protocol::channel::kNotifyDevice,
                                                           protocol::NotifyDeviceMessage{action});
    if (envelope.ok() && links_.Send(device_uuid, std::move(*envelope))) answer.Notified = action;
  }
  log_.info("admin: status of {}: {} -> {}{}", device_uuid, *previous, change.Status,
            answer.Notified.empty() ? "" : " (notified " + answer.Notified + ")");
  const Result<DeviceRecord> record = registry_.Find(device_uuid);
  if (!record.ok()) return FailureOf(record.error());
  static_cast<DeviceView&>(answer) = ViewOf(*record, links_);
  return Answer(kOk, answer);
}

AdminResponse AdminApi::reject(std::string_view device_uuid) {
  if (Error err = registry_.Reject(device_uuid); !err.ok()) return FailureOf(err);
  links_.Disconnect(device_uuid);
  log_.info("admin: rejected device {}", device_uuid);
  return showDevice(device_uuid);
}

AdminResponse AdminApi::push(std::string_view device_uuid, std::string_view body) {
  PushRequest request;
  if (Error err = DecodeJson(body, request); !err.ok()) {
    return Failure(kBadRequest, "not a push request: " + err.Message());
  }
  if (request.Channel.empty()) return Failure(kBadRequest, "no channel");
  if (request.Data.bytes.empty()) request.Data.bytes = "{}";
  if (const Result<DeviceRecord> record = registry_.Find(device_uuid); !record.ok()) {
    return FailureOf(record.error());
  }
  Result<std::string> envelope =
      EncodeJson(protocol::Message{request.Channel, std::move(request.Data)});
  if (!envelope.ok()) return Failure(kBadRequest, envelope.error().Message());
  if (!links_.Send(device_uuid, std::move(*envelope))) {
    return Failure(kConflict, "device not connected");
  }
  log_.info("admin: pushed [{}] to {}", request.Channel, device_uuid);
  return Answer(kOk, PushAnswer{true});
}

AdminResponse AdminApi::armFault(std::string_view device_uuid, std::string_view action,
                                 std::string_view body) {
  ArmedChannel request;
  if (Error err = DecodeJson(body, request); !err.ok()) {
    return Failure(kBadRequest, "not a channel: " + err.Message());
  }
  if (request.Channel.empty()) return Failure(kBadRequest, "no channel");
  if (const Result<DeviceRecord> record = registry_.Find(device_uuid); !record.ok()) {
    return FailureOf(record.error());
  }
  if (action == "disconnectOn") {
    log_.info("admin: {} is to lose its connection at its next [{}] message", device_uuid,
              request.Channel);
    links_.DisconnectOnNext(device_uuid, request.Channel);
  } else {
    log_.info("admin: {} is to be read no more after its next [{}] message", device_uuid,
              request.Channel);
    links_.StopReadingAfterNext(device_uuid, request.Channel);
  }
  return Answer(kOk, request);
}

AdminResponse AdminApi::disconnect(std::string_view device_uuid) {
  if (const Result<DeviceRecord> record = registry_.Find(device_uuid); !record.ok()) {
    return FailureOf(record.error());
  }
  if (!links_.IsConnected(device_uuid)) return Failure(kConflict, "device not connected");
  links_.Disconnect(device_uuid);
  log_.info("admin: dropped the connection of {}", device_uuid);
  return showDevice(device_uuid);
}

AdminResponse AdminApi::upgrade(std::string_view device_uuid, std::string_view body) {
  UpgradeRequest request;
  if (Error err = DecodeJson(body, request); !err.ok()) {
    return Failure(kBadRequest, "not an upgrade request: " + err.Message());
  }
  if (request.Package.empty()) return Failure(kBadRequest, "no package");
  if (const Result<DeviceRecord> record = registry_.Find(device_uuid); !record.ok()) {
    return FailureOf(record.error());
  }
  Result<protocol::DeviceUpgrade> upgrade =
      upgrades_.packages.Upgrade(request.Package, upgrades_.base_url);
  if (!upgrade.ok()) {
    return Failure(upgrade.error().Is(ErrUnknownPackage()) ? kNotFound : kBadRequest,
                   upgrade.error().Message());
  }
  for (const auto& [given, field] :
       {std::pair{&request.Major, &upgrade->Major}, std::pair{&request.Minor, &upgrade->Minor},
        std::pair{&request.Hotfix, &upgrade->Hotfix},
        std::pair{&request.BuildNumber, &upgrade->BuildNumber},
        std::pair{&request.URL, &upgrade->URL}, std::pair{&request.Checksum, &upgrade->Checksum}}) {
    if (*given) *field = **given;
  }
  Result<std::string> envelope =
      protocol::EncodeMessage(protocol::channel::kDeviceUpgrade, *upgrade);
  if (!envelope.ok()) return FailureOf(envelope.error());
  if (!links_.Send(device_uuid, std::move(*envelope))) {
    return Failure(kConflict, "device not connected");
  }
  log_.info("admin: pushed upgrade {} (build {}) to {}", request.Package, upgrade->BuildNumber,
            device_uuid);
  return Answer(kOk, *upgrade);
}

AdminResponse AdminApi::messages(std::string_view device_uuid, std::string_view query,
                                 bool masked) const {
  const Result<std::optional<std::size_t>> last = LastOf(query);
  if (!last.ok()) return Failure(kBadRequest, last.error().Message());
  Result<std::vector<ReceivedMessage>> messages =
      registry_.Messages(device_uuid, QueryValue(query, "channel"));
  if (!messages.ok()) return FailureOf(messages.error());
  if (*last && **last < messages->size()) {
    messages->erase(messages->begin(), messages->end() - static_cast<std::ptrdiff_t>(**last));
  }
  if (!masked) return Answer(kOk, *messages);
  std::vector<MaskedMessage> views;
  for (ReceivedMessage& message : *messages) {
    const protocol::Message envelope{message.Channel, std::move(message.Data)};
    views.push_back({message.Time, std::move(message.Channel),
                     websocket::filterOutSensitiveResponse(envelope)});
  }
  return Answer(kOk, views);
}

AdminResponse AdminApi::users(const std::string& method, const std::vector<std::string>& segments,
                              std::string_view query, std::string_view body) {
  if (segments.size() == 1) {
    if (method == "GET") return listUsers(QueryValue(query, "tenant"));
    if (method == "POST") return addUser(body);
    return Failure(kMethodNotAllowed, "use GET or POST");
  }
  const std::string& user_id = segments[1];
  if (method == "GET") return showUser(user_id);
  if (method == "PATCH") return changeUser(user_id, body);
  if (method == "DELETE") return removeUser(user_id);
  return Failure(kMethodNotAllowed, "use GET, PATCH or DELETE");
}

AdminResponse AdminApi::listUsers(std::string_view tenant) const {
  std::vector<UserView> views;
  for (const CloudUser& user : users_.List(tenant)) views.push_back(ViewOf(user));
  return Answer(kOk, views);
}

AdminResponse AdminApi::addUser(std::string_view body) {
  UserUpdate update;
  if (Error err = DecodeJson(body, update); !err.ok()) {
    return Failure(kBadRequest, "not a user: " + err.Message());
  }
  const Result<CloudUser> user = users_.Add(update);
  WipePassword(update);
  if (!user.ok()) return FailureOf(user.error());
  log_.info("admin: added user {} ({}) of tenant {}", user->UserID, user->Username, user->Tenant);
  return Answer(kCreated, ViewOf(*user));
}

AdminResponse AdminApi::showUser(std::string_view user_id) const {
  const Result<CloudUser> user = users_.Find(user_id);
  if (!user.ok()) return FailureOf(user.error());
  return Answer(kOk, ViewOf(*user));
}

AdminResponse AdminApi::changeUser(std::string_view user_id, std::string_view body) {
  UserUpdate change;
  if (Error err = DecodeJson(body, change); !err.ok()) {
    return Failure(kBadRequest, "not a user change: " + err.Message());
  }
  const Result<CloudUser> user = users_.Change(user_id, change);
  WipePassword(change);
  if (!user.ok()) return FailureOf(user.error());
  log_.info("admin: changed {} of user {} ({}), now version {}", fmt::join(change.Keys(), ", "),
            user->UserID, user->Username, user->Version);
  return Answer(kOk, ViewOf(*user));
}

AdminResponse AdminApi::removeUser(std::string_view user_id) {
  const Result<CloudUser> user = users_.Remove(user_id);
  if (!user.ok()) return FailureOf(user.error());
  log_.info("admin: removed user {} ({}) of tenant {}", user->UserID, user->Username, user->Tenant);
  return Answer(kOk, ViewOf(*user));
}

AdminResponse AdminApi::pushEvent(std::string_view tenant, std::string_view channel,
                                  std::string_view body) {
  if (body.empty()) body = "{}";
  Result<std::string> envelope = Error::New("no such route");
  if (channel == protocol::channel::kUserChangedEvent) {
    protocol::UserChangeMessage event;
    if (Error err = DecodeJson(body, event); !err.ok()) {
      return Failure(kBadRequest, "not a user change event: " + err.Message());
    }
    if (event.UserID.empty()) return Failure(kBadRequest, "no id");
    // A user of the tenant lends its name and version; a removed one is named by the request.
    if (const Result<CloudUser> user = users_.Find(event.UserID);
        user.ok() && user->Tenant == tenant) {
      if (event.Username.empty()) event.Username = user->Username;
      if (event.Version == 0) event.Version = user->Version;
    }
    envelope = protocol::EncodeMessage(channel, event);
  } else if (channel == protocol::channel::kGroupChangedEvent) {
    protocol::GroupChangeMessage event;
    if (Error err = DecodeJson(body, event); !err.ok()) {
      return Failure(kBadRequest, "not a group change event: " + err.Message());
    }
    envelope = protocol::EncodeMessage(channel, event);
  } else if (channel == protocol::channel::kLicenseChanged) {
    protocol::LicenseChangedMessage event;
    if (Error err = DecodeJson(body, event); !err.ok()) {
      return Failure(kBadRequest, "not a licence change: " + err.Message());
    }
    envelope = protocol::EncodeMessage(channel, event);
  } else {
    return Failure(kNotFound, "no such route");
  }
  if (!envelope.ok()) return Failure(kBadRequest, envelope.error().Message());

  const std::vector<DeviceRecord> devices = registry_.List();
  if (std::none_of(devices.begin(), devices.end(),
                   [&](const DeviceRecord& device) { return device.Tenant == tenant; })) {
    return Failure(kNotFound, "unknown tenant");
  }
  const EventSent sent{SendToTenant(registry_, links_, tenant, *envelope)};
  log_.info("admin: pushed [{}] to {} device(s) of tenant {}", channel, sent.Devices.size(),
            tenant);
  return Answer(kOk, sent);
}

AdminResponse AdminApi::otp(const std::string& method, std::string_view user_id) {
  if (method != "GET" && method != "POST") return Failure(kMethodNotAllowed, "use GET or POST");
  const bool renew = method == "POST";
  Result<std::string> otp = renew ? users_.NewOTP(user_id) : users_.CurrentOTP(user_id);
  if (!otp.ok()) return FailureOf(otp.error());
  if (renew) log_.info("admin: new one-time password for user {}", user_id);
  return Answer(kOk, OTPView{std::string(user_id), std::move(*otp)});
}

AdminResponse AdminApi::passwordPolicy(const std::string& method, std::string_view tenant,
                                       std::string_view body) {
  if (method == "PUT") {
    protocol::TenantPasswordPolicyMessage policy;
    if (Error err = DecodeJson(body, policy); !err.ok()) {
      return Failure(kBadRequest, "not a password policy: " + err.Message());
    }
    if (Error err = tenants_.SetPasswordPolicy(tenant, policy); !err.ok()) return FailureOf(err);
    log_.info("admin: password policy of tenant {}: minPasswordLen {}, passwordPolicy {}", tenant,
              policy.MinPasswordLen, policy.PasswordPolicy);
  } else if (method != "GET") {
    return Failure(kMethodNotAllowed, "use GET or PUT");
  }
  return Answer(kOk, tenants_.PasswordPolicy(tenant));
}

AdminResponse AdminApi::commands(const std::string& method,
                                 const std::vector<std::string>& segments, std::string_view query,
                                 std::string_view body) {
  if (segments.size() == 1) {
    if (method == "GET") {
      std::vector<CommandView> views;
      for (const CloudCommand& command : commands_.List(QueryValue(query, "tenant"))) {
        Result<CommandView> view = ViewOf(command);
        if (!view.ok()) return FailureOf(view.error());
        views.push_back(std::move(*view));
      }
      return Answer(kOk, views);
    }
    if (method == "POST") return addCommand(body);
    return Failure(kMethodNotAllowed, "use GET or POST");
  }
  const std::string& command_id = segments[1];
  if (segments.size() == 2) {
    if (method == "GET") return showCommand(command_id);
    if (method == "PATCH") return changeCommand(command_id, body);
    if (method == "DELETE") return removeCommand(command_id);
    return Failure(kMethodNotAllowed, "use GET, PATCH or DELETE");
  }
  const std::string& action = segments[2];
  if (action == "results") {
    if (method != "GET") return Failure(kMethodNotAllowed, "use GET");
    return Answer(kOk, results_.List(command_id, QueryValue(query, "device")));
  }
  if (action != "start" && action != "stop") return Failure(kNotFound, "no such route");
  if (method != "POST") return Failure(kMethodNotAllowed, "use POST");
  return startOrStop(action, command_id, body);
}

AdminResponse AdminApi::addCommand(std::string_view body) {
  CommandUpdate update;
  if (Error err = DecodeJson(body, update); !err.ok()) {
    return Failure(kBadRequest, "not a command: " + err.Message());
  }
  const Result<CloudCommand> command = commands_.Add(update, now_ms_());
  if (!command.ok()) return FailureOf(command.error());
  announce(*command, "added", false);
  return AnswerCommand(kCreated, *command);
}

AdminResponse AdminApi::showCommand(std::string_view command_id) const {
  const Result<CloudCommand> command = commands_.Find(command_id);
  if (!command.ok()) return FailureOf(command.error());
  return AnswerCommand(kOk, *command);
}

AdminResponse AdminApi::changeCommand(std::string_view command_id, std::string_view body) {
  CommandUpdate change;
  if (Error err = DecodeJson(body, change); !err.ok()) {
    return Failure(kBadRequest, "not a command change: " + err.Message());
  }
  const Result<CloudCommand> command = commands_.Change(command_id, change, now_ms_());
  if (!command.ok()) return FailureOf(command.error());
  announce(*command, "changed", false);
  return AnswerCommand(kOk, *command);
}

AdminResponse AdminApi::removeCommand(std::string_view command_id) {
  const Result<CloudCommand> command = commands_.Remove(command_id);
  if (!command.ok()) return FailureOf(command.error());
  announce(*command, "removed", true);
  return AnswerCommand(kOk, *command);
}

void AdminApi::announce(const CloudCommand& command, std::string_view what, bool removed) {
  const Result<std::vector<std::string>> told =
      SendCommandChange(registry_, links_, command, removed);
  log_.info("admin: {} command {} of tenant {}, version {} (content version {}), told {} device(s)",
            what, command.CommandID, command.Tenant, command.Version, command.ContentVersion,
            told.ok() ? told->size() : 0);
  if (!told.ok()) log_.error("admin: cannot tell the devices: {}", told.error());
}

AdminResponse AdminApi::startOrStop(std::string_view action, std::string_view command_id,
                                    std::string_view body) {
  DeviceSelection selection;
  if (Error err = DecodeJson(body.empty() ? "{}" : body, selection); !err.ok()) {
    return Failure(kBadRequest, "not a device selection: " + err.Message());
  }
  const Result<CloudCommand> command = commands_.Find(command_id);
  if (!command.ok()) return FailureOf(command.error());
  const std::vector<std::string> only = selection.Devices.value_or(std::vector<std::string>());
  for (const std::string& device_uuid : only) {
    const Result<DeviceRecord> device = registry_.Find(device_uuid);
    if (!device.ok()) return FailureOf(device.error());
    if (device->Tenant != command->Tenant) {
      return Failure(kBadRequest, fmt::format("device {:?} is not of tenant {:?}", device_uuid,
                                              command->Tenant));
    }
  }
  if (action == "start") {
    const Result<StartedJob> job =
        SendCommandStart(registry_, links_, *command, kTriggerByAdmin, only);
    if (!job.ok()) return FailureOf(job.error());
    log_.info("admin: started job {} of command {} on {} device(s)", job->JobID, command->CommandID,
              job->Devices.size());
    return Answer(kOk, *job);
  }
  const Result<std::vector<std::string>> stopped =
      SendCommandStop(registry_, links_, *command, only);
  if (!stopped.ok()) return FailureOf(stopped.error());
  log_.info("admin: stopped command {} on {} device(s)", command->CommandID, stopped->size());
  return Answer(kOk, EventSent{*stopped});
}

}  // namespace corvqxia::tools::cloud
