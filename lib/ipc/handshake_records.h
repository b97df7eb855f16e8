#pragma once

// The messages of the pipe's SRP handshake. The first request is a Request with the action "auth"
// and an authRequest as its data; the requests of the later steps are bare records. Every reply
// is a ResponseWithError extended by its step's keys. Byte strings travel as Base64, numbers as
// their minimal big-endian bytes; a reply's byte string without a value is written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/ipc/records.h"
#include "lib/protocol/codec.h"

namespace corvqxia::ipc {

// Step 1, the data of the "auth" request.
struct authRequest {
  std::string Username;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("username", &authRequest::Username));
  }
};

struct authResponse : ResponseWithError {
  std::optional<std::vector<std::uint8_t>> Salt;
  std::string UserID;
  std::string HashType;
  std::string HashMeta;

  static constexpr auto JsonFields() {
    return std::tuple_cat(ResponseWithError::JsonFields(),
                          protocol::Fields(protocol::Field("s_base64", &authResponse::Salt),
                                           protocol::Field("user_id", &authResponse::UserID),
                                           protocol::Field("hash_type", &authResponse::HashType),
                                           protocol::Field("hash_meta", &authResponse::HashMeta)));
  }
};

// Step 2: the client's A, the agent's B.
struct exchangePartialKeyRequest {
  std::vector<std::uint8_t> A;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("A_base64", &exchangePartialKeyRequest::A));
  }
};

struct exchangePartialKeyResponse : ResponseWithError {
  std::optional<std::vector<std::uint8_t>> B;

  static constexpr auto JsonFields() {
    return std::tuple_cat(
        ResponseWithError::JsonFields(),
        protocol::Fields(protocol::Field("B_base64", &exchangePartialKeyResponse::B)));
  }
};

// Step 3: the client's proof H(A || M || K), then the agent's M once it has accepted it.
struct challengeKeyRequest {
  std::vector<std::uint8_t> M;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("M_base64", &challengeKeyRequest::M));
  }
};

struct challengeKeyResponse : ResponseWithError {
  std::optional<std::vector<std::uint8_t>> ServerM;

  static constexpr auto JsonFields() {
    return std::tuple_cat(
        ResponseWithError::JsonFields(),
        protocol::Fields(protocol::Field("server_M_base64", &challengeKeyResponse::ServerM)));
  }
};

// Step 4: whether the client accepted the agent's M.
struct doubleCheckRequest {
  bool Check = false;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("check", &doubleCheckRequest::Check));
  }
};

using doubleCheckResponse = ResponseWithError;

}  // namespace corvqxia::ipc
