/*
 * Decodes JSON values into C++ scalars and words the refusal when a value does not fit. The
 * templates in the header reach these overloads for leaf values: each returns nothing on success,
 * or a reason that argument_refusal wraps with the key and command name. The output is written
 * only on success, so a refused value leaves the target as it was.
 */
#include "platform/command_args.hpp"

#include <limits>
#include <type_traits>

namespace quenari::platform {

namespace {

template <class Int>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<Int, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
  return "integer";
}

template <class Int>
std::optional<std::string> decode_integer(const Json& value, Int& out) {
  const std::string name(integer_name<Int>());
  const auto out_of_range = [&] { return "invalid value: " + describe_json_value(value) + ", expected " + name; };
  // The unsigned test comes first because is_number_integer is true for unsigned values too, and
  // reading 2^63 as int64 would turn it negative. For u8, 300 exceeds 255 and is refused here.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return out_of_range();
    out = static_cast<Int>(v);
    return std::nullopt;
  }
  // Only signed storage gets this far: -1 for u8 fails in_range and is refused instead of wrapping
  // to 255.
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (!std::in_range<Int>(v)) return out_of_range();
    out = static_cast<Int>(v);
    return std::nullopt;
  }
  // Floats end up here, so 1.0 is refused even though it is whole.
  return invalid_json_type(value, name);
}

}  // namespace

std::optional<std::string> decode_json(const Json& value, bool& out) {
  if (!value.is_boolean()) return invalid_json_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

std::optional<std::string> decode_json(const Json& value, std::string& out) {
  if (!value.is_string()) return invalid_json_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

// Integers are accepted too; beyond 2^53 they can lose precision.
std::optional<std::string> decode_json(const Json& value, double& out) {
  if (!value.is_number()) return invalid_json_type(value, "f64");
  out = value.get<double>();
  return std::nullopt;
}

std::optional<std::string> decode_json(const Json& value, std::uint8_t& out) { return decode_integer(value, out); }
std::optional<std::string> decode_json(const Json& value, std::int32_t& out) { return decode_integer(value, out); }
std::optional<std::string> decode_json(const Json& value, std::int64_t& out) { return decode_integer(value, out); }
std::optional<std::string> decode_json(const Json& value, std::uint16_t& out) { return decode_integer(value, out); }
std::optional<std::string> decode_json(const Json& value, std::uint32_t& out) { return decode_integer(value, out); }
std::optional<std::string> decode_json(const Json& value, std::uint64_t& out) { return decode_integer(value, out); }

std::optional<std::string> decode_json(const Json& value, Json& out) {
  out = value;
  return std::nullopt;
}

// A refusal for a missing key carries no reason of its own, so that text is built here from the
// command and the key.
std::string argument_refusal(std::string_view command, const FieldRefusal& refusal) {
  const std::string name(command);
  const std::string reason =
      refusal.missing ? "command " + name + " missing required key " + refusal.key : refusal.reason;
  return "invalid args `" + refusal.key + "` for command `" + name + "`: " + reason;
}

}  // namespace quenari::platform
