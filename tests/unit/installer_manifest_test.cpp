/*
 * Composes manifest texts as strings, parses them, and checks the fields read, the refusals, the
 * two manifest addresses and the download sizes worked out from a manifest. The helpers at the top
 * build one complete default manifest, and a test swaps in just the piece it is about. Most tests
 * run a table of cases in a loop, with the case name added to failure output. The last test also
 * puts files in a temporary folder to check which manifest wins when several could supply the
 * sizes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "installer/manifest.hpp"
#include "installer_support.hpp"

using namespace quenari;
using namespace quenari::installer;
namespace fs = std::filesystem;

namespace {

// Has the length of a SHA-256 digest in hexadecimal, but the parser also takes an empty sha256, so
// tests here depend on the field being present and not on its form.
const std::string kSha(64, 'a');

// Pastes `extra` directly after the closing quote of sha256, so a non-empty value must start with
// a comma, as in `, "bytes": 1`. Nothing is escaped, which lets a case insert wrong types or
// repeated keys.
std::string entry(const std::string& name, const std::string& extra = "") {
  return R"({"url": "https://cdn.example/)" + name + R"(.zip", "sha256": ")" + kSha + "\"" + extra + "}";
}

/// Text added inside each entry of a test manifest, or an entry written whole.
struct Extras {
  // This size of 100 is also what each offered AMD choice adds to its package size in the size
  // tests.
  std::string payload_cpu = R"(, "bytes": 100)";
  std::string native_cpu = R"(, "bytes": 200, "version": "1.4.0")";
  // Left without bytes, so size tests on the default manifest use the built-in CUDA package size.
  std::string native_cuda;
  // Lies above the 10 MiB limit below which an AMD package counts as 0.
  std::string native_rocm = R"(, "bytes": 20000000)";
  // When set, this takes the place of the whole rocm entry and `native_rocm` has no effect. It
  // allows entries that lack url or sha256, or that are arrays.
  std::optional<std::string> rocm_entry;
  // Lands after the rocm entry but still inside the native object, so it adds a sibling key and
  // needs its own leading comma.
  std::string native_tail;
};

// Puts the pieces into a version of the object form with both groups. The cuda payload takes no
// extras and so has no declared size. The text starts with the opening brace, which a case below
// relies on when it strips one character to put more keys in front.
std::string manifest(const Extras& e = {}) {
  return R"({"payloads": {"cpu": )" + entry("cpu", e.payload_cpu) + R"(, "cuda": )" + entry("cuda") +
         R"(}, "native": {"cpu": )" + entry("native-cpu", e.native_cpu) + R"(, "cuda": )" +
         entry("native-cuda", e.native_cuda) + R"(, "rocm": )" + e.rocm_entry.value_or(entry("native-rocm", e.native_rocm)) +
         e.native_tail + "}}";
}

// Replaces the default rocm extras instead of adding to them, so a case can give its own bytes
// without repeating the key. An empty argument leaves the package without a size.
std::string with_rocm(const std::string& extra) { return manifest({.native_rocm = extra}); }
std::string with_rocm_entry(const std::string& whole) { return manifest({.rocm_entry = whole}); }
// Clears the rocm size too, so that in the size tests the main AMD package gives 0 and just the
// entry in the tail can contribute.
std::string with_tail(const std::string& tail) { return manifest({.native_rocm = "", .native_tail = tail}); }

}  // namespace

TEST(RuntimeManifest, ReadsTheFormsItAccepts) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(const RuntimeManifest&)> check;
  };
  // The first case drops the opening brace of a built manifest with `substr(1)`, because its
  // prefix already supplies one. The largest bytes value is 2^64 - 1, the top of the unsigned
  // 64-bit range; one more is refused in the next test.
  const std::vector<Case> cases{
      {"object form with unknown keys at the top and inside an entry",
       R"({"schema": 3, "notes": [1, {"x": null}], )" + with_rocm(R"(, "bytes": 20000000, "mirror": {"a": [true]})").substr(1),
       [](const RuntimeManifest& m) {
         EXPECT_EQ(m.payloads.cpu.url, "https://cdn.example/cpu.zip");
         EXPECT_EQ(m.payloads.cpu.bytes, 100u);
         // An undeclared size stays empty after parsing. Defaults come in later, in
         // `payload_sizes_from_manifest`.
         EXPECT_EQ(m.payloads.cuda.bytes, std::nullopt);
         EXPECT_EQ(m.native.cpu.version, "1.4.0");
         EXPECT_EQ(m.native.rocm.bytes, 20000000u);
         EXPECT_FALSE(m.native.rocm_rdna2.has_value());
       }},
      {"two byte order marks before the text", "\xEF\xBB\xBF\xEF\xBB\xBF" + manifest(),
       [](const RuntimeManifest& m) { EXPECT_EQ(m.native.cpu.bytes, 200u); }},
      {"rocmRdna2 null is not published", with_tail(R"(, "rocmRdna2": null)"),
       [](const RuntimeManifest& m) { EXPECT_FALSE(m.native.rocm_rdna2.has_value()); }},
      {"rocmRdna2 published", with_tail(R"(, "rocmRdna2": )" + entry("native-rocm-rdna2", R"(, "bytes": 1)")),
       [](const RuntimeManifest& m) {
         ASSERT_TRUE(m.native.rocm_rdna2.has_value());
         EXPECT_EQ(m.native.rocm_rdna2->bytes, 1u);
       }},
      {"bytes and version null read as absent, bytes 0 stays 0",
       manifest({.payload_cpu = R"(, "bytes": 0)", .native_rocm = R"(, "bytes": null, "version": null)"}),
       [](const RuntimeManifest& m) {
         EXPECT_EQ(m.native.rocm.bytes, std::nullopt);
         EXPECT_EQ(m.native.rocm.version, std::nullopt);
         // Zero must stay distinct from absent, because the size calculation replaces an absent
         // size by a default but takes 0 as it is.
         EXPECT_EQ(m.payloads.cpu.bytes, 0u);
       }},
      {"the largest bytes value", with_rocm(R"(, "bytes": 18446744073709551615)"),
       [](const RuntimeManifest& m) { EXPECT_EQ(m.native.rocm.bytes, 18446744073709551615ull); }},
      {"array forms, native with three elements",
       R"([[["u1", "s1", 5, "v1"], ["u2", "s2", null, null]], [["u3", "s3", null, null], ["u4", "s4", 7, null], {"url": "u5", "sha256": "s5"}]])",
       [](const RuntimeManifest& m) {
         // In array form position decides the meaning: payloads before native, cpu before cuda
         // before rocm, and url, sha256, bytes, version within an entry. The last native entry is
         // an object, so the two forms can be mixed.
         EXPECT_EQ(m.payloads.cpu.url, "u1");
         EXPECT_EQ(m.payloads.cpu.version, "v1");
         EXPECT_EQ(m.native.cuda.bytes, 7u);
         EXPECT_EQ(m.native.rocm.url, "u5");
         // Three native elements are enough, since the fourth package is optional; two are refused
         // below.
         EXPECT_FALSE(m.native.rocm_rdna2.has_value());
       }},
      {"empty url and sha256 are accepted as written", with_rocm_entry(R"({"url": "", "sha256": ""})"),
       [](const RuntimeManifest& m) {
         EXPECT_EQ(m.native.rocm.url, "");
         EXPECT_EQ(m.native.rocm.sha256, "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_runtime_manifest(c.text);
    // Must come before the dereference on the next line. A failed ASSERT leaves the test function,
    // so the remaining cases do not run.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    c.check(*parsed);
  }
}

TEST(RuntimeManifest, RefusesWhatItDoesNotAccept) {
  struct Case {
    std::string name;
    std::string text;
    // Compared as a substring, so the table fixes the telling part of a message and not its full
    // wording.
    std::string message_part;
  };
  // A valid payloads group for cases whose fault lies in the native group.
  const std::string payloads = R"({"cpu": )" + entry("cpu") + R"(, "cuda": )" + entry("cuda") + "}";
  // Some cases hold more than one fault and so fix which is reported first. The entry without
  // sha256 sits in a text that also has no native group, yet the entry's error is expected. An
  // entry array must have exactly four values: three and five are both refused, even though bytes
  // and version may be null.
  const std::vector<Case> cases{
      {"no native group", R"({"payloads": )" + payloads + "}", "missing field `native`"},
      {"native without rocm",
       R"({"payloads": )" + payloads + R"(, "native": {"cpu": )" + entry("a") + R"(, "cuda": )" + entry("b") + "}}",
       "missing field `rocm`"},
      {"entry without url", with_rocm_entry(R"({"sha256": "x"})"), "missing field `url`"},
      {"entry without sha256",
       R"({"payloads": {"cpu": {"url": "u"}, "cuda": )" + entry("cuda") + "}}",
       "missing field `sha256`"},
      {"bytes in quotes", with_rocm(R"(, "bytes": "12")"), "invalid type: string \"12\", expected u64"},
      {"negative bytes", with_rocm(R"(, "bytes": -1)"), "invalid type: integer `-1`, expected u64"},
      {"fractional bytes", with_rocm(R"(, "bytes": 1.5)"), "invalid type: floating point `1.5`, expected u64"},
      {"bytes in exponent form", with_rocm(R"(, "bytes": 1e3)"), "expected u64"},
      {"bytes past 2^64 - 1", with_rocm(R"(, "bytes": 18446744073709551616)"), "expected u64"},
      {"a key twice in one entry", with_rocm(R"(, "bytes": 1, "bytes": 2)"), "duplicate field `bytes`"},
      {"a url that is a number", with_rocm_entry(R"({"url": 5, "sha256": "s"})"), "invalid type: integer `5`, expected a string"},
      {"a version that is a boolean", with_rocm(R"(, "version": true)"), "invalid type: boolean `true`, expected a string"},
      {"rocmRdna2 of the wrong type", with_tail(R"(, "rocmRdna2": "none")"), "expected struct RuntimePayload"},
      {"a byte order mark after white space", " \xEF\xBB\xBF" + manifest(), "parse error"},
      {"text after the value", manifest() + " x", "parse error"},
      {"a second value", manifest() + manifest(), "parse error"},
      {"payload array with three values", with_rocm_entry(R"(["u", "s", 1])"), "invalid length 3"},
      {"payload array with five values", R"({"payloads": {"cpu": ["u", "s", 1, null, 9], "cuda": ["u", "s", 1, null]}, "native": []})",
       "invalid length 5"},
      {"native array with two values", R"({"payloads": [["u", "s", 1, null], ["u", "s", 1, null]], "native": [["u", "s", 1, null], ["u", "s", 1, null]]})",
       "invalid length 2"},
      {"empty text", "", "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_runtime_manifest(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().message().find(c.message_part), std::string::npos) << parsed.error().message();
    // Each refusal must also give a position, including the one for empty text.
    EXPECT_NE(parsed.error().message().find("line "), std::string::npos) << parsed.error().message();
  }
}

// The same quoted bytes value makes `parse_runtime_manifest` fail in the test above, so success
// here shows that the native group is not interpreted.
TEST(RuntimeManifest, CompatibilityManifestKnowsOnlyItsPayloads) {
  // Everything under `native` is skipped, even what a version-3 reader would refuse.
  auto legacy = parse_compatibility_manifest("\xEF\xBB\xBF" + with_rocm(R"(, "bytes": "not even valid here")"));
  ASSERT_TRUE(legacy.has_value()) << legacy.error().message();
  EXPECT_EQ(legacy->payloads.cuda.url, "https://cdn.example/cuda.zip");
  // The payloads group is still required; a text with native alone is refused.
  EXPECT_FALSE(parse_compatibility_manifest(R"({"native": {}})").has_value());
}

TEST(RuntimeManifest, AddressComesFromTheEnvironmentUnchanged) {
  {
    test::ScopedEnv unset("QUENARI_RUNTIME_MANIFEST_URL", std::nullopt);
    EXPECT_TRUE(runtime_manifest_url().ends_with("/quenari-runtime-manifest-v3.json"));
    EXPECT_TRUE(compatibility_manifest_url().ends_with("/quenari-runtime-manifest.json"));
  }
  // A set value comes back untrimmed, with its spaces and newline. The empty string counts as set
  // and does not fall back to the built-in address.
  for (const std::string value : {"", "  http://127.0.0.1:9/m.json \n"}) {
    test::ScopedEnv set("QUENARI_RUNTIME_MANIFEST_URL", value);
    EXPECT_EQ(runtime_manifest_url(), value);
  }
  // The byte 0xFF cannot occur in UTF-8, and a value that is not valid UTF-8 is treated like an
  // unset variable.
  test::ScopedEnv invalid("QUENARI_RUNTIME_MANIFEST_URL", std::string("http://\xFF/m.json"));
  EXPECT_TRUE(runtime_manifest_url().ends_with("/quenari-runtime-manifest-v3.json"));
}

TEST(RuntimeManifest, TheCompatibilityManifestIsPublishedBesideTheRuntimeManifest) {
  struct Case {
    std::optional<std::string> manifest;
    std::string compatibility;
  } cases[] = {
      {"http://127.0.0.1:4321/feed/quenari-runtime-manifest-v3.json?v=2#top",
       "http://127.0.0.1:4321/feed/quenari-runtime-manifest.json"},
      {"https://cdn.example/quenari-runtime-manifest-v3.json", "https://cdn.example/quenari-runtime-manifest.json"},
      {"https://cdn.example", "https://cdn.example/quenari-runtime-manifest.json"},
      {"", ""},
      {"not an address", ""},
  };
  // The compatibility address keeps everything up to the last slash of the path, swaps the file
  // name, and drops query and fragment. A bare host gains a path, and a text that is no address
  // gives an empty string.
  for (const auto& c : cases) {
    test::ScopedEnv set("QUENARI_RUNTIME_MANIFEST_URL", c.manifest);
    EXPECT_EQ(compatibility_manifest_url(), c.compatibility) << c.manifest.value_or("(unset)");
  }
  test::ScopedEnv unset("QUENARI_RUNTIME_MANIFEST_URL", std::nullopt);
  const std::string built_in = runtime_manifest_url();
  // Adding 1 to the position keeps the slash itself, so the file name can be appended directly.
  EXPECT_EQ(compatibility_manifest_url(),
            built_in.substr(0, built_in.rfind('/') + 1) + "quenari-runtime-manifest.json");  // the content base
}

TEST(RuntimeManifest, DownloadSizesFromAManifest) {
  struct Case {
    std::string name;
    std::string text;
    // Listed in the order CPU, CUDA, AMD, RX 6000.
    RuntimePayloadSizes expected;
  };
  // payloads.cpu 100, payloads.cuda default, native.cpu 200, native.cuda default.
  const std::uint64_t cpu = 100 + 200;
  // Sum of the two defaults, 1,030,693,764 bytes, used when neither CUDA entry declares a size.
  const std::uint64_t cuda = 50'746'780 + 979'946'984;
  // An AMD choice costs its package plus the CPU payload, but gives 0 when the package is below 10
  // MiB or has no size. 10 MiB is 10 * 1024 * 1024 = 10,485,760, so 10,485,759 gives 0 and
  // 10,485,760 gives 10,485,860. In the last case a declared 0 for the native CUDA package leaves
  // just the payload default of 50,746,780.
  const std::vector<Case> cases{
      {"AMD package below 10 MiB", with_rocm(R"(, "bytes": 10485759)"), {cpu, cuda, 0, 0}},
      {"AMD package of exactly 10 MiB", with_rocm(R"(, "bytes": 10485760)"), {cpu, cuda, 10'485'760 + 100, 0}},
      {"AMD package without bytes", with_rocm(""), {cpu, cuda, 0, 0}},
      {"RX 6000 package published", with_tail(R"(, "rocmRdna2": )" + entry("r", R"(, "bytes": 20000000)")),
       {cpu, cuda, 0, 20'000'000 + 100}},
      {"RX 6000 package below 10 MiB", with_tail(R"(, "rocmRdna2": )" + entry("r", R"(, "bytes": 10485759)")),
       {cpu, cuda, 0, 0}},
      {"bytes 0 counts as 0, not the default", manifest({.native_cuda = R"(, "bytes": 0)", .native_rocm = ""}),
       {cpu, 50'746'780, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_runtime_manifest(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(payload_sizes_from_manifest(*parsed), c.expected);
  }
}

TEST(RuntimeManifest, LocalCopySearchWithoutAManifest) {
  test::TempDir dir;
  const fs::path root = dir.path() / "data";
  const fs::path fallback = dir.path() / "dev" / "quenari-runtime-manifest-v3.json";
  fs::create_directories(root);
  fs::create_directories(fallback.parent_path());
  const DataRootFn data_root = [&]() -> Result<fs::path> { return root; };
  const DataRootFn no_root = []() -> Result<fs::path> { return fail("no data root"); };
  const RuntimePayloadSizes from_text = payload_sizes_from_manifest(*parse_runtime_manifest(manifest()));
  const fs::path local = root / "quenari-runtime-manifest-v3.json";

  // Both folders exist but hold no manifest yet, so the built-in sizes are the last resort.
  EXPECT_EQ(runtime_payload_sizes(data_root, std::nullopt, {fallback}), kBuiltInPayloadSizes);
  // Without any manifest, each choice gets the size a manifest that declares no sizes gives it.
  const auto undeclared = parse_runtime_manifest(manifest({.payload_cpu = "", .native_cpu = "", .native_rocm = ""}));
  ASSERT_TRUE(undeclared.has_value());
  EXPECT_EQ(kBuiltInPayloadSizes, payload_sizes_from_manifest(*undeclared));

  // Each source gets its own rocm size, so the result tells which one was used: 30,000,100 here,
  // 20,000,100 for the default manifest and 40,000,100 for the fetched one.
  test::write_text(fallback, with_rocm(R"(, "bytes": 30000000)"));
  const RuntimePayloadSizes from_fallback = runtime_payload_sizes(data_root, std::nullopt, {fallback});
  EXPECT_EQ(from_fallback.rocm, 30'000'100u);
  // A data root that cannot be found is no error; the search goes on to the fallback.
  EXPECT_EQ(runtime_payload_sizes(no_root, std::nullopt, {fallback}), from_fallback);

  // Passed over: a folder, text that is not UTF-8, text that is not a manifest.
  fs::create_directories(local);
  EXPECT_EQ(runtime_payload_sizes(data_root, std::nullopt, {fallback}), from_fallback);
  // The folder has to go before a file of the same name can be written.
  fs::remove(local);
  for (const std::string& bad : {std::string("\xFF") + manifest(), std::string(R"({"payloads": {}})")}) {
    test::write_text(local, bad);
    EXPECT_EQ(runtime_payload_sizes(data_root, std::nullopt, {fallback}), from_fallback);
  }

  // Once readable, the copy in the data root is preferred to the fallback. Two leading byte order
  // marks are accepted from a file as well.
  test::write_text(local, "\xEF\xBB\xBF\xEF\xBB\xBF" + manifest());
  EXPECT_EQ(runtime_payload_sizes(data_root, std::nullopt, {fallback}), from_text);

  // A fetched manifest wins over any local copy.
  auto fetched = parse_runtime_manifest(with_rocm(R"(, "bytes": 40000000)"));
  EXPECT_EQ(runtime_payload_sizes(data_root, *fetched, {fallback}).rocm, 40'000'100u);
}
