/*
 * Unpacks zip archives within a byte limit and inspects tar payloads that bsdtar unpacks. The zip
 * path first sums the declared sizes, then writes entry by entry through folder descriptors,
 * charging the real bytes to one shared budget. The tar path has two halves: the headers are
 * judged by their text before unpacking, and the resulting tree is walked on disk afterwards,
 * where links can be followed for real. Names from both formats pass through the same textual path
 * check, and long loops poll a stop flag where one is given.
 */
#include "installer/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace quenari::installer {
namespace fs = std::filesystem;

namespace {

// For messages only: the cleaned text may differ from the real name, so it must not be used to
// open a file.
std::string path_text(const fs::path& path) { return text::sanitize_utf8(path.string()); }

constexpr std::uint64_t kUnpackRatio = 20;
constexpr std::uint64_t kMinimumUnpackLimit = 64ull << 20;
constexpr std::uint64_t kFreeSpaceReserve = 128ull << 20;

// Shared by both refusals below, so that the declared and the written excess are explained in the
// same words.
std::string limit_text(std::uint64_t limit) {
  return "the " + std::to_string(limit) + " bytes it may take (at most " + std::to_string(kUnpackRatio) +
         " times its size, within the free disk space)";
}

Error unpacks_beyond(std::uint64_t declared, std::uint64_t limit) {
  return Error("runtime archive would unpack to " + std::to_string(declared) + " bytes, more than " + limit_text(limit));
}

Error writes_beyond(std::uint64_t limit) { return Error("runtime archive unpacks to more than " + limit_text(limit)); }

/// Whether a link at `inside` (relative to the stage) pointing to `target`
/// stays inside the stage by its text alone (what an archive declares,
/// before anything is on disk).
bool link_stays_inside(const fs::path& inside, const fs::path& target) {
  // A link at "bin/tool" to "../lib/x" is judged as "bin/../lib/x", which stays inside as "lib/x";
  // "../../x" climbs past the top and is refused.
  return !target.is_absolute() && safe_relative_path((inside.parent_path() / target).generic_string()).has_value();
}

/// The kernel's bound on the links one path lookup follows.
constexpr int kMaxLinksFollowed = 40;

// TooManyLinks is kept apart from Leaves because a loop of links may never leave the folder and
// still has no end.
enum class LinkEnd { Inside, Leaves, TooManyLinks };

/// Splits a link's text at "/" onto the front of `pending`, in order.
void push_link_text(std::deque<std::string>& pending, std::string_view text) {
  // The parts are gathered first and inserted as one block, which keeps their order. With "x"
  // pending, the text "../lib" gives "..", "lib", "x".
  std::vector<std::string> parts;
  while (true) {
    const auto cut = text.find('/');
    parts.emplace_back(text.substr(0, cut));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

// readlink neither ends the text with a zero nor reports that it cut it short, so a completely
// filled buffer counts as unreadable rather than as a shortened target.
std::optional<std::string> link_text(const fs::path& link) {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

/// Where the link at `inside` (relative to `root`, below real folders) leads
/// when the system follows it: each component in turn, every link met on
/// the way (links of links, links in the middle of a path) followed again,
/// as the kernel would. A ".." above `root` or an absolute target leaves it,
/// even when the path would come back. Once a component is missing, or a
/// file stands where a folder is needed, the lookup would fail; the rest is
/// still walked by its text, so such a link never climbs out either.
LinkEnd follow_link(const fs::path& root, const fs::path& inside) {
  std::vector<std::string> at;  // the folder reached, relative to `root`: real folders only
  // A relative target starts from the folder that holds the link, so the walk begins there and not
  // at the root.
  for (const auto& part : inside.parent_path()) at.push_back(part.string());
  std::deque<std::string> pending;
  int followed = 0;
  const auto follow = [&](const fs::path& link) -> std::optional<LinkEnd> {
    // The count runs over the whole walk, not per link: the 41st link ends it. This is also what
    // stops a loop such as a -> b -> a.
    if (++followed > kMaxLinksFollowed) return LinkEnd::TooManyLinks;
    const auto text = link_text(link);
    // A link that cannot be read, or is empty, is treated like an absolute one, so doubt ends in
    // refusal.
    if (!text || text->empty() || text->front() == '/') return LinkEnd::Leaves;
    push_link_text(pending, *text);
    return std::nullopt;
  };
  if (auto end = follow(root / inside)) return *end;
  // Goes from true to false and never back, because the system's own lookup would already have
  // failed at that point.
  bool on_disk = true;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // For a link at "bin/a" to "../../x", the first ".." empties the list and the second one
      // arrives here.
      if (at.empty()) return LinkEnd::Leaves;
      at.pop_back();
      continue;
    }
    if (on_disk) {
      // Rebuilt from the root at each step, since a ".." or a followed link may have changed the
      // folder reached.
      fs::path here = root;
      for (const auto& folder : at) here /= folder;
      here /= part;
      struct stat info {};
      if (::lstat(here.c_str(), &info) != 0) {
        // A missing component is no refusal in itself; it only ends the questions to the disk.
        on_disk = false;
      } else if (S_ISLNK(info.st_mode)) {
        // The link's own name is not added to the folder reached. Its text now stands at the front
        // of the pending parts, ahead of what was left of the path.
        if (auto end = follow(here)) return *end;
        continue;  // the link's text is walked from the folder that holds it
      } else if (!S_ISDIR(info.st_mode)) {
        on_disk = false;
      }
    }
    at.push_back(std::move(part));
  }
  return LinkEnd::Inside;
}

/// Refuses the link at `inside` (relative to `root`) unless it leads to a
/// place inside `root`; `holder` begins the message.
Status check_link(const fs::path& root, const fs::path& inside, const std::string& holder) {
  switch (follow_link(root, inside)) {
    case LinkEnd::Inside:
      return {};
    case LinkEnd::Leaves:
      return fail(holder + " a link that leaves its folder: " + path_text(root / inside));
    case LinkEnd::TooManyLinks:
      return fail(holder + " a link that passes through more than " + std::to_string(kMaxLinksFollowed) +
                  " links: " + path_text(root / inside));
  }
  // Each enumerator returns above; this gives the function an end after the switch.
  return {};
}

/// A file descriptor owned for one scope.
class Fd {
 public:
  // A negative number means that nothing is owned, so a failed open can be wrapped directly and
  // tested through get().
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      // Closes the descriptor held so far before taking the new one; otherwise it would leak at
      // each step down in open_folders.
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

/// Opens (creating when missing) each folder of `parts` below `root`, never
/// through a link. Answers the innermost folder, or the errno.
std::pair<Fd, int> open_folders(int root, const std::vector<std::string>& parts, std::size_t count) {
  // Works on a duplicate because the walk closes each folder it leaves, and the caller's root must
  // stay open for later entries.
  Fd current(::dup(root));
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = parts[i].c_str();
    // Opening one component at a time, relative to its parent, is what makes O_NOFOLLOW count for
    // each of them; on a whole path it would guard just the last.
    int fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // EEXIST is accepted because something may have created the name in the meantime. The second
      // open then decides whether it is a real folder.
      if (::mkdirat(current.get(), name, 0755) != 0 && errno != EEXIST) return {Fd(), errno};
      fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // A link in a folder's place may be reported as ELOOP; it is answered as ENOTDIR, the same as
    // a plain file there.
    if (fd < 0) return {Fd(), errno == ELOOP ? ENOTDIR : errno};
    current = Fd(fd);
  }
  return {std::move(current), 0};
}

std::vector<std::string> components(const fs::path& relative) {
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  return parts;
}

// Owns the libarchive handle alone. A descriptor given to archive_read_open_fd is not closed with
// it, which lets the zip code use one file for two readers.
struct ArchiveReader {
  ArchiveReader() : handle(archive_read_new()) {}
  ~ArchiveReader() { archive_read_free(handle); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  std::string error() const {
    const char* message = archive_error_string(handle);
    return message ? message : "unknown archive error";
  }
  struct archive* handle;
};

// Matches "C:" and also "C:name", where no separator follows the drive.
bool is_drive_prefix(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

/// Writes the data of the current entry to `fd`; the first block is in hand.
/// `budget` is what the archive may still write; no block passes it.
Status copy_entry(struct archive* reader, int fd, const void* block, std::size_t size, la_int64_t offset,
                  const std::atomic<bool>* stop, const ArchiveReader& owner, std::uint64_t& budget,
                  std::uint64_t limit) {
  while (true) {
    // Tested before the write, so the block that would pass the limit leaves no bytes. The budget
    // is a reference and carries over from entry to entry.
    if (size > budget) return fail(writes_beyond(limit));
    budget -= size;
    const char* data = static_cast<const char*>(block);
    std::size_t left = size;
    // Blocks carry their own offset and may leave gaps, so each is written at its place instead of
    // after the previous one.
    off_t at = static_cast<off_t>(offset);
    while (left > 0) {
      const ssize_t n = ::pwrite(fd, data, left, at);
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes is turned into EIO, since trying again could loop forever.
      if (n <= 0) return fail(Error::from_errno(n < 0 ? errno : EIO));
      data += n;
      left -= static_cast<std::size_t>(n);
      at += n;
    }
    if (stop && stop->load()) return fail("the extraction was stopped");
    // Reuses the block, size and offset of the parameters for the next round. A warning counts as
    // a failure here, unlike in the header loops.
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status != ARCHIVE_OK) return fail(owner.error());
  }
}

}  // namespace

// Four bytes must be readable but just the first two are compared, so a file of three bytes is no
// zip even if it begins with "PK". A file that cannot be opened also answers false.
bool is_zip_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  unsigned char head[4];
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the four are in.
  while (got < sizeof(head)) {
    const ssize_t n = ::read(fd.get(), head + got, sizeof(head) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return head[0] == 'P' && head[1] == 'K';
}

// Resolves a name by its text, taking both slashes as separators. "a/../b" gives "b", while
// "a/../../b", "/a" and "C:a" give nothing. An empty name, or one like "a/..", gives an empty
// path, which is a success that callers must expect.
std::optional<fs::path> safe_relative_path(std::string_view name) {
  // The C calls that later take the name would stop at a zero byte and see a different path than
  // the one checked here.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return std::nullopt;  // root or UNC prefix
  std::vector<std::string_view> parts;
  bool first = true;
  while (true) {
    const auto cut = name.find_first_of("/\\");
    const std::string_view part = name.substr(0, cut);
    // A drive is looked for in the first part only, so "a/C:" remains an ordinary name.
    if (first && is_drive_prefix(part)) return std::nullopt;
    first = false;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  fs::path out;
  for (const auto part : parts) out /= fs::path(std::string(part));
  return out;
}

// A 10 MiB archive may take 200 MiB, and a 2 MiB one is raised from 40 to 64 MiB. Free space has
// the last word: with 100 MiB free, less than the reserve, the limit is 0 and an entry with data
// is refused.
std::uint64_t unpacked_size_limit(std::uint64_t archive_bytes, std::uint64_t free_bytes) {
  // The division tests for overflow before multiplying; a product that would not fit becomes the
  // largest value.
  const std::uint64_t by_size =
      archive_bytes > std::numeric_limits<std::uint64_t>::max() / kUnpackRatio ? std::numeric_limits<std::uint64_t>::max()
                                                                                : archive_bytes * kUnpackRatio;
  const std::uint64_t usable = free_bytes > kFreeSpaceReserve ? free_bytes - kFreeSpaceReserve : 0;
  return std::min(std::max(by_size, kMinimumUnpackLimit), usable);
}

std::optional<std::uint64_t> free_disk_bytes(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, so space reserved
  // for root is left out.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

// Reads the archive twice through one descriptor, first for the declared sizes and then to write.
// A failure or a stop does not remove what is already written, so the destination may hold a
// partial tree.
Status extract_zip_archive(const fs::path& archive, const fs::path& destination,
                           std::shared_ptr<const std::atomic<bool>> stop, std::uint64_t limit) {
  Fd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(Error::from_errno(errno).context("failed to open archive " + path_text(archive)));
  const auto open_reader = [&](ArchiveReader& reader) -> Status {
    archive_read_support_format_zip_seekable(reader.handle);
    // The first reader leaves the shared descriptor somewhere in the file, so the second needs it
    // back at the start.
    if (::lseek(file.get(), 0, SEEK_SET) != 0 || archive_read_open_fd(reader.handle, file.get(), 1 << 20) != ARCHIVE_OK) {
      return fail(Error(reader.error()).context("failed to read archive " + path_text(archive)));
    }
    return {};
  };
  {
    // What the central directory declares, summed before anything is written.
    ArchiveReader sizes;
    if (auto opened = open_reader(sizes); !opened) return opened;
    std::uint64_t declared = 0;
    struct archive_entry* entry = nullptr;
    for (int header = archive_read_next_header(sizes.handle, &entry); header == ARCHIVE_OK || header == ARCHIVE_WARN;
         header = archive_read_next_header(sizes.handle, &entry)) {
      // Entries without a stated size add nothing to the sum, which is why the budget is enforced
      // again while writing.
      if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
        declared += static_cast<std::uint64_t>(archive_entry_size(entry));
      }
      if (declared > limit) return fail(unpacks_beyond(declared, limit));
    }
  }
  ArchiveReader reader;
  if (auto opened = open_reader(reader); !opened) return opened;
  std::uint64_t budget = limit;
  // Fails when the destination does not exist yet; that is no error here, as the loop creates it
  // on demand.
  Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  for (std::size_t index = 0;; ++index) {
    if (stop && stop->load()) return fail("the extraction was stopped");
    const std::string entry_error = "failed to read entry " + std::to_string(index) + " from archive";
    struct archive_entry* entry = nullptr;
    const int header = archive_read_next_header(reader.handle, &entry);
    if (header == ARCHIVE_EOF) break;
    if (header != ARCHIVE_OK && header != ARCHIVE_WARN) return fail(Error(reader.error()).context(entry_error));
    if (archive_entry_is_encrypted(entry)) {
      return fail(Error("the entry is encrypted and no password is given").context(entry_error));
    }
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    const auto relative = safe_relative_path(name);
    if (!relative) continue;  // names that would leave the folder are skipped
    const fs::path output = destination / *relative;
    const auto parts = components(*relative);
    if (root.get() < 0) {
      // The stage itself is made by the first entry that needs it.
      std::error_code ec;
      fs::create_directories(destination, ec);
      root = Fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (root.get() < 0) return fail(Error::from_errno(errno).context("failed to create directory " + path_text(destination)));
    }

    // Some archives mark a folder just by a trailing slash or backslash, so the name is asked as
    // well as the type.
    const bool is_directory = name.ends_with('/') || name.ends_with('\\') || archive_entry_filetype(entry) == AE_IFDIR;
    if (is_directory) {
      if (auto [fd, err] = open_folders(root.get(), parts, parts.size()); err != 0) {
        return fail(Error::from_errno(err).context("failed to create directory " + path_text(output)));
      }
      continue;
    }
    // A name that resolves to the destination itself leaves no file name, and the code below
    // relies on there being a last part.
    if (parts.empty()) continue;

    // The first block tells whether the entry can be read at all (an
    // unsupported compression, a damaged local header).
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    // A symbolic link is not created as one: its target text is written into a regular file, so
    // nothing unpacked here can redirect a later entry.
    const char* link = archive_entry_symlink(entry);
    const std::string link_text = link ? link : "";
    int first = ARCHIVE_EOF;
    std::string first_error;
    if (!link) {
      first = archive_read_data_block(reader.handle, &block, &size, &offset);
      if (first != ARCHIVE_OK && first != ARCHIVE_EOF) {
        first_error = reader.error();
        // A bad checksum is a fault of the entry's data, found once it is written.
        if (first_error.find("CRC") == std::string::npos) return fail(Error(first_error).context(entry_error));
      }
    }

    // Opens all parts but the last, which is the file's own name.
    auto [parent, err] = open_folders(root.get(), parts, parts.size() - 1);
    if (err != 0) {
      return fail(Error::from_errno(err).context("failed to create directory " + path_text(output.parent_path())));
    }
    // Any execute bit in the entry gives 0755, otherwise 0644; the other mode bits, set-id ones
    // included, are dropped.
    const mode_t mode = (archive_entry_mode(entry) & 0111) ? 0755 : 0644;
    // A repeated name overwrites the earlier file through O_TRUNC, while a link already standing
    // there makes the open fail.
    Fd out(::openat(parent.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) return fail(Error::from_errno(errno).context("failed to create file " + path_text(output)));
    // The mode given to openat is narrowed by the umask and ignored for an existing file, so it is
    // set again explicitly.
    if (::fchmod(out.get(), mode) != 0) {
      return fail(Error::from_errno(errno).context("failed to create file " + path_text(output)));
    }
    Status copied;
    if (link) {
      copied = copy_entry(reader.handle, out.get(), link_text.data(), link_text.size(), 0, stop.get(), reader, budget,
                          limit);
      // The link's own data was consumed by the reader; its end is reported as EOF.
    } else if (first == ARCHIVE_OK) {
      // If the first read already answered EOF, no branch runs and the new file stays empty, which
      // is a success.
      copied = copy_entry(reader.handle, out.get(), block, size, offset, stop.get(), reader, budget, limit);
    } else if (first != ARCHIVE_EOF) {
      copied = fail(first_error);
    }
    if (!copied) return fail(copied.error().context("failed to extract file " + path_text(output)));
  }
  return {};
}

// Reads headers and writes nothing. Success means that no forbidden entry was met, not that the
// archive is intact: one that cannot be opened or read further also passes.
Status inspect_tar_payload(const fs::path& archive, std::uint64_t limit, const std::atomic<bool>* stop) {
  ArchiveReader reader;
  archive_read_support_filter_all(reader.handle);
  archive_read_support_format_all(reader.handle);
  if (archive_read_open_filename(reader.handle, archive.c_str(), 1 << 20) != ARCHIVE_OK) return {};
  std::uint64_t declared = 0;
  while (true) {
    if (stop && stop->load()) return fail("the extraction was stopped");
    struct archive_entry* entry = nullptr;
    const int header = archive_read_next_header(reader.handle, &entry);
    if (header == ARCHIVE_EOF) break;
    if (header != ARCHIVE_OK && header != ARCHIVE_WARN) return {};  // bsdtar reports what is wrong
    const char* raw = archive_entry_pathname(entry);
    std::string_view name = raw ? raw : "";
    while (name.starts_with('/')) name.remove_prefix(1);  // bsdtar unpacks absolute names below the stage
    const auto relative = safe_relative_path(name);
    if (!relative) return fail("runtime archive holds an entry that leaves its folder: " + std::string(name));
    // Asked before the type, because a hard link entry is marked by its link name and could
    // otherwise pass as a regular file.
    if (archive_entry_hardlink(entry)) {
      return fail("runtime archive holds a hard link, which a runtime never needs: " + std::string(name));
    }
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        break;
      case AE_IFREG:
        // Just regular files add to the sum, checked after each one, so the pass stops at the
        // first excess.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
          declared += static_cast<std::uint64_t>(archive_entry_size(entry));
        }
        if (declared > limit) return fail(unpacks_beyond(declared, limit));
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        // Just the link's text can be judged here; chains of links are resolved after unpacking,
        // by check_unpacked_stage.
        if (!target || !link_stays_inside(*relative, target)) {
          return fail("runtime archive holds a link that leaves its folder: " + std::string(name) + " -> " +
                      (target ? target : ""));
        }
        break;
      }
      default:
        return fail("runtime archive holds a device, pipe or socket, which a runtime never needs: " + std::string(name));
    }
  }
  return {};
}

// Looks at what is really on disk, whatever the headers said. The walk does not descend into
// linked folders, so it stays in the stage, and it also changes modes where special bits are set.
Status check_unpacked_stage(const fs::path& stage) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(stage, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    // lstat describes the link itself; stat would describe its target and hide the link.
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) return fail(Error::from_errno(errno).context("failed to inspect " + path_text(it->path())));
    const fs::path inside = it->path().lexically_relative(stage);
    if (S_ISLNK(info.st_mode)) {
      if (auto refused = check_link(stage, inside, "runtime archive holds"); !refused) return refused;
      continue;
    }
    // Limited to regular files, since folders commonly have a link count above one.
    if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
      return fail("runtime archive holds a hard link, which a runtime never needs: " + path_text(it->path()));
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      return fail("runtime archive holds a device, pipe or socket, which a runtime never needs: " + path_text(it->path()));
    }
    // Masks off set-user-id, set-group-id and sticky: 04755 becomes 0755. chmod follows links, but
    // those have already left the loop body above.
    if ((info.st_mode & 07000) != 0 && ::chmod(it->path().c_str(), info.st_mode & 0777) != 0) {
      return fail(Error::from_errno(errno).context("failed to clear the set-id bits of " + path_text(it->path())));
    }
  }
  // An iteration error ends the loop just like reaching the end does, so it must be told apart
  // here or a half-walked tree would pass.
  if (ec) return fail(Error::from_error_code(ec).context("failed to inspect " + path_text(stage)));
  return {};
}

// The narrower sibling of the stage check: it judges symbolic links alone, leaves modes and hard
// links as they are, and lets the caller choose how the message begins.
Status check_links_stay_inside(const fs::path& root, const std::string& holder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code kind_error;
    if (!it->is_symlink(kind_error)) continue;
    if (auto refused = check_link(root, it->path().lexically_relative(root), holder); !refused) return refused;
  }
  if (ec) return fail(Error::from_error_code(ec).context("failed to inspect " + path_text(root)));
  return {};
}

}  // namespace quenari::installer
