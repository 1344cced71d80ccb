#pragma once
// The interface files compiled into the program, Brotli-compressed, keyed by
// their path below the built interface folder ("/index.html", "/assets/…").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenari::platform {

struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

class AssetMap {
 public:
  AssetMap() = default;
  /// `entries` must be sorted by key (the build writes them that way).
  AssetMap(std::span<const EmbeddedAsset> entries, std::vector<std::string> script_hashes,
           std::vector<std::string> inline_script_hashes = {});

  bool contains(std::string_view key) const;
  /// The decompressed bytes of one entry, or nothing when the key is absent
  /// or its stored bytes do not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }
  /// "'sha256-…'" of every script entry, in file-name order.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  /// "'sha256-…'" of each inline script of the start page.
  const std::vector<std::string>& inline_script_hashes() const { return inline_script_hashes_; }

 private:
  const EmbeddedAsset* find(std::string_view key) const;

  std::span<const EmbeddedAsset> entries_;
  std::vector<std::string> script_hashes_;
  std::vector<std::string> inline_script_hashes_;
};

/// Brotli (RFC 7932) decompression of a whole buffer.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> input);

/// The asset table the build generated from ui/dist.
AssetMap embedded_asset_map();

}  // namespace quenari::platform
