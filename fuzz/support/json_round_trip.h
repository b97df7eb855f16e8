#pragma once

// What every fuzz target of a JSON record checks: whatever decodes must encode, and its encoding
// must decode to a record that encodes to the same text. A failed check aborts, which libFuzzer
// reports as a crash with the input.

#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/protocol/codec.h"

namespace corvqxia::fuzz {

template <typename T>
void CheckRoundTrip(const T& record) {
  Result<std::string> text = protocol::EncodeJson(record);
  if (!text.ok()) std::abort();
  T back;
  if (!protocol::DecodeJson(*text, back).ok()) std::abort();
  Result<std::string> again = protocol::EncodeJson(back);
  if (!again.ok() || *again != *text) std::abort();
}

// Decodes `data` as each record type T in turn, checking the round trip of each that decodes.
template <typename... T>
void DecodeAs(std::string_view data) {
  const auto one = [&](auto record) {
    if (protocol::DecodeJson(data, record).ok()) CheckRoundTrip(record);
  };
  (one(T{}), ...);
}

// Decodes `input` as an Envelope, whose raw "data" then stands for the input, and that as each
// record type T; checks the round trip of each that decodes.
template <typename Envelope, typename... T>
void DecodeInEnvelopeAs(std::string_view input) {
  Envelope envelope;
  if (protocol::DecodeJson(input, envelope).ok()) {
    CheckRoundTrip(envelope);
    input = envelope.Data.bytes;
  }
  DecodeAs<T...>(input);
}

}  // namespace corvqxia::fuzz
