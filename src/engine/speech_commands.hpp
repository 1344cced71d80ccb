#pragma once
// The host's own speech commands: one speech rendering and the voice list,
// asked of the running engine and answered unchanged.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/json.hpp"
#include "engine/backend_state.hpp"

namespace quenari::engine {

struct GenerateRequest {
  std::string engine;
  std::string text;
  std::optional<std::string> voice;
  std::optional<std::string> language;
  std::optional<float> speed;
};

/// Decodes `request` (an object, or an array of the five values in order);
/// the reason in the JSON reader's words when it does not decode.
Result<GenerateRequest> decode_generate_request(const Json& value);

/// {"engine","text","voice","language","speed"}, nulls for missing values.
std::string generate_request_body(const GenerateRequest& request);

asio::awaitable<Result<OrderedJson>> generate_speech(BackendState& state, GenerateRequest request);
asio::awaitable<Result<OrderedJson>> list_voices(BackendState& state);

}  // namespace quenari::engine
