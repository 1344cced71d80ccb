/*
 * Saves files by writing a temporary beside the target and renaming it over, and reads whole
 * files. write_atomically first sweeps leftovers with remove_stale_temporaries, then keeps its own
 * temporary's name in a process-wide set until it returns. One mutex guards that set and covers
 * both a sweep and the making of a name, so a sweep cannot run between the two. Failures to save
 * or read come back as values carrying the errno.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace quenari::files {
namespace fs = std::filesystem;

namespace {

constexpr size_t kTemporarySuffixLength = 6;  // what mkostemp fills in

/// The temporary files saves of this process are writing now; a sweep leaves
/// them alone. Guarded by temporaries_mutex(), also while a name is made.
std::set<std::string>& temporaries_in_use() {
  static std::set<std::string> names;
  return names;
}

std::mutex& temporaries_mutex() {
  static std::mutex mutex;
  return mutex;
}

// For the target a.json the prefix .a.json. has 8 characters, so a name needs 14, as
// .a.json.Xy12Zz has.
bool is_temporary_name_of(const std::string& name, const std::string& target) {
  const std::string prefix = "." + target + ".";
  if (name.size() != prefix.size() + kTemporarySuffixLength || !name.starts_with(prefix)) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

void remove_stale_temporaries(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string target = path.filename().string();
  std::lock_guard lock(temporaries_mutex());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    if (!is_temporary_name_of(entry.filename().string(), target)) continue;
    // Entries are spelled folder / name, just as write_atomically spells its pattern, so the two
    // can be compared as strings.
    if (temporaries_in_use().contains(entry.string())) continue;
    std::error_code status_ec;
    // symlink_status does not follow links, so a link with a matching name is left alone.
    if (fs::symlink_status(entry, status_ec).type() != fs::file_type::regular) continue;
    ::unlink(entry.c_str());
  }
}

std::string system_message(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

Status write_atomically(const fs::path& path, std::string_view content) {
  remove_stale_temporaries(path);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = -1;
  {
    // Creating and registering share one lock; otherwise a sweep could find the new file before
    // its name is in the set. mkostemp writes the final name into pattern.
    std::lock_guard lock(temporaries_mutex());
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail(Error::from_errno(errno));
    temporaries_in_use().insert(pattern);
  }
  const fs::path temp = pattern;
  // Takes the name out of the set on return, after the file was renamed or unlinked. It refers to
  // pattern, which must stay unchanged until then.
  struct Release {
    const std::string& name;
    ~Release() {
      std::lock_guard lock(temporaries_mutex());
      temporaries_in_use().erase(name);
    }
  } release{pattern};

  // The errno comes in by value because close and unlink may overwrite it.
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(Error::from_errno(err));
  };
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // mkostemp creates the file with mode 0600, which the rename would carry over to the target.
  if (::fchmod(fd, 0644) != 0) return abandon(errno);
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(Error::from_errno(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(Error::from_errno(err));
  }
  // Make the rename itself durable.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

bool exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Result<std::string> read_all(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno));
  std::string content;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A folder, a device error, anything: never answer what came before it.
      const int err = errno;
      ::close(fd);
      return fail(Error::from_errno(err));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace quenari::files
