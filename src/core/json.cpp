/*
 * Checks and describes JSON around the nlohmann parser. One scan measures bracket depth alone and
 * guards the object parse, which also counts chosen keys while the parser runs. Another validates
 * a whole array without building values, keeping its own stack of open containers instead of
 * recursing, so deep input cannot use up the call stack. Both hold to the same depth limit.
 */
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>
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
    // Kept apart from the signed case so that values above the int64 range print correctly.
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
    // Binary and discarded values end here.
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
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and a bracket after it is not counted.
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

namespace {

/// A one-pass JSON syntax check over a text; each step advances `at` past what it took.
class JsonScan {
 public:
  explicit JsonScan(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // `next` says what the grammar allows at this point. In `[1,{"a":[]}]` the 1 leads to
  // AfterValue, the comma to Value, the brace to Key, the colon back to Value, and the empty array
  // to AfterValue, where the last two brackets empty the stack.
  bool array_document() {
    skip_space();
    if (at_ == end_ || *at_ != '[') return false;
    // The closing bracket each open container waits for.
    std::vector<char> open;
    open.reserve(32);
    enum class Next { Value, Key, AfterValue } next = Next::Value;
    for (;;) {
      skip_space();
      if (next == Next::AfterValue) {
        // The outermost array has closed and white space is already skipped, so anything left, as
        // in `[1] 2`, refuses the text.
        if (open.empty()) return at_ == end_;
        if (at_ == end_) return false;
        if (*at_ == ',') {
          ++at_;
          // A comma demands another item, so `[1,]` and `{"a":1,}` fail on the next round.
          next = open.back() == ']' ? Next::Value : Next::Key;
        } else if (*at_ == open.back()) {
          ++at_;
          open.pop_back();
        } else {
          return false;
        }
        continue;
      }
      if (at_ == end_) return false;
      if (next == Next::Key) {
        if (*at_ != '"' || !string()) return false;
        skip_space();
        if (at_ == end_ || *at_ != ':') return false;
        ++at_;
        next = Next::Value;
        continue;
      }
      const char c = *at_;
      if (c == '[' || c == '{') {
        // Tested before the push, so 256 levels pass and the 257th is refused, as in
        // json_nesting_error.
        if (open.size() >= kMaxJsonDepth) return false;
        ++at_;
        open.push_back(c == '[' ? ']' : '}');
        skip_space();
        // An empty container is closed here because the Value and Key states accept no closing
        // bracket.
        if (at_ != end_ && *at_ == open.back()) {
          ++at_;
          open.pop_back();
          next = Next::AfterValue;
        } else {
          next = c == '[' ? Next::Value : Next::Key;
        }
        continue;
      }
      bool taken = false;
      if (c == '"') taken = string();
      else if (c == 't') taken = word("true");
      else if (c == 'f') taken = word("false");
      else if (c == 'n') taken = word("null");
      else if (c == '-' || (c >= '0' && c <= '9')) taken = number();
      if (!taken) return false;
      next = Next::AfterValue;
    }
  }

 private:
  const char* at_;
  const char* end_;

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  // Compares only the word itself; in `truex` the leftover x is refused by the AfterValue state.
  bool word(std::string_view expected) {
    if (static_cast<std::size_t>(end_ - at_) < expected.size() || std::string_view(at_, expected.size()) != expected) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

  std::size_t digits() {
    const char* start = at_;
    while (at_ != end_ && is_digit(*at_)) ++at_;
    return static_cast<std::size_t>(at_ - start);
  }

  bool number() {
    const char* start = at_;
    if (*at_ == '-') ++at_;
    if (at_ == end_) return false;
    std::size_t whole = 0;
    // A leading zero stands alone: in `012` only the 0 is taken and the 1 is then refused as a
    // missing comma or bracket.
    if (*at_ == '0') {
      ++at_;
      whole = 1;
    } else if ((whole = digits()) == 0) {
      return false;
    }
    bool plain = true;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (digits() == 0) return false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      plain = false;
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (digits() == 0) return false;
    }
    // Without an exponent only a very long number can leave the range of a double.
    if (plain && whole < 300) return true;
    double value = 0;
    const auto [stop, error] = std::from_chars(start, at_, value);
    return error == std::errc() && stop == at_;
  }

  bool hex4(unsigned& value) {
    // Checked first so that the loop cannot read past the end; on success `at_` has moved four
    // characters.
    if (end_ - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *at_++;
      value <<= 4;
      if (is_digit(c)) value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool escape() {
    if (at_ == end_) return false;
    const char c = *at_++;
    if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') return true;
    if (c != 'u') return false;
    unsigned unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    // A high surrogate is followed by an escaped low one.
    unsigned low = 0;
    if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
    at_ += 2;
    return hex4(low) && low >= 0xDC00 && low <= 0xDFFF;
  }

  /// One well-formed UTF-8 sequence of two to four bytes (no overlong forms, surrogates or values past U+10FFFF).
  bool utf8_sequence() {
    const auto byte = [this](std::ptrdiff_t offset) { return static_cast<unsigned char>(at_[offset]); };
    const auto in = [](unsigned char value, unsigned char low, unsigned char high) { return value >= low && value <= high; };
    const unsigned char lead = byte(0);
    std::ptrdiff_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    // The lead byte sets the length and narrows the second byte where needed. E2 82 AC passes as
    // three bytes; E0 80 80 fails because its second byte is below A0, which marks an overlong
    // form.
    if (in(lead, 0xC2, 0xDF)) length = 2;
    else if (lead == 0xE0) length = 3, second_low = 0xA0;
    else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) length = 3;
    else if (lead == 0xED) length = 3, second_high = 0x9F;
    else if (lead == 0xF0) length = 4, second_low = 0x90;
    else if (in(lead, 0xF1, 0xF3)) length = 4;
    else if (lead == 0xF4) length = 4, second_high = 0x8F;
    else return false;
    // The length test must come first, since it keeps byte(1) and the loop below inside the text.
    if (end_ - at_ < length || !in(byte(1), second_low, second_high)) return false;
    for (std::ptrdiff_t i = 2; i < length; ++i) {
      if (!in(byte(i), 0x80, 0xBF)) return false;
    }
    at_ += length;
    return true;
  }

  // Expects `at_` on the opening quote and leaves it after the closing one. Raw control
  // characters, line breaks included, are refused; they must be escaped.
  bool string() {
    ++at_;  // the opening quote
    while (at_ != end_) {
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        ++at_;
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++at_;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
    return false;
  }
};

}  // namespace

bool is_json_array_text(std::string_view text) { return JsonScan(text).array_document(); }

std::optional<Json> parse_object_with_unique_keys(std::string_view text, std::initializer_list<std::string_view> keys) {
  // Runs before the parser so that a too deep tree is never built.
  if (json_nesting_error(text)) return std::nullopt;
  std::vector<int> seen(keys.size(), 0);
  // A parsed object keeps one value per key, so repeats must be counted during the parse. Depth 1
  // means keys of the outermost object: for `id`, `{"id":1,"id":2}` counts 2 and is refused, while
  // `{"id":1,"x":{"id":2}}` counts 1.
  const auto count_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) {
      const auto& name = parsed.get_ref<const std::string&>();
      const auto it = std::find(keys.begin(), keys.end(), name);
      if (it != keys.end()) ++seen[static_cast<size_t>(it - keys.begin())];
    }
    // True keeps the value; the callback only counts.
    return true;
  };
  Json json = Json::parse(text, count_keys, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  if (std::any_of(seen.begin(), seen.end(), [](int n) { return n > 1; })) return std::nullopt;
  return json;
}

}  // namespace quenari
