#pragma once
#include <nlohmann/json.hpp>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quenari {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

/// `text` as a JSON object in which none of `keys` appears twice; nothing when
/// it is not JSON, not an object, or gives one of those keys twice.
std::optional<Json> parse_object_with_unique_keys(std::string_view text, std::initializer_list<std::string_view> keys);

/// How deep outside JSON may nest (objects and arrays) before it is refused.
inline constexpr std::size_t kMaxJsonDepth = 128;

/// Parses `text`, refusing nesting deeper than `max_depth` as a parse error,
/// so no later copy or walk of the value can run out of stack.
std::optional<Json> parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

/// How a JSON reader names a value it did not expect: `string "x"`,
/// "integer `5`", "floating point `1.5`", "boolean `true`", "sequence", "map", "null".
std::string describe_json_value(const Json& value);

/// "invalid type: {described value}, expected {expected}".
inline std::string invalid_json_type(const Json& value, const std::string& expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + expected;
}
}  // namespace quenari
