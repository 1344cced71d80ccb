/*
 * Gives commands files to write to that clean up after themselves. PendingOutput reserves a
 * temporary file beside the destination; commit renames it into place, and without a commit the
 * destructor deletes it. Names in use sit in a process-wide set under a mutex, so
 * remove_abandoned_outputs, which knows leftovers by the shape of their names, passes over files
 * still being written. ScratchFile creates a uniquely named file and deletes it on destruction
 * unless kept_ is set.
 */
#include "media/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "media/media_names.hpp"

namespace quenari::media {
namespace fs = std::filesystem;

namespace {

constexpr size_t kTemporaryMarkLength = 6;  // what mkostemps fills in

/// The temporary files of this process's PendingOutputs; a sweep leaves them
/// alone. Guarded by outputs_mutex(), also while a name is made.
std::set<std::string>& outputs_in_use() {
  static std::set<std::string> names;
  return names;
}

std::mutex& outputs_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Call this only after the file has been renamed or unlinked; released earlier, it could be taken
// by a sweep.
void release_output(const fs::path& temp) {
  std::lock_guard lock(outputs_mutex());
  outputs_in_use().erase(temp.string());
}

/// Whether `entry` is the temporary file of a PendingOutput this process holds
/// (however its folder was spelt when it was made). Lock held.
bool held_output(const fs::path& entry) {
  for (const auto& name : outputs_in_use()) {
    const fs::path held = name;
    std::error_code ec;
    // The names are compared first, so the file system is asked only on a match.
    if (held.filename() == entry.filename() && fs::equivalent(held, entry, ec)) return true;
  }
  return false;
}

bool is_temporary_mark(std::string_view mark) {
  if (mark.size() != kTemporaryMarkLength) return false;
  for (const char c : mark) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

Result<PendingOutput> PendingOutput::reserve(const fs::path& destination) {
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  const std::string extension = extension_of(destination);
  const std::string suffix = extension.empty() ? "" : "." + extension;
  // For out/book.mp3 this is out/.book.mp3.XXXXXX.mp3. Being in the same folder keeps the later
  // rename within one file system, and the extension stays last for tools that go by it.
  std::string pattern = (folder / ("." + destination.filename().string() + ".XXXXXX" + suffix)).string();
  int fd = -1;
  {
    // Held from creation to registration, so a sweep cannot meet the new file before its name is
    // in the set.
    std::lock_guard lock(outputs_mutex());
    fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return fail(Error::from_errno(errno));
    outputs_in_use().insert(pattern);
  }
  // A replaced file keeps its permissions; a new one is readable by all, like any export.
  struct stat old{};
  // mkostemps creates the file with mode 0600, so the mode has to be set explicitly.
  const mode_t mode = ::stat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : 0644;
  (void)::fchmod(fd, mode);
  ::close(fd);
  return PendingOutput(destination, pattern);
}

// The moved-from object counts as done, so only one destructor removes the file.
PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : destination_(std::move(other.destination_)), temp_(std::move(other.temp_)), done_(std::exchange(other.done_, true)) {}

PendingOutput::~PendingOutput() {
  if (done_) return;
  ::unlink(temp_.c_str());
  release_output(temp_);
}

Status PendingOutput::commit() {
  // On failure done_ stays false, so the destructor still deletes the temporary file.
  if (::rename(temp_.c_str(), destination_.c_str()) != 0) return fail(Error::from_errno(errno));
  done_ = true;
  release_output(temp_);
  return {};
}

std::string PendingOutput::with_destination_name(std::string text) const {
  const std::string temp = temp_.string();
  const std::string destination = destination_.string();
  // The search resumes after the inserted text, so a destination that itself contains the
  // temporary path cannot loop forever.
  for (size_t at = text.find(temp); at != std::string::npos; at = text.find(temp, at + destination.size())) {
    text.replace(at, temp.size(), destination);
  }
  return text;
}

std::optional<std::string> pending_output_destination(std::string_view temporary_name) {
  // ".NAME.XXXXXX.EXT": the leading dot, NAME (ending in ".EXT"), the mark, ".EXT".
  if (!temporary_name.starts_with('.')) return std::nullopt;
  // For .book.mp3.a1B2c3.mp3 the extension is mp3, the marked part book.mp3.a1B2c3, the mark
  // a1B2c3 and the result book.mp3.
  const std::string_view rest = temporary_name.substr(1);
  const auto last_dot = rest.rfind('.');
  if (last_dot == std::string_view::npos || last_dot + 1 == rest.size()) return std::nullopt;
  const std::string_view extension = rest.substr(last_dot + 1);
  const std::string_view marked = rest.substr(0, last_dot);
  if (marked.size() < kTemporaryMarkLength + 1 || marked[marked.size() - kTemporaryMarkLength - 1] != '.') return std::nullopt;
  if (!is_temporary_mark(marked.substr(marked.size() - kTemporaryMarkLength))) return std::nullopt;
  std::string destination(marked.substr(0, marked.size() - kTemporaryMarkLength - 1));
  if (destination.empty() || extension_of(destination) != extension) return std::nullopt;
  return destination;
}

int remove_abandoned_outputs(const fs::path& folder, const std::function<bool(const std::string&)>& wanted) {
  int removed = 0;
  // Held for the whole sweep, so wanted must not reserve or release an output: the mutex is not
  // recursive.
  std::lock_guard lock(outputs_mutex());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    const auto destination = pending_output_destination(entry.filename().string());
    if (!destination || !wanted(*destination) || held_output(entry)) continue;
    std::error_code status_ec;
    // Links are not followed, so a link or folder with a matching name is left alone.
    if (fs::symlink_status(entry, status_ec).type() != fs::file_type::regular) continue;
    if (::unlink(entry.c_str()) == 0) ++removed;
  }
  return removed;
}

Result<ScratchFile> ScratchFile::create(const fs::path& folder, std::string_view stem, std::string_view extension) {
  const std::string base = std::string(stem) + "-" + unix_millis_text();
  for (int attempt = 1;; ++attempt) {
    // The extension must bring its own dot. The second attempt adds -2 before it, the third -3.
    const std::string name = base + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + std::string(extension);
    const fs::path path = folder / name;
    // O_EXCL fails when the name exists, so two callers in the same millisecond never share a
    // file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return ScratchFile(path);
    }
    if (errno != EEXIST || attempt >= 1000) return fail(Error::from_errno(errno));
  }
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : path_(std::move(other.path_)), kept_(std::exchange(other.kept_, true)) {}

ScratchFile::~ScratchFile() {
  if (!kept_) ::unlink(path_.c_str());
}

}  // namespace quenari::media
