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

/// The deepest nesting of arrays and objects the host reads from a file, a
/// download, a page or a peer. Deeper documents are refused as malformed: a
/// tree that deep would exhaust the stack of code that walks it.
inline constexpr std::size_t kMaxJsonDepth = 256;

/// "recursion limit exceeded at line L column C" when `text` opens more than
/// kMaxJsonDepth arrays and objects inside each other, naming the bracket that
/// goes too deep; nothing otherwise. Only brackets outside strings count; the
/// text is not otherwise checked.
std::optional<std::string> json_nesting_error(std::string_view text);

/// Whether `text` is one JSON array, with only white space around it, checked in
/// one pass without building its values: strict JSON syntax, well-formed UTF-8
/// and paired surrogate escapes in strings, numbers that fit a double, at most
/// kMaxJsonDepth levels. A text it takes is one the JSON reader takes too; a
/// text it refuses should go to the reader, which names what is wrong (it
/// refuses a few texts the reader would take, such as numbers near zero
/// written with an exponent).
bool is_json_array_text(std::string_view text);

/// `text` as a JSON object in which none of `keys` appears twice; nothing when
/// it is not JSON, not an object, or gives one of those keys twice.
std::optional<Json> parse_object_with_unique_keys(std::string_view text, std::initializer_list<std::string_view> keys);

/// How a JSON reader names a value it did not expect: `string "x"`,
/// "integer `5`", "floating point `1.5`", "boolean `true`", "sequence", "map", "null".
std::string describe_json_value(const Json& value);

/// "invalid type: {described value}, expected {expected}".
inline std::string invalid_json_type(const Json& value, const std::string& expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + expected;
}
}  // namespace quenari
