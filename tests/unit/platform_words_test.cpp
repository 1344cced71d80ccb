// What the program says names this platform truthfully: no "Windows",
// "Explorer", "PC", program only Windows has (Notepad, Microsoft Word,
// PowerShell...) or drive-letter path in the interface as it is embedded,
// nor in a string of the host or its helper programs. Internal names that
// peers and stored files rely on ("quenari-windows", "quenari_windows::…")
// are lower case and pass; the few texts that may stay are listed with why.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_map.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// The platform's name, its file manager, programs only Windows has, and drive letters.
const std::regex kPlatformWord(
    R"(\b(Windows|Explorer|PC|Notepad|WordPad|Microsoft Word|Microsoft Excel|Outlook|PowerShell|Command Prompt|Task Manager|Control Panel)\b)"
    R"(|\b[A-Za-z]:(\\|/))");

struct Allowed {
  std::string_view text;
  std::string_view why;
};

constexpr Allowed kAllowed[] = {
    {R"(PC:"PageClose")", "a PDF action key inside pdf.js"},
    {"For the installed Microsoft Store app, Windows manages this writable local app storage.",
     "shown only for the model folder of a Microsoft Store installation, which no install here has"},
    {"Model storage is managed by Windows for the installed app.",
     "shown only for the model folder of a Microsoft Store installation, which no install here has"},
};

/// The places in `text` that name the platform, each with its surroundings;
/// the allowed texts are blanked out first.
std::vector<std::string> platform_words(std::string text) {
  for (const Allowed& allowed : kAllowed) {
    for (auto at = text.find(allowed.text); at != std::string::npos; at = text.find(allowed.text, at)) {
      text.replace(at, allowed.text.size(), std::string(allowed.text.size(), ' '));
    }
  }
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), kPlatformWord), end; it != end; ++it) {
    const auto from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, it->position() - 50));
    found.push_back(text.substr(from, 100));
  }
  return found;
}

/// The contents of the string literals of C++ source, escapes left as written;
/// comments, character literals and digit separators are skipped.
std::vector<std::string> string_literals(const std::string& code) {
  std::vector<std::string> literals;
  const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::size_t i = 0;
  while (i < code.size()) {
    if (code.compare(i, 2, "//") == 0) {
      i = code.find('\n', i);
    } else if (code.compare(i, 2, "/*") == 0) {
      i = code.find("*/", i + 2);
      if (i != std::string::npos) i += 2;
    } else if (code[i] == 'R' && i + 1 < code.size() && code[i + 1] == '"' && (i == 0 || !word_char(code[i - 1]))) {
      const std::size_t open = code.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + code.substr(i + 2, open - i - 2) + "\"";
      const std::size_t stop = code.find(close, open + 1);
      if (stop == std::string::npos) break;
      literals.push_back(code.substr(open + 1, stop - open - 1));
      i = stop + close.size();
    } else if (code[i] == '"' || (code[i] == '\'' && (i == 0 || !word_char(code[i - 1])))) {
      const char quote = code[i++];
      std::string text;
      while (i < code.size() && code[i] != quote && code[i] != '\n') {
        if (code[i] == '\\' && i + 1 < code.size()) text += code[i++];
        text += code[i++];
      }
      ++i;
      if (quote == '"') literals.push_back(std::move(text));
    } else {
      ++i;
    }
  }
  return literals;
}

TEST(PlatformWords, LiteralsAreReadOutOfCodeAndComments) {
  const std::string code =
      "// \"Windows\" in a comment\n"
      "/* \"Explorer\" */ const char* a = \"Show in Files\"; int n = 1'000;\n"
      "auto r = R\"x(a \"raw\" text)x\"; char q = '\"'; auto b = \"say \\\"hi\\\"\";\n";
  EXPECT_EQ(string_literals(code), (std::vector<std::string>{"Show in Files", "a \"raw\" text", R"(say \"hi\")"}));
  EXPECT_EQ(platform_words("Open C:\\data or D:/x on your PC, in Windows Explorer").size(), 5u);
  EXPECT_EQ(platform_words("Select text in Chrome, Word, Notepad, email, or Microsoft Word").size(), 2u);
  EXPECT_TRUE(platform_words("Select text in a browser, a document, a text editor, email. Sound Word Replacements").empty());
  EXPECT_TRUE(platform_words("quenari-windows, quenari_windows::runtime_setup, windows-1252, file:///tmp, PCM").empty());
}

TEST(PlatformWords, TheEmbeddedInterfaceNamesNoOtherPlatform) {
  const auto map = quenari::platform::embedded_asset_map();
  ASSERT_FALSE(map.entries().empty());
  for (const auto& entry : map.entries()) {
    const fs::path name(std::string(entry.key));
    if (name.extension() != ".js" && name.extension() != ".mjs" && name.extension() != ".html") continue;
    const auto bytes = map.get(entry.key);
    ASSERT_TRUE(bytes.has_value()) << entry.key;
    for (const std::string& found : platform_words(std::string(bytes->begin(), bytes->end()))) {
      ADD_FAILURE() << entry.key << ": …" << found << "…";
    }
  }
}

TEST(PlatformWords, TheHostAndItsProgramsNameNoOtherPlatform) {
  const fs::path root = QUENARI_SOURCE_DIR;
  std::size_t files = 0;
  for (const char* folder : {"src", "tools"}) {
    for (const auto& item : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = item.path().extension();
      if (!item.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
      ++files;
      for (const std::string& literal : string_literals(quenari::test::read_text(item.path()))) {
        for (const std::string& found : platform_words(literal)) {
          ADD_FAILURE() << fs::relative(item.path(), root).generic_string() << ": \"" << found << "\"";
        }
      }
    }
  }
  EXPECT_GT(files, 100u);
}

}  // namespace
