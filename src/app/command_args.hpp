#pragma once
// Decoding of a command's JSON arguments by camelCase key, with the
// dispatcher's refusal texts:
//   "invalid args `{key}` for command `{name}`: command {name} missing required key {key}"
//   "invalid args `{key}` for command `{name}`: invalid type: string \"x\", expected a boolean"
// An optional key that is absent or null means "not given"; keys a command
// does not take are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quenari::app {

/// Why `value` does not decode as T, in the JSON reader's words; nothing when it does.
template <class T>
std::optional<std::string> decode_json(const Json& value, T& out);

// The kinds an argument may have.
template <> std::optional<std::string> decode_json<bool>(const Json&, bool&);
template <> std::optional<std::string> decode_json<std::string>(const Json&, std::string&);
template <> std::optional<std::string> decode_json<double>(const Json&, double&);
template <> std::optional<std::string> decode_json<std::int32_t>(const Json&, std::int32_t&);
template <> std::optional<std::string> decode_json<std::int64_t>(const Json&, std::int64_t&);
template <> std::optional<std::string> decode_json<std::uint16_t>(const Json&, std::uint16_t&);
template <> std::optional<std::string> decode_json<std::uint32_t>(const Json&, std::uint32_t&);
template <> std::optional<std::string> decode_json<std::uint64_t>(const Json&, std::uint64_t&);
template <> std::optional<std::string> decode_json<std::vector<std::string>>(const Json&, std::vector<std::string>&);
template <> std::optional<std::string> decode_json<std::vector<std::uint8_t>>(const Json&, std::vector<std::uint8_t>&);
template <> std::optional<std::string> decode_json<Json>(const Json&, Json&);

class CommandArgs {
 public:
  CommandArgs(std::string command, Json args) : command_(std::move(command)), args_(std::move(args)) {}

  template <class T>
  Result<T> required(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return fail(refusal(key, "command " + command_ + " missing required key " + std::string(key)));
    T out{};
    if (auto reason = decode_json(*value, out)) return fail(refusal(key, *reason));
    return out;
  }

  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::optional<T>{};
    T out{};
    if (auto reason = decode_json(*value, out)) return fail(refusal(key, *reason));
    return std::optional<T>(std::move(out));
  }

  const std::string& command() const { return command_; }
  const Json& raw() const { return args_; }

 private:
  const Json* find(std::string_view key) const;
  std::string refusal(std::string_view key, const std::string& reason) const;

  std::string command_;
  Json args_;
};

}  // namespace quenari::app
