/*
 * Converts version text to a SemVer and back: parse_semver cuts off the build and pre-release text
 * and passes the three numbers to parse_number, which throws std::invalid_argument quoting the
 * whole version, while to_string joins the fields again.
 */
#include "platform/app_context.hpp"

#include <charconv>
#include <stdexcept>

namespace quenari::platform {
namespace {
// Accepts "0" but rejects an empty part or a leading zero such as "01"; from_chars takes no sign
// here and reports overflow, and the end-pointer check catches trailing characters.
std::uint64_t parse_number(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  if (part.empty() || (part.size() > 1 && part.front() == '0')) {
    throw std::invalid_argument("invalid semantic version: " + std::string(whole));
  }
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || ptr != part.data() + part.size()) {
    throw std::invalid_argument("invalid semantic version: " + std::string(whole));
  }
  return value;
}
}  // namespace

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The '+' is cut first because build text may hold a '-': "1.2.3+a-b" has build "a-b" and no
  // pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  const auto d1 = core.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) throw std::invalid_argument("invalid semantic version: " + std::string(text));
  v.major = parse_number(core.substr(0, d1), text);
  v.minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), text);
  v.patch = parse_number(core.substr(d2 + 1), text);
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

}  // namespace quenari::platform
