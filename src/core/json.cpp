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

std::optional<Json> parse_object_with_unique_keys(std::string_view text, std::initializer_list<std::string_view> keys) {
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
