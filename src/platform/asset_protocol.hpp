#pragma once
// Answers page requests of the application's own scheme from the asset map.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_map.hpp"

namespace quenari::platform {

struct AssetResponse {
  int status = 200;                 // 200, or 404 when nothing is served
  std::string media_type;           // empty for 404
  std::vector<std::uint8_t> body;
  std::string served_key;           // the map key that answered; empty for 404
};

/// Resolves a request path with the fallbacks: "/"+path, "/"+path+".html",
/// "/"+path+"/index.html", then "/index.html". A missing file with an
/// extension below "/assets/" answers 404 instead of the start page.
AssetResponse serve_asset(const AssetMap& assets, std::string_view request_path);

/// The policy sent with every page: own assets, the start page's inline
/// scripts by hash, and the local speech engine on loopback.
std::string content_security_policy(const AssetMap& assets);

/// Content first (image and media signatures), then the requested path's extension.
std::string media_type_for(std::string_view request_path, std::span<const std::uint8_t> content);

}  // namespace quenari::platform
