/*
 * Checks which embedded file answers a request path, with what status and media type, and that the
 * assets built into the program equal the files they came from. Most tests pack small texts with
 * Brotli, put them into an asset map and read back what serving a path returns. The last test uses
 * the program's real map instead and compares it with the built interface folder on disk, so that
 * folder must exist when the tests run.
 */
#include <gtest/gtest.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <map>

#include "platform/asset_protocol.hpp"
#include "test_support.hpp"

using quenari::platform::AssetMap;
using quenari::platform::EmbeddedAsset;
using quenari::platform::serve_asset;

namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  // The size goes in as the room available and comes back as the number of bytes written, which is
  // why the buffer is cut to it afterwards.
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 64;
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

/// A small asset map built in the test, with contents that show what was served.
class FixtureAssets {
 public:
  FixtureAssets() {
    // The two image texts contain zero bytes, so their lengths of 16 and 10 are given. Without
    // them each string would end at its first zero byte.
    const std::map<std::string, std::string> files{
        {"/index.html", "<!doctype html><p>start page</p>"},
        {"/about.html", "<p>about</p>"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/assets/app-Ab12Cd34.js", "console.log('app');"},
        {"/assets/style-Zz99Yy88.css", "body{margin:0}"},
        {"/assets/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"/assets/cover.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10)},
        {"/assets/mark.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
        {"/assets/plain.svg", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"/data.json", "{}"},
    };
    for (const auto& [key, text] : files) {
      keys_.push_back(key);
      stored_.push_back(compress(text));
    }
    // The entries are made in a second loop, once both lists have stopped growing. An entry made
    // earlier could point at a key or at bytes that moved when a list was enlarged.
    for (size_t i = 0; i < keys_.size(); ++i) entries_.push_back(EmbeddedAsset{keys_[i], stored_[i]});
    map_ = AssetMap(entries_, {});
  }
  const AssetMap& map() const { return map_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> stored_;
  std::vector<EmbeddedAsset> entries_;
  AssetMap map_;
};

std::string body_text(const quenari::platform::AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

}  // namespace

TEST(AssetProtocol, LookupFallbacksAndMediaTypes) {
  FixtureAssets assets;
  struct Case {
    std::string path;
    int status;
    std::string key;
    std::string media_type;
  };
  // A path is tried as it stands, then with .html, then as a folder with index.html, and last
  // falls back to the start page: /about finds /about.html, /docs/ finds /docs/index.html and
  // /settings gets the start page. Percent escapes are decoded first, so %2D matches a hyphen.
  const std::vector<Case> cases{
      {"/", 200, "/index.html", "text/html"},
      {"", 200, "/index.html", "text/html"},
      {"/index", 200, "/index.html", "text/html"},
      {"/about", 200, "/about.html", "text/html"},
      {"/docs/", 200, "/docs/index.html", "text/html"},
      {"/settings", 200, "/index.html", "text/html"},
      {"/assets/", 200, "/index.html", "text/html"},
      {"/assets", 200, "/index.html", "text/html"},
      {"/assets/app-Ab12Cd34.js", 200, "/assets/app-Ab12Cd34.js", "text/javascript"},
      {"/assets/app%2DAb12Cd34.js", 200, "/assets/app-Ab12Cd34.js", "text/javascript"},
      {"/assets/style-Zz99Yy88.css", 200, "/assets/style-Zz99Yy88.css", "text/css"},
      {"/assets/logo.png", 200, "/assets/logo.png", "image/png"},
      {"/assets/cover.jpg", 200, "/assets/cover.jpg", "image/jpeg"},
      {"/assets/mark.svg", 200, "/assets/mark.svg", "image/svg+xml"},
      {"/assets/plain.svg", 200, "/assets/plain.svg", "image/svg+xml"},  // .svg goes by extension
      {"/data.json", 200, "/data.json", "application/json"},
      // A file the build would have produced but did not: never the start page.
      {"/assets/missing-00000000.js", 404, "", ""},
      {"/assets/sub/missing.css", 404, "", ""},
      // Outside /assets/ a missing file still falls back for the single-page interface.
      {"/missing.js", 200, "/index.html", "text/javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = serve_asset(assets.map(), c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.served_key, c.key);
    // The type follows the path asked for, not the file found: /missing.js is answered with the
    // start page but labelled text/javascript. The served key is what shows the fallback.
    EXPECT_EQ(response.media_type, c.media_type);
    if (c.status == 404) {
      EXPECT_TRUE(response.body.empty());
    }
  }
  // Comparing the text shows that the body is served unpacked and not as the stored Brotli bytes.
  EXPECT_EQ(body_text(serve_asset(assets.map(), "/about")), "<p>about</p>");
}

TEST(AssetProtocol, MediaTypeByExtension) {
  // The same plain text goes with every name, so the differences come from the extension alone.
  // Capitals do not matter, and an unknown or missing extension counts as text/html.
  const std::string text = "plain text content";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a.css", "text/css"},     {"a.less", "text/css"},   {"a.sass", "text/css"},
      {"a.styl", "text/css"},    {"a.csv", "text/csv"},    {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},               {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"}, {"a.json", "application/json"}, {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},    {"a.bin", "application/octet-stream"}, {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"}, {"a.txt", "text/plain"}, {"a.unknown", "text/html"},
      {"noext", "text/html"},    {"A.CSS", "text/css"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(quenari::platform::media_type_for(path, bytes), type) << path;
}

TEST(AssetProtocol, HtmlIsServedAsUtf8WithInvalidBytesReplaced) {
  // C3 A9 is a valid two-byte character and must stay. FF can never occur in UTF-8, so that one
  // byte is replaced by the three bytes EF BF BD of U+FFFD.
  const std::string page = "<p>caf\xC3\xA9 \xFF</p>";
  const auto stored = compress(page);
  const EmbeddedAsset entries[] = {{"/index.html", stored}};
  const AssetMap map(entries, {});
  EXPECT_EQ(body_text(serve_asset(map, "/")), "<p>caf\xC3\xA9 \xEF\xBF\xBD</p>");
}

TEST(EmbeddedAssets, EveryEntryEqualsTheBuiltFileAndScriptsMatchTheirHashes) {
  namespace fs = std::filesystem;
  const AssetMap map = quenari::platform::embedded_asset_map();
  const fs::path dist = QUENARI_UI_DIST;
  size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(dist)) files += item.is_regular_file() ? 1 : 0;
  // Equal counts, together with the comparison of each entry below, show that no built file was
  // left out and no stale one is still embedded.
  ASSERT_EQ(map.entries().size(), files);
  ASSERT_TRUE(map.contains("/index.html"));

  std::vector<std::pair<std::string, std::string>> scripts;  // file name, content
  for (const EmbeddedAsset& entry : map.entries()) {
    SCOPED_TRACE(std::string(entry.key));
    const auto bytes = map.get(entry.key);
    ASSERT_TRUE(bytes.has_value());
    const std::string content(bytes->begin(), bytes->end());
    // The leading slash of the key is dropped because joining a path that starts with one would
    // discard the folder in front of it.
    EXPECT_EQ(content, quenari::test::read_text(dist / std::string(entry.key.substr(1))));
    // Brotli can make a tiny file slightly larger, so a few extra bytes are allowed. An entry well
    // above its content's size fails.
    EXPECT_LT(entry.brotli.size(), content.size() + 16);
    const fs::path name = fs::path(std::string(entry.key)).filename();
    if (name.extension() == ".js" || name.extension() == ".mjs") scripts.emplace_back(name.string(), content);
  }
  // The map lists its hashes in the order of the script file names, without their folders, so the
  // scripts are sorted the same way before they are compared by position.
  std::sort(scripts.begin(), scripts.end());
  ASSERT_EQ(map.script_hashes().size(), scripts.size());
  for (size_t i = 0; i < scripts.size(); ++i) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(scripts[i].second.data()), scripts[i].second.size(), digest);
    unsigned char encoded[64];
    // The 32 bytes of the digest become 44 characters and a closing zero byte, which the buffer of
    // 64 holds. The returned length leaves out the zero byte.
    const int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    // The single quotes are part of the value, as a Content-Security-Policy header requires them
    // around a hash.
    EXPECT_EQ(map.script_hashes()[i], "'sha256-" + std::string(reinterpret_cast<char*>(encoded), n) + "'");
  }
}
