/*
 * Turns a request path into a response from the embedded assets and builds the content security
 * policy text. serve_asset normalises the path, tries a fixed list of keys in the AssetMap, and
 * falls back to the start page unless the path looks like a built file. The chosen bytes are
 * decompressed and then given to media_type_for, which weighs the extension and the leading bytes.
 * Nothing is kept between calls, and failures come back as a 404 with its other fields empty.
 */
#include "platform/asset_protocol.hpp"

#include <array>
#include <cstring>
#include <optional>

#include "core/text.hpp"

namespace quenari::platform {
namespace {

// Checks the length first, so content shorter than the offset plus the signature is a plain
// mismatch and memcmp stays within the data.
bool has_prefix(std::span<const std::uint8_t> content, std::string_view magic, size_t offset = 0) {
  if (content.size() < offset + magic.size()) return false;
  return std::memcmp(content.data() + offset, magic.data(), magic.size()) == 0;
}

/// Signatures of binary formats the interface may ship; nullopt when the
/// content says nothing more specific than text.
std::optional<std::string> sniff_content(std::span<const std::uint8_t> c) {
  using namespace std::string_view_literals;
  if (has_prefix(c, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (has_prefix(c, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (has_prefix(c, "GIF87a"sv) || has_prefix(c, "GIF89a"sv)) return "image/gif";
  // RIFF is a container shared by WebP and WAV; the form name after the four-byte length, at
  // offset 8, tells them apart.
  if (has_prefix(c, "RIFF"sv) && has_prefix(c, "WEBP"sv, 8)) return "image/webp";
  if (has_prefix(c, "RIFF"sv) && has_prefix(c, "WAVE"sv, 8)) return "audio/x-wav";
  // Two letters could just as well begin ordinary text, so a minimum length is required too.
  if (has_prefix(c, "BM"sv) && c.size() > 14) return "image/bmp";
  // The sv suffix keeps the zero bytes, giving a length of 4; a view made from a plain character
  // pointer would be empty and match everything.
  if (has_prefix(c, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (has_prefix(c, "%PDF"sv)) return "application/pdf";
  if (has_prefix(c, "wOFF"sv)) return "application/font-woff";
  if (has_prefix(c, "wOF2"sv)) return "application/font-woff";
  if (has_prefix(c, "OggS"sv)) return "audio/ogg";
  if (has_prefix(c, "fLaC"sv)) return "audio/x-flac";
  if (has_prefix(c, "ID3"sv)) return "audio/mpeg";
  // The first four bytes of an MP4 box hold its size, so the type name starts at offset 4.
  if (has_prefix(c, "ftyp"sv, 4)) return "video/mp4";
  if (has_prefix(c, "PK\x03\x04"sv)) return "application/zip";
  if (has_prefix(c, "\x1F\x8B"sv)) return "application/gzip";
  return std::nullopt;
}

// Only the last path segment is searched, so a dot in a folder name does not count: "v1.2/page"
// gives "", and "a/App.JS" gives "js".
std::string extension_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return text::to_lower_ascii(name.substr(dot + 1));
}

// The match is exact, so the extension must already be lower case, as extension_of returns it. An
// empty or unlisted extension yields text/html.
std::string media_type_by_extension(std::string_view ext) {
  struct Row {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Row, 17> kTable{{
      {"css", "text/css"},          {"less", "text/css"},
      {"sass", "text/css"},         {"styl", "text/css"},
      {"csv", "text/csv"},          {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"json", "application/json"}, {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},         {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},   {"svg", "image/svg+xml"},
      {"txt", "text/plain"},        {"wasm", "application/wasm"},
  }};
  for (const auto& row : kTable) {
    if (row.ext == ext) return std::string(row.type);
  }
  return "text/html";
}

/// True for a request like "/assets/name.ext": a file the build would have
/// produced, so the start page is never a sensible stand-in for it.
bool is_missing_asset_file(std::string_view path) {
  // Expects the path without its leading slash, as serve_asset has it by then.
  if (!path.starts_with("assets/")) return false;
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  // Needs text on both sides of the last dot: "assets/app.js" counts, while "assets/.js" and
  // "assets/app." do not.
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

}  // namespace

// The svg extension wins before the content is looked at; for other paths a recognised signature
// beats the extension.
std::string media_type_for(std::string_view request_path, std::span<const std::uint8_t> content) {
  const std::string ext = extension_of(request_path);
  if (ext == "svg") return "image/svg+xml";
  if (auto sniffed = sniff_content(content)) return *sniffed;
  return media_type_by_extension(ext);
}

std::string content_security_policy(const AssetMap& assets) {
  std::string script_src = "script-src 'self'";
  // The hashes already carry their single quotes, so they are appended as they are.
  for (const auto& hash : assets.inline_script_hashes()) script_src += " " + hash;
  constexpr std::string_view kLoopback = "http://127.0.0.1:* http://localhost:*";
  std::string policy = "default-src 'self'; " + script_src + "; style-src 'self' 'unsafe-inline'; ";
  policy += "img-src 'self' data: blob: " + std::string(kLoopback) + "; ";
  policy += "media-src 'self' data: blob: " + std::string(kLoopback) + "; ";
  policy += "connect-src 'self' " + std::string(kLoopback) + " ws://127.0.0.1:* ws://localhost:*; ";
  policy += "font-src 'self' data:; worker-src 'self' blob:; frame-src 'none'; object-src 'none'; ";
  policy += "base-uri 'self'; form-action 'none'";
  return policy;
}

AssetResponse serve_asset(const AssetMap& assets, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // One trailing slash goes before decoding, so an encoded "%2F" at the end is not removed here.
  // "/" becomes empty and selects index.html.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = text::sanitize_utf8(text::percent_decode(trimmed));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  std::string key;
  // The first match wins: "/help/" tries "/help", then "/help.html", then "/help/index.html".
  for (const std::string& candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"}) {
    if (assets.contains(candidate)) {
      key = candidate;
      break;
    }
  }
  if (key.empty()) {
    if (is_missing_asset_file(path) || !assets.contains("/index.html")) return AssetResponse{404, {}, {}, {}};
    key = "/index.html";
  }

  auto bytes = assets.get(key);
  if (!bytes) return AssetResponse{404, {}, {}, {}};

  AssetResponse response;
  response.served_key = key;
  if (key.ends_with(".html")) {
    const std::string text =
        text::sanitize_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    response.body.assign(text.begin(), text.end());
  } else {
    response.body = std::move(*bytes);
  }
  // Must read response.body, because bytes may have been moved from. The type follows the request
  // path, not the key: "help" answered by "/help.html" has no extension and falls through to
  // text/html.
  response.media_type = media_type_for(path, response.body);
  return response;
}

}  // namespace quenari::platform
