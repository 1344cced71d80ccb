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

namespace {

/// Builds the value like the reader's own DOM builder, stopping at the first
/// object or array deeper than the limit.
class BoundedDomBuilder {
 public:
  BoundedDomBuilder(Json& result, std::size_t max_depth) : builder_(result, false), max_depth_(max_depth) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) { return builder_.number_float(value, text); }
  bool string(Json::string_t& value) { return builder_.string(value); }
  bool binary(Json::binary_t& value) { return builder_.binary(value); }
  bool key(Json::string_t& value) { return builder_.key(value); }
  bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
  bool end_object() { return leave() && builder_.end_object(); }
  bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
  bool end_array() { return leave() && builder_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    return builder_.parse_error(position, token, error);
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ > max_depth_) too_deep_ = true;
    return !too_deep_;
  }
  bool leave() {
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

std::optional<Json> parse_json_bounded(std::string_view text, std::size_t max_depth) {
  Json result;
  BoundedDomBuilder builder(result, max_depth);
  const bool parsed = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true,
                                      /*ignore_comments=*/false);
  if (!parsed || builder.too_deep() || result.is_discarded()) return std::nullopt;
  return result;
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
