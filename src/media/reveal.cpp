#include "media/reveal.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/task_runtime.hpp"
#include "media/program_run.hpp"

namespace quenari::media {
namespace fs = std::filesystem;

namespace {

/// Asks a file manager on the session bus to show `file` selected. Only tried
/// when a session bus is known, so no bus is ever started for it.
bool show_selected(const fs::path& file) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return false;
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  if (ec) return false;
  platform::ProcessOptions options;
  options.program = "gdbus";
  options.args = {"call", "--session", "--timeout", "3", "--dest", "org.freedesktop.FileManager1", "--object-path",
                  "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                  "['" + file_uri(absolute.string()) + "']", ""};
  const auto status = platform::run_with_limit(options, std::chrono::seconds(5));
  return status && status->exited && status->code == 0;
}

bool is_folder(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string file_uri(const std::string& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : absolute_path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

asio::awaitable<Status> reveal_in_explorer(std::string path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) co_return fail("Exported file could not be found.");
  fs::path folder = path;
  if (!S_ISDIR(st.st_mode)) {
    folder = fs::path(path).parent_path();
    if (folder.empty() || !is_folder(folder)) co_return fail("Export destination folder could not be found.");
    const fs::path file = path;
    if (co_await task_runtime().run_blocking([&file] { return show_selected(file); })) co_return Status{};
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(folder, ec);
  if (ec) co_return fail(Error::from_error_code(ec));
  // A URL, so no folder name can read as an option; the file manager it
  // starts is not ours to end with the host.
  platform::ProcessOptions options;
  options.program = "xdg-open";
  options.args = {file_uri(absolute.string())};
  auto opener = platform::ChildProcess::spawn(options);
  if (!opener) co_return fail(opener.error());
  reap_when_done(std::move(*opener));
  co_return Status{};
}

}  // namespace quenari::media
