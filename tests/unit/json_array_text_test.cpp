/*
 * Holds is_json_array_text to the verdict of the full JSON reader. reader_takes puts the reader's
 * conditions together, and both tests ask it and the checker about the same text. One test uses a
 * table of hand-picked texts with known answers, the other takes a realistic archive and changes
 * it one byte at a time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

using namespace quenari;

namespace {

/// What the JSON reader takes as an archive: one array, no deeper than the host reads.
bool reader_takes(const std::string& text) {
  // Json::accept alone would also take objects, strings and numbers, so the first character after
  // JSON's four space characters has to be '['. Empty text and text of spaces alone give npos and
  // are refused before anything is indexed.
  const auto first = text.find_first_not_of(" \t\n\r");
  return first != std::string::npos && text[first] == '[' && !text.starts_with("\xEF\xBB\xBF") &&
         !json_nesting_error(text) && Json::accept(text);
}

// nested(2) is "[[]]", so `levels` is the exact depth, and the table can test the limit itself and
// one level past it.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

/// A few history entries as the interface writes them, with text in several scripts.
const std::string kArchive =
    R"([{"id":"speech-a1","createdAt":1760000000000,"kind":"speech","item":{"id":"a1","engine":"kokoro",)"
    R"("duration_seconds":3.25,"sample_rate":24000,"output_path":"/tmp/out/a1.wav"},"speechSnapshot":{"text":)"
    R"("Caf\u00e9 \"quoted\" \\ line\nnext \ud83d\ude00 — 漢字 ünï","parameters":{"speed":1,"seed":-12,)"
    R"("temperature":0.8,"tiny":1.5e-3}}},)"
    "\n  {\"id\":\"voice-changer-b2\",\"createdAt\":1760000000001,\"kind\":\"voice-changer\",\"item\":{\"id\":\"b2\","
    "\"engine\":\"chatterbox\",\"voice\":null,\"flags\":[true,false,{}],\"empty\":[]}}]";

}  // namespace

TEST(JsonArrayText, TakesWhatTheReaderTakesAndRefusesWhatItRefuses) {
  // `taken` is written out by hand and compared with both functions, so a mistake they share is
  // caught as well, which comparing them with each other would miss.
  struct Case {
    std::string name;
    std::string text;
    bool taken;
  };
  const std::vector<Case> cases{
      {"empty array with space around", " \t\r\n[ ]\n", true},
      {"an archive of entries", kArchive, true},
      {"numbers", "[0,-0,12,-3.5,1e5,1E-2,-2.5e+3,12345678901234567890]", true},
      {"the deepest nesting read", nested(kMaxJsonDepth), true},
      {"nothing", "", false},
      {"only space", "  ", false},
      {"an object", "{}", false},
      {"a string", "\"[]\"", false},
      {"a byte-order mark", "\xEF\xBB\xBF[]", false},
      {"text after the array", "[1] x", false},
      {"two arrays", "[1][2]", false},
      {"unclosed", "[1,", false},
      {"trailing comma", "[1,]", false},
      {"leading comma", "[,1]", false},
      {"trailing comma in an object", "[{\"a\":1,}]", false},
      {"a key without its colon", "[{\"a\" 1}]", false},
      {"a key that is no string", "[{1:2}]", false},
      {"leading zero", "[01]", false},
      {"point without digits", "[1.]", false},
      {"digits without a leading digit", "[.5]", false},
      {"a lone minus", "[-]", false},
      {"exponent without digits", "[1e]", false},
      {"a number past a double", "[1e400]", false},
      {"a broken word", "[tru]", false},
      {"a word run on", "[nulls]", false},
      {"vertical tab is no space", "[\v1]", false},
      {"unclosed string", "[\"abc]", false},
      {"line break inside a string", "[\"a\nb\"]", false},
      {"unknown escape", "[\"\\x\"]", false},
      {"short unicode escape", "[\"\\u12\"]", false},
      {"lone high surrogate", "[\"\\ud800\"]", false},
      {"lone low surrogate", "[\"\\udc00\"]", false},
      {"high surrogate before a non-surrogate", "[\"\\ud800\\u0041\"]", false},
      {"overlong UTF-8", "[\"\xC0\xAF\"]", false},
      {"UTF-8 of a surrogate", "[\"\xED\xA0\x80\"]", false},
      {"UTF-8 past U+10FFFF", "[\"\xF4\x90\x80\x80\"]", false},
      {"cut-off UTF-8", "[\"\xE2\x82\"]", false},
      {"UTF-8 outside a string", "[\xC3\xA9]", false},
      {"nesting past the limit", nested(kMaxJsonDepth + 1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_json_array_text(c.text), c.taken) << c.name;
    EXPECT_EQ(reader_takes(c.text), c.taken) << c.name << " (the reader)";
  }
}

TEST(JsonArrayText, AgreesWithTheReaderOnEveryOneByteChangeOfAnArchive) {
  // Every position replaced by, or gaining, one of the bytes that change JSON's meaning.
  const std::string bytes = std::string("[]{}\",:\\ 0-.eu1ftn\n") + '\x01' + '\xC3' + '\xA9' + '\xFF';
  // Each position gives 23 bytes times two texts, 46 checks, so passing 10,000 needs an archive of
  // at least 218 bytes. The final check thus keeps the test from passing on an archive that has
  // become too short. The removals are not counted.
  std::size_t checked = 0;
  for (std::size_t at = 0; at < kArchive.size(); ++at) {
    for (const char byte : bytes) {
      std::string replaced = kArchive;
      // The new byte may equal the old one. The text is then the unchanged archive, which both
      // functions must still agree on.
      replaced[at] = byte;
      std::string inserted = kArchive;
      // The byte goes in front of position `at`, so a byte added after the closing bracket is not
      // covered here; the table has a row for text after the array.
      inserted.insert(at, 1, byte);
      for (const auto& text : {replaced, inserted}) {
        ASSERT_EQ(is_json_array_text(text), reader_takes(text)) << text;
        ++checked;
      }
    }
    std::string removed = kArchive;
    // Within a character of several bytes this leaves broken UTF-8, and next to a backslash it can
    // change what the escape means.
    removed.erase(at, 1);
    ASSERT_EQ(is_json_array_text(removed), reader_takes(removed)) << removed;
  }
  EXPECT_GT(checked, 10000u);
}
