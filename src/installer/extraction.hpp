#pragma once
// Unpacking a verified payload into its stage: zip archives inside the
// program on the blocking pool, anything else by `bsdtar`; progress moves
// through the caller's percent window at a pace estimated from the declared
// size, and the unpacking gives up after one hour. Neither route unpacks
// more than the archive may take (a bound from its size and the free disk
// space); the tar route creates nothing but folders, regular files and links
// that stay inside, keeps no owner or set-id bit, and a failed or refused
// unpacking leaves no stage behind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "installer/installer_context.hpp"

namespace quenari::installer {

/// Seconds the unpacking of `declared` bytes is expected to take: size at
/// 18 MiB/s within 25..240 s; 60 s without a size.
float expected_extraction_seconds(std::optional<std::uint64_t> declared);

/// The percent of a tick `elapsed` seconds in: up to 96 % of the window.
float extraction_percent(float start, float end, float elapsed, float expected);

asio::awaitable<Status> extract_runtime_payload(const InstallerContext& context, std::string id,
                                                std::optional<std::uint64_t> declared, std::filesystem::path archive,
                                                std::filesystem::path destination, float start, float end);

}  // namespace quenari::installer
