/*
 * Looks up embedded files by binary search over a key-sorted table and unpacks an entry's Brotli
 * bytes anew on each get, keeping no decompressed copy.
 */
#include "platform/asset_map.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace quenari::platform {

// The entries are viewed, not copied, so the table must outlive the map; the hash lists are owned.
AssetMap::AssetMap(std::span<const EmbeddedAsset> entries, std::vector<std::string> script_hashes,
                   std::vector<std::string> inline_script_hashes)
    : entries_(entries),
      script_hashes_(std::move(script_hashes)),
      inline_script_hashes_(std::move(inline_script_hashes)) {}

const EmbeddedAsset* AssetMap::find(std::string_view key) const {
  // lower_bound gives the first key not less than the wanted one, which may be a different key or
  // the end, so equality is checked afterwards.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedAsset& asset, std::string_view k) { return asset.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

bool AssetMap::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::vector<std::uint8_t>> AssetMap::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (!asset) return std::nullopt;
  return brotli_decompress(asset->brotli);
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> input) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  // The floor of 4096 also keeps the size above zero for empty input; doubling zero would never
  // make room.
  out.resize(std::max<size_t>(input.size() * 4, 4096));
  size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  size_t total_out = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (total_out == out.size()) out.resize(out.size() * 2);
    size_t available_out = out.size() - total_out;
    // Recomputed every round, since the resize above may have moved the buffer.
    std::uint8_t* next_out = out.data() + total_out;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    total_out = out.size() - available_out;
  }
  BrotliDecoderDestroyInstance(state);
  // Input that stops early ends the loop with NEEDS_MORE_INPUT, so partial output is dropped here,
  // not returned.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  out.resize(total_out);
  return out;
}

}  // namespace quenari::platform
