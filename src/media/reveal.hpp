#pragma once
// "Show in folder" after an export: the user's file manager opens on the
// exported file's folder, with the file selected where the file manager
// offers the FileManager1 D-Bus interface.

#include <string>

#include <asio/awaitable.hpp>

#include "core/error.hpp"

namespace quenari::media {

/// Opens the folder of `path` (or `path` itself when it is a folder); answers
/// once the file manager has been started, without waiting for it.
asio::awaitable<Status> reveal_in_explorer(std::string path);

/// `path` (absolute) as a file URL, every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::string& absolute_path);

}  // namespace quenari::media
