#include "core/json.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quenari {

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::optional<std::string> json_nesting_error(std::string_view text) {
  std::size_t depth = 0, line = 1, column = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        return "recursion limit exceeded at line " + std::to_string(line) + " column " + std::to_string(column);
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

std::optional<Json> parse_object_with_unique_keys(std::string_view text, std::initializer_list<std::string_view> keys) {
  if (json_nesting_error(text)) return std::nullopt;
  std::vector<int> seen(keys.size(), 0);
  const auto count_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) {
      const auto& name = parsed.get_ref<const std::string&>();
      const auto it = std::find(keys.begin(), keys.end(), name);
      if (it != keys.end()) ++seen[static_cast<size_t>(it - keys.begin())];
    }
    return true;
  };
  Json json = Json::parse(text, count_keys, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  if (std::any_of(seen.begin(), seen.end(), [](int n) { return n > 1; })) return std::nullopt;
  return json;
}

}  // namespace quenari
