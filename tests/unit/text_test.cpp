/*
 * Pins the exact results of UTF-8 repair, percent decoding, error chains and version parsing with
 * literal inputs and outputs.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/app_context.hpp"

using namespace quenari;

TEST(Text, Utf8IsSanitizedByMaximalSubparts) {
  // One replacement stands for each longest valid beginning: E2 82 could still become a character,
  // so it counts once, while A0 may not follow ED, so ED A0 80 gives three.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},
      {"\xE2\x82x", "\xEF\xBF\xBDx"},          // truncated 3-byte sequence, one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::sanitize_utf8(in), out);
}

TEST(Text, PercentDecoding) {
  EXPECT_EQ(text::percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(text::percent_decode("100%"), "100%");
  // Escapes without two hex digits are copied through unchanged.
  EXPECT_EQ(text::percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(text::percent_decode("%C3%A9"), "\xC3\xA9");
}

TEST(Errors, ChainRendersOutermostFirst) {
  // Each context call wraps the error before it: message() gives only the outermost text, while
  // os_error() still finds the innermost code.
  const Error error = Error::from_errno(ENOENT).context("failed to read x").context("failed to load settings");
  EXPECT_EQ(error.message(), "failed to load settings");
  EXPECT_EQ(error.report(),
            "failed to load settings\nCaused by: failed to read x\nCaused by: No such file or directory (os error 2)");
  EXPECT_EQ(error.os_error(), ENOENT);
}

TEST(SemVer, ParsesReleaseVersions) {
  EXPECT_EQ(platform::parse_semver("2.7.5").to_string(), "2.7.5");
  EXPECT_EQ(platform::parse_semver("1.0.0-beta.1+42").pre, "beta.1");
  // Too few parts, a non-number, a leading zero and empty text.
  for (const char* bad : {"2.7", "2.7.x", "02.7.5", ""}) {
    EXPECT_THROW(platform::parse_semver(bad), std::invalid_argument) << bad;
  }
}
