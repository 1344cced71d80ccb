#pragma once
// Unpacking a verified payload into its stage: zip archives inside the
// program on the blocking pool, anything else by `bsdtar`; progress moves
// through the caller's percent window at a pace estimated from the declared
// size, and the unpacking gives up after one hour. Neither route unpacks
// more than the archive may take (a bound from its size and the free disk
// space); the tar route creates nothing but folders, regular files and links
// that stay inside (followed as the system would), keeps no owner or set-id
// bit, and a failed or refused unpacking leaves neither its stage nor its
// download behind. A start removes the stages an install cut short left.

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

/// At start, before any install can run: moves the extraction root
/// `cache/runtime-extract` of `data_root` aside under a name of its own when
/// something is in it (stages an install cut short by a kill or a power cut
/// left), so an install started at once finds it empty. Failures are ignored.
void set_aside_abandoned_stages(const std::filesystem::path& data_root);

/// Removes what `set_aside_abandoned_stages` moved aside, this start's and
/// any an earlier start did not finish. Blocking; failures are ignored.
void remove_abandoned_stages(const std::filesystem::path& data_root);

/// Unpacks `archive` into `destination`. On failure both are removed.
asio::awaitable<Status> extract_runtime_payload(const InstallerContext& context, std::string id,
                                                std::optional<std::uint64_t> declared, std::filesystem::path archive,
                                                std::filesystem::path destination, float start, float end);

}  // namespace quenari::installer
