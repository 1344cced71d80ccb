#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace quenari {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

/// How a JSON reader names a value it did not expect: `string "x"`,
/// "integer `5`", "floating point `1.5`", "boolean `true`", "sequence", "map", "null".
std::string describe_json_value(const Json& value);

/// "invalid type: {described value}, expected {expected}".
inline std::string invalid_json_type(const Json& value, const std::string& expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + expected;
}
}  // namespace quenari
