#pragma once
// Records that list their JSON fields once, for reading and writing:
//
//   struct LaunchSettings {
//     bool start_with_window = true;
//     static constexpr auto fields() {
//       return std::tuple{field("startWithWindow", &LaunchSettings::start_with_window)};
//     }
//   };
//
// `to_ordered_json` writes the fields in the order listed; command arguments
// are read by the same table (platform/command_args.hpp).

#include <optional>
#include <string_view>
#include <tuple>

#include "core/json.hpp"

namespace quenari {

template <class S, class M>
struct JsonField {
  std::string_view key;
  M S::*member;
};

template <class S, class M>
constexpr JsonField<S, M> field(std::string_view key, M S::*member) {
  return {key, member};
}

/// A record that lists its fields.
template <class T>
concept JsonRecord = requires { T::fields(); };

template <JsonRecord T>
OrderedJson to_ordered_json(const T& record);

namespace detail {

template <class M>
OrderedJson field_json(const M& value) {
  if constexpr (JsonRecord<M>) {
    return to_ordered_json(value);
  } else {
    return OrderedJson(value);
  }
}

template <class M>
OrderedJson field_json(const std::optional<M>& value) {
  return value ? field_json(*value) : OrderedJson(nullptr);
}

}  // namespace detail

/// The record as a JSON object, its keys in the order of its fields.
template <JsonRecord T>
OrderedJson to_ordered_json(const T& record) {
  OrderedJson json = OrderedJson::object();
  std::apply([&](const auto&... f) { ((json[std::string(f.key)] = detail::field_json(record.*f.member)), ...); },
             T::fields());
  return json;
}

}  // namespace quenari
