/*
 * Byte tables pin how a reply body becomes UTF-8 text, and a handful of codes pin how an HTTP
 * status becomes an error message or no error.
 */
#include <gtest/gtest.h>

#include "core/http_client.hpp"

using namespace quenari;

TEST(HttpText, DecodesByByteOrderMarkThenCharset) {
  struct Case {
    std::string name;
    std::string body;
    std::string content_type;
    std::string text;
  };
  // Bodies with zero bytes carry an explicit length, because a plain literal would end at the
  // first zero. The split in "a\xFF" "b" keeps the b out of the hex escape. In the last row 00 D8
  // is the lone surrogate U+D800 and the single byte after it is half a unit, so two replacement
  // characters come out.
  const std::vector<Case> cases{
      {"no charset is UTF-8", "caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
      {"malformed UTF-8 is replaced", "a\xFF" "b", "", "a\xEF\xBF\xBD" "b"},
      {"a UTF-8 mark wins over the charset", "\xEF\xBB\xBF{}", "text/plain; charset=utf-16", "{}"},
      {"a UTF-16LE mark", std::string("\xFF\xFE{\0}\0", 6), "text/plain; charset=utf-8", "{}"},
      {"a UTF-16BE mark", std::string("\xFE\xFF\0{\0\xE9", 6), "", "{\xC3\xA9"},
      {"only the first mark is removed", "\xEF\xBB\xBF\xEF\xBB\xBFx", "", "\xEF\xBB\xBFx"},
      {"charset utf-16 without a mark is little-endian", std::string("h\0i\0", 4), "text/plain;charset=\"UTF-16\"", "hi"},
      {"latin1 is windows-1252", "\x80\xE9", "text/plain; Charset = ISO-8859-1", "\xE2\x82\xAC\xC3\xA9"},
      {"another single-byte encoding", "\xC1", "text/plain; charset=koi8-r", "\xD0\xB0"},
      {"an unknown label is UTF-8", "caf\xC3\xA9", "text/plain; charset=x-nothing", "caf\xC3\xA9"},
      {"a lone surrogate and an odd byte", std::string("\x00\xD8" "a", 3), "text/plain; charset=utf-16le", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::decode_text(c.body, c.content_type), c.text) << c.name;
}

// 599 has no standard reason phrase, so the brackets hold the code alone. 204 and 399 are not
// errors and give an empty result.
TEST(HttpText, StatusErrorsNameCodeReasonAndAddress) {
  EXPECT_EQ(http::status_error("http://h/m.json", 404)->message(), "HTTP status client error (404 Not Found) for url (http://h/m.json)");
  EXPECT_EQ(http::status_error("u", 503)->message(), "HTTP status server error (503 Service Unavailable) for url (u)");
  EXPECT_EQ(http::status_error("u", 599)->message(), "HTTP status server error (599) for url (u)");
  EXPECT_FALSE(http::status_error("u", 204).has_value());
  EXPECT_FALSE(http::status_error("u", 399).has_value());
}
