/*
 * Puts documents of a chosen nesting depth through the program's JSON readers and checks that they
 * agree on one limit, kMaxJsonDepth. A table pairs a function that wraps a nested value in an
 * otherwise valid document with one that tells whether the reader took it, so a single loop can
 * try the same three depths on all of them. The readers that work on files share one temporary
 * folder, which has to outlive the table because the lambdas capture it by reference. A second
 * test fixes the wording and the position given in the refusal.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/history_store.hpp"
#include "app/launch_settings.hpp"
#include "core/json.hpp"
#include "installer/manifest.hpp"
#include "installer/native_record.hpp"
#include "platform/bridge.hpp"
#include "select_read/notch_state.hpp"
#include "test_support.hpp"

using namespace quenari;
namespace fs = std::filesystem;

namespace {

/// `levels` arrays inside each other.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The document must add exactly one level around the value, since the loop below counts on that
// when it picks depths at the limit and one beyond it.
struct Reader {
  std::string name;
  /// A valid document of the reader's kind holding `value` one level down.
  std::function<std::string(const std::string& value)> document;
  /// Whether the reader takes the document (answers what it holds).
  std::function<bool(const std::string& document)> accepts;
};

}  // namespace

TEST(JsonDepth, EveryReaderOfOutsideJsonRefusesNestingBeyondTheLimit) {
  quenari::test::TempDir tmp;
  const fs::path archive = tmp.path() / app::kHistoryArchiveFile;
  // Sixty-four hex digits, the length of a SHA-256 digest in text, keep the entries well formed,
  // so that depth is the one thing that varies.
  const std::string sha(64, 'a');
  const std::vector<Reader> readers{
      {"runtime manifest",
       [&](const std::string& v) {
         const std::string entry = R"({"url": "https://cdn.example/p.zip", "sha256": ")" + sha + "\"}";
         return R"({"payloads": {"cpu": )" + entry + R"(, "cuda": )" + entry + R"(}, "native": {"cpu": )" + entry +
                R"(, "cuda": )" + entry + R"(, "rocm": )" + entry + R"(}, "extra": )" + v + "}";
       },
       [](const std::string& d) { return installer::parse_runtime_manifest(d).has_value(); }},
      {"native runtime record",
       [&](const std::string& v) {
         return R"({"version": "1.0.0", "backend": "cpu", "variant": null, "executable": "cli",)"
                R"( "serverExecutable": null, "whisperExecutable": null, "archiveSha256": ")" +
                sha + R"(", "extra": )" + v + "}";
       },
       [](const std::string& d) { return installer::parse_runtime_config(d).has_value(); }},
      {"launch settings",
       [](const std::string& v) { return R"({"startWithWindow": false, "startAtLogin": true, "extra": )" + v + "}"; },
       [&](const std::string& d) {
         quenari::test::write_text(tmp.path() / app::kLaunchSettingsFile, d);
         // This reader returns settings rather than an error, so acceptance is told by the values:
         // {false, true} differs from the defaults {true, false} in both fields.
         return app::read_launch_settings(tmp.path()) == app::LaunchSettings{false, true};
       }},
      {"overlay position", [](const std::string& v) { return R"({"horizontal": 0.25, "extra": )" + v + "}"; },
       [&](const std::string& d) {
         quenari::test::write_text(tmp.path() / "notch.json", d);
         // A quarter is exact in binary floating point, so == is enough to show that the stored
         // position was read.
         return select_read::load_notch_position(tmp.path() / "notch.json") == 0.25;
       }},
      {"history archive save", [](const std::string& v) { return "[" + v + "]"; },
       [&](const std::string& d) { return app::save_history_archive(archive, d).has_value(); }},
      {"history archive load", [](const std::string& v) { return "[" + v + "]"; },
       [&](const std::string& d) {
         // Written straight to disk, past save_history_archive, so that the load's own check is
         // what meets the deep text.
         quenari::test::write_text(archive, d);
         auto loaded = app::load_history_archive(archive);
         return loaded && *loaded == d;
       }},
      {"bridge message",
       [](const std::string& v) { return R"({"kind": "invoke", "cmd": "x", "token": "t", "extra": )" + v + "}"; },
       [](const std::string& d) { return platform::parse_bridge_message(d, "t").has_value(); }},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    // The document itself is the first level.
    EXPECT_TRUE(reader.accepts(reader.document(nested(kMaxJsonDepth - 1))));
    // With the wrapper's level this makes kMaxJsonDepth + 1, the smallest depth that must be
    // refused.
    EXPECT_FALSE(reader.accepts(reader.document(nested(kMaxJsonDepth))));
    // About a million levels (2 MB): refused, and the host lives on.
    EXPECT_FALSE(reader.accepts(reader.document(nested(1'000'000))));
  }
}

TEST(JsonDepth, TheRefusalNamesWhereTheDocumentGoesTooDeep) {
  const std::string deep = "[\n" + nested(kMaxJsonDepth);
  const std::string expected = "recursion limit exceeded at line 2 column " + std::to_string(kMaxJsonDepth);
  EXPECT_EQ(json_nesting_error(deep), expected);
  EXPECT_EQ(installer::parse_runtime_manifest(deep).error().message(), expected);
  quenari::test::TempDir tmp;
  // The same position text comes back here behind the archive's own prefix, while the manifest
  // reader above passes it on bare.
  EXPECT_EQ(app::save_history_archive(tmp.path() / app::kHistoryArchiveFile, deep).error().message(),
            "invalid history archive payload: " + expected);
  // Brackets inside strings, escaped quotes included, do not count.
  EXPECT_EQ(json_nesting_error("[\"" + std::string(1000, '[') + "\\\"\", {}]"), std::nullopt);
}
