#pragma once
// Typed command arguments, decoded from the call's JSON object by camelCase
// key. An argument struct lists its fields (core/json_fields.hpp):
//
//   struct EnabledArgs {
//     bool enabled = false;
//     static constexpr auto fields() { return std::tuple{arg("enabled", &EnabledArgs::enabled)}; }
//   };
//
// A `std::optional` member is optional: absent and null both mean "not
// given". Keys a command does not take are ignored. Refusals read
//   "invalid args `{key}` for command `{name}`: command {name} missing required key {key}"
//   "invalid args `{key}` for command `{name}`: invalid type: string \"x\", expected a boolean"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_fields.hpp"

namespace quenari::platform {

template <class S, class M>
using ArgField = JsonField<S, M>;

/// A command argument: a field read by its camelCase key.
template <class S, class M>
constexpr ArgField<S, M> arg(std::string_view key, M S::*member) {
  return {key, member};
}

/// A struct whose fields decode by name.
template <class T>
concept ArgStruct = JsonRecord<T>;

/// The arguments of a command that takes none.
struct NoArgs {
  static constexpr auto fields() { return std::tuple<>{}; }
};

// Why a value does not decode as the target, in the JSON reader's words; nothing when it does.
std::optional<std::string> decode_json(const Json& value, bool& out);
std::optional<std::string> decode_json(const Json& value, std::string& out);
std::optional<std::string> decode_json(const Json& value, double& out);
std::optional<std::string> decode_json(const Json& value, std::uint8_t& out);
std::optional<std::string> decode_json(const Json& value, std::int32_t& out);
std::optional<std::string> decode_json(const Json& value, std::int64_t& out);
std::optional<std::string> decode_json(const Json& value, std::uint16_t& out);
std::optional<std::string> decode_json(const Json& value, std::uint32_t& out);
std::optional<std::string> decode_json(const Json& value, std::uint64_t& out);
/// Any JSON value, taken as it is.
std::optional<std::string> decode_json(const Json& value, Json& out);

template <class T>
std::optional<std::string> decode_json(const Json& value, std::vector<T>& out);
template <ArgStruct T>
std::optional<std::string> decode_json(const Json& value, T& out);

/// The first field that fails to decode: its key and the reason.
struct FieldRefusal {
  std::string key;
  std::string reason;
  bool missing = false;
};

namespace detail {

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <class S, class M>
std::optional<FieldRefusal> decode_field(const Json& object, S& out, const ArgField<S, M>& field) {
  const auto it = object.find(field.key);
  const bool absent = it == object.end();
  if constexpr (IsOptional<M>::value) {
    if (absent || it->is_null()) return std::nullopt;
    typename M::value_type value{};
    if (auto reason = decode_json(*it, value)) return FieldRefusal{std::string(field.key), *reason};
    out.*field.member = std::move(value);
  } else {
    if (absent) return FieldRefusal{std::string(field.key), {}, true};
    if (auto reason = decode_json(*it, out.*field.member)) return FieldRefusal{std::string(field.key), *reason};
  }
  return std::nullopt;
}

}  // namespace detail

/// Decodes every listed field of `object` into `out`, stopping at the first refusal.
template <ArgStruct T>
std::optional<FieldRefusal> decode_fields(const Json& object, T& out) {
  std::optional<FieldRefusal> refusal;
  if (!object.is_object()) return FieldRefusal{{}, invalid_json_type(object, "a map")};
  std::apply(
      [&](const auto&... field) { ((refusal = refusal ? refusal : detail::decode_field(object, out, field)), ...); },
      T::fields());
  return refusal;
}

template <class T>
std::optional<std::string> decode_json(const Json& value, std::vector<T>& out) {
  if (!value.is_array()) return invalid_json_type(value, "a sequence");
  out.clear();
  out.reserve(value.size());
  for (const Json& item : value) {
    T decoded{};
    if (auto reason = decode_json(item, decoded)) return reason;
    out.push_back(std::move(decoded));
  }
  return std::nullopt;
}

template <ArgStruct T>
std::optional<std::string> decode_json(const Json& value, T& out) {
  if (!value.is_object()) return invalid_json_type(value, "a map");
  auto refusal = decode_fields(value, out);
  if (!refusal) return std::nullopt;
  if (refusal->missing) return "missing field `" + refusal->key + "`";
  return refusal->reason;
}

/// The refusal text of one argument of `command`.
std::string argument_refusal(std::string_view command, const FieldRefusal& refusal);

/// A command's arguments, or its refusal text.
template <ArgStruct T>
Result<T> decode_args(std::string_view command, const Json& args) {
  T out{};
  if (auto refusal = decode_fields(args, out)) return fail(argument_refusal(command, *refusal));
  return out;
}

}  // namespace quenari::platform
