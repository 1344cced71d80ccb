#pragma once
// Bringing one payload archive to disk and proving it is the one the manifest
// names: the download with resume and three attempts, and the SHA-256 check.
// Both report on the runtime install progress event and end on a cancel
// request (the download also while it waits on the network).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/http_stream.hpp"
#include "installer/installer_context.hpp"
#include "installer/manifest.hpp"

namespace quenari::installer {

/// A sent request whose body is still to be read.
struct OpenTransfer {
  std::shared_ptr<http::BodyStream> stream;
  http::Head head;
};

/// Sends a GET and waits for its head, raced against the cancel watch of
/// RUNTIME_SETUP_STATE; nothing when the cancel won.
asio::awaitable<std::optional<Result<OpenTransfer>>> send_cancellable(http::Request request, const StateWord& word,
                                                                      std::shared_ptr<Clock> clock);

/// The next piece of a body (empty at its end), raced against the cancel
/// watch; nothing when the cancel won.
asio::awaitable<std::optional<Result<std::string>>> next_chunk_cancellable(std::shared_ptr<http::BodyStream> stream,
                                                                           const StateWord& word,
                                                                           std::shared_ptr<Clock> clock);

/// The download file of a payload in `downloads`: its id and its digest, so
/// a partial file is only ever resumed for the archive it belongs to.
std::filesystem::path payload_archive_path(const std::filesystem::path& downloads, std::string_view id,
                                           std::string_view sha256);

/// Removes download files of `id` other than `keep` (archives of an earlier
/// manifest). Failures are ignored.
void remove_stale_payload_archives(const std::filesystem::path& downloads, std::string_view id,
                                   const std::filesystem::path& keep);

/// Downloads `payload` to `destination`, resuming what is there. Answers
/// `before` plus the file's size. `total` is the byte count of the whole
/// install for the progress (0 when unknown).
asio::awaitable<Result<std::uint64_t>> download_runtime_payload(const InstallerContext& context, std::string id,
                                                                RuntimePayload payload,
                                                                std::filesystem::path destination,
                                                                std::uint64_t before, std::uint64_t total);

/// SHA-256 of `file` compared with `expected` (trimmed, letter case ignored);
/// a mismatch deletes the file.
asio::awaitable<Status> verify_runtime_payload(const InstallerContext& context, std::string id,
                                               std::filesystem::path file, std::string expected);

/// `expected` (trimmed) names the digest `computed` (64 lower-case hex digits).
bool digest_matches(std::string_view expected, std::string_view computed);

/// The download percent: 1 to 70 over the bytes of the whole install.
float download_percent(std::uint64_t done, std::uint64_t denominator);

}  // namespace quenari::installer
