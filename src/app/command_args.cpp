/*
 * Turns JSON values into typed arguments and words the refusal when one does not fit. CommandArgs
 * looks a key up with find, hands the value to the decode_json specialisation for the wanted type,
 * and wraps any returned reason with refusal. The specialisations return nothing on success and a
 * reason on failure, so an engaged optional means the output must not be used. The integer kinds
 * all go through decode_integer, which checks the range before it narrows.
 */
#include "app/command_args.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

namespace quenari::app {

namespace {

std::string unexpected(const Json& value) { return describe_json_value(value); }

std::string invalid_type(const Json& value, std::string_view expected) {
  return invalid_json_type(value, std::string(expected));
}

// Gives the type name used in refusal texts; a type outside the six listed is called "integer".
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

// Separates two failures: a number outside Int's range is an "invalid value", anything that is not
// an integer an "invalid type". For std::uint8_t, 300 fails the first way and 3.0 the second,
// because a float is refused even when it is whole.
template <class Int>
std::optional<std::string> decode_integer(const Json& value, Int& out) {
  constexpr auto name = integer_name<Int>();
  // Must come before the is_number_integer test, which is true for unsigned values as well:
  // 18446744073709551615 read as std::int64_t would lose its value.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return "invalid value: " + unexpected(value) + ", expected " + std::string(name);
    }
    out = static_cast<Int>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      // The sign is tested first, because -1 cast to std::uint64_t would become a huge positive
      // number. For std::uint16_t, -1 stops at the first test and a signed 70000 at the second,
      // being above 65535.
      if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
        return "invalid value: " + unexpected(value) + ", expected " + std::string(name);
      }
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
        return "invalid value: " + unexpected(value) + ", expected " + std::string(name);
      }
    }
    out = static_cast<Int>(v);
    return std::nullopt;
  }
  return invalid_type(value, name);
}

}  // namespace

template <>
std::optional<std::string> decode_json<bool>(const Json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

template <>
std::optional<std::string> decode_json<std::string>(const Json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

template <>
std::optional<std::string> decode_json<double>(const Json& value, double& out) {
  // Integers are accepted too, so 2 decodes as 2.0; those beyond 2^53 may be rounded.
  if (!value.is_number()) return invalid_type(value, "f64");
  out = value.get<double>();
  return std::nullopt;
}

template <>
std::optional<std::string> decode_json<std::int32_t>(const Json& value, std::int32_t& out) {
  return decode_integer(value, out);
}
template <>
std::optional<std::string> decode_json<std::int64_t>(const Json& value, std::int64_t& out) {
  return decode_integer(value, out);
}
template <>
std::optional<std::string> decode_json<std::uint16_t>(const Json& value, std::uint16_t& out) {
  return decode_integer(value, out);
}
template <>
std::optional<std::string> decode_json<std::uint32_t>(const Json& value, std::uint32_t& out) {
  return decode_integer(value, out);
}
template <>
std::optional<std::string> decode_json<std::uint64_t>(const Json& value, std::uint64_t& out) {
  return decode_integer(value, out);
}

template <>
std::optional<std::string> decode_json<std::vector<std::string>>(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  out.clear();
  for (const Json& item : value) {
    std::string text;
    // The first bad item ends the decoding with its own reason, which does not say where in the
    // array it stood. Items before it stay in out, so callers drop out on failure, as required and
    // optional do.
    if (auto reason = decode_json(item, text)) return reason;
    out.push_back(std::move(text));
  }
  return std::nullopt;
}

template <>
std::optional<std::string> decode_json<std::vector<std::uint8_t>>(const Json& value, std::vector<std::uint8_t>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  out.clear();
  out.reserve(value.size());
  for (const Json& item : value) {
    std::uint8_t byte = 0;
    // Calls decode_integer directly, as decode_json has no specialisation for a single byte.
    if (auto reason = decode_integer(item, byte)) return reason;
    out.push_back(byte);
  }
  return std::nullopt;
}

template <>
std::optional<std::string> decode_json<Json>(const Json& value, Json& out) {
  out = value;
  return std::nullopt;
}

// Arguments that are not an object count as having no keys. A key holding null is still found,
// which is why optional tests for null itself, while required<bool> reports a wrong type. The
// pointer refers into args_ and lasts only as long as this object.
const Json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string CommandArgs::refusal(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

}  // namespace quenari::app
