#include "media/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "media/media_names.hpp"

namespace quenari::media {
namespace fs = std::filesystem;

Result<PendingOutput> PendingOutput::reserve(const fs::path& destination) {
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  const std::string extension = extension_of(destination);
  const std::string suffix = extension.empty() ? "" : "." + extension;
  std::string pattern = (folder / ("." + destination.filename().string() + ".XXXXXX" + suffix)).string();
  const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno));
  // A replaced file keeps its permissions; a new one is readable by all, like any export.
  struct stat old{};
  const mode_t mode = ::stat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : 0644;
  (void)::fchmod(fd, mode);
  ::close(fd);
  return PendingOutput(destination, pattern);
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : destination_(std::move(other.destination_)), temp_(std::move(other.temp_)), done_(std::exchange(other.done_, true)) {}

PendingOutput::~PendingOutput() {
  if (!done_) ::unlink(temp_.c_str());
}

Status PendingOutput::commit() {
  if (::rename(temp_.c_str(), destination_.c_str()) != 0) return fail(Error::from_errno(errno));
  done_ = true;
  return {};
}

std::string PendingOutput::with_destination_name(std::string text) const {
  const std::string temp = temp_.string();
  const std::string destination = destination_.string();
  for (size_t at = text.find(temp); at != std::string::npos; at = text.find(temp, at + destination.size())) {
    text.replace(at, temp.size(), destination);
  }
  return text;
}

Result<ScratchFile> ScratchFile::create(const fs::path& folder, std::string_view stem, std::string_view extension) {
  const std::string base = std::string(stem) + "-" + unix_millis_text();
  for (int attempt = 1;; ++attempt) {
    const std::string name = base + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + std::string(extension);
    const fs::path path = folder / name;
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
