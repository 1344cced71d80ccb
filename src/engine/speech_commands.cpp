/*
 * Carries speech requests to the running engine over HTTP and hands its JSON replies back. An
 * incoming value is first decoded into a GenerateRequest, which is then written out as the body to
 * post. Both commands ask for the backend status first, as it supplies the base URL, and a failed
 * status ends them before anything is sent.
 */
#include "engine/speech_commands.hpp"

#include <charconv>
#include <cmath>

#include "core/http_client.hpp"
#include "core/task_runtime.hpp"

namespace quenari::engine {

namespace {

Result<std::string> text_field(const Json& value) {
  if (!value.is_string()) return fail(invalid_json_type(value, "a string"));
  return value.get<std::string>();
}

// Null succeeds with an empty optional, while an empty string stays a value of its own.
Result<std::optional<std::string>> optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return fail(invalid_json_type(value, "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::optional<float>> optional_speed(const Json& value) {
  if (value.is_null()) return std::optional<float>{};
  if (!value.is_number()) return fail(invalid_json_type(value, "f32"));
  return std::optional<float>(static_cast<float>(value.get<double>()));
}

/// The shortest decimal that reads back as the same 32-bit value.
std::string shortest_float(float value) {
  char buffer[64];
  // No terminator is written, so the text is cut at the returned end. 64 bytes hold the shortest
  // form of any float.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  std::string text(buffer, end);
  // Keeps whole numbers recognisable as floats: 1 becomes "1.0", while "1.5" and "1e+20" stay as
  // they are. Infinity and NaN must be kept out by the caller.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

asio::awaitable<Result<OrderedJson>> ask_engine(http::Request request) {
  auto response = co_await task_runtime().run_blocking([&request] { return http::send(request); });
  if (!response) co_return fail(response.error());
  if (auto too_deep = json_nesting_error(response->body)) co_return fail("error decoding response body: " + *too_deep);
  // With exceptions turned off, a malformed body yields a discarded value, tested next. The
  // ordered type keeps the keys in the order the engine sent them.
  OrderedJson body = OrderedJson::parse(response->body, nullptr, false);
  if (body.is_discarded()) {
    co_return fail("error decoding response body: expected value at line 1 column 1");
  }
  co_return body;
}

}  // namespace

// Both shapes are reduced to the same five values and then checked in one order, so the first
// wrong field is the one reported. An array of two leaves voice, language and speed null.
Result<GenerateRequest> decode_generate_request(const Json& value) {
  GenerateRequest request;
  const Json null_value;
  Json engine, text, voice = null_value, language = null_value, speed = null_value;
  if (value.is_array()) {
    if (value.size() < 2) return fail("invalid length " + std::to_string(value.size()) + ", expected struct GenerateRequest with 5 elements");
    engine = value[0];
    text = value[1];
    if (value.size() > 2) voice = value[2];
    if (value.size() > 3) language = value[3];
    if (value.size() > 4) speed = value[4];
  } else if (value.is_object()) {
    // Only presence is tested here; a null engine passes and is refused by text_field below.
    if (!value.contains("engine")) return fail("missing field `engine`");
    if (!value.contains("text")) return fail("missing field `text`");
    engine = value["engine"];
    text = value["text"];
    voice = value.value("voice", null_value);
    language = value.value("language", null_value);
    speed = value.value("speed", null_value);
  } else {
    return fail(invalid_json_type(value, "struct GenerateRequest"));
  }
  auto e = text_field(engine);
  if (!e) return fail(e.error());
  auto t = text_field(text);
  if (!t) return fail(t.error());
  auto v = optional_text(voice);
  if (!v) return fail(v.error());
  auto l = optional_text(language);
  if (!l) return fail(l.error());
  auto s = optional_speed(speed);
  if (!s) return fail(s.error());
  return GenerateRequest{*e, *t, *v, *l, *s};
}

// Built by hand so that speed keeps its 32-bit form: 1.1 is sent as 1.1, where widening it to a
// double would give 1.100000023841858.
std::string generate_request_body(const GenerateRequest& r) {
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v).dump() : std::string("null"); };
  // JSON has no notation for infinity or NaN, so these are sent as null.
  const std::string speed = r.speed && std::isfinite(*r.speed) ? shortest_float(*r.speed) : "null";
  return "{\"engine\":" + Json(r.engine).dump() + ",\"text\":" + Json(r.text).dump() +
         ",\"voice\":" + text_or_null(r.voice) + ",\"language\":" + text_or_null(r.language) + ",\"speed\":" + speed +
         "}";
}

// The request is taken by value, so it lives in the coroutine across its suspensions.
asio::awaitable<Result<OrderedJson>> generate_speech(BackendState& state, GenerateRequest request) {
  auto status = co_await python_backend_status(state);
  if (!status) co_return fail(status.error());
  co_return co_await ask_engine(http::post_json(status->base_url() + "/v1/tts", generate_request_body(request)));
}

asio::awaitable<Result<OrderedJson>> list_voices(BackendState& state) {
  auto status = co_await python_backend_status(state);
  if (!status) co_return fail(status.error());
  co_return co_await ask_engine(http::get(status->base_url() + "/v1/voices"));
}

}  // namespace quenari::engine
