/*
 * Takes an unpacked native package from a staging folder to an active, recorded install. The
 * staged files are searched for the needed programs, the command-line tool is run to prove that it
 * sees a fitting device, and only then is the folder moved, or copied if the move is denied, into
 * the packages folder. The programs are then located again in their final place and written to the
 * runtime record as relative paths. Old packages are removed last, once the record names the new
 * one. Blocking file work goes through retries driven by the context's clock.
 */
#include "installer/native_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/logging.hpp"
#include "core/runtime_layout.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "installer/limited_run.hpp"
#include "installer/native_record.hpp"
#include "installer/payload_plan.hpp"

namespace quenari::installer {
namespace fs = std::filesystem;

namespace {

// For messages only: sanitizing may change bytes, so the result might not name the same file.
std::string path_text(const fs::path& path) { return text::sanitize_utf8(path.string()); }

// Bytes outside A-Z are compared as they are, so accented letters must match exactly.
bool same_name_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A prefix counts only at the very start of a line, so an indented "  CPU:" does not match. A
// carriage return before the newline is dropped, and a last line without a newline is still read.
bool any_line_starts_with(std::string_view listing, std::initializer_list<std::string_view> prefixes) {
  while (!listing.empty()) {
    const auto cut = listing.find('\n');
    std::string_view line = listing.substr(0, cut);
    if (line.ends_with('\r')) line.remove_suffix(1);
    for (const auto prefix : prefixes) {
      if (line.starts_with(prefix)) return true;
    }
    if (cut == std::string_view::npos) break;
    listing.remove_prefix(cut + 1);
  }
  return false;
}

std::string activation_context(const fs::path& source, const fs::path& destination) {
  return "failed to activate native runtime package\nSource folder: " + path_text(source) +
         "\nDestination folder: " + path_text(destination);
}

/// Something is at `path` (a link counts only when its target exists).
bool something_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

/// Retries a file operation up to 8 times, sleeping k x 75 ms after the k-th failure.
template <class Op>
int with_retry(Clock& clock, Op op) {
  // `op` must leave errno set when it fails, because that value is the result and 0 means success.
  // Eight failures sleep 75 * (1 + 2 + ... + 8) = 2,700 ms in total, so this belongs on a thread
  // that may block.
  int last = 0;
  for (int attempt = 1; attempt <= 8; ++attempt) {
    if (op()) return 0;
    last = errno;
    clock.sleep_blocking(std::chrono::milliseconds(75 * attempt));
  }
  return last;
}

bool copy_file_once(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  // with_retry reads errno, while the filesystem library reports through an error code, so the
  // value is carried over.
  if (ec) errno = ec.value();
  return !ec;
}

// The prefix test maps both "rocm" and "rocm-rdna2" to the same backend; validate_rocm_variant
// later tells them apart and refuses other names. Null means an unknown variant.
const char* backend_of(std::string_view variant) {
  if (variant.starts_with("rocm")) return "hip";
  if (variant == "cuda") return "cuda";
  if (variant == "cpu") return "cpu";
  return nullptr;
}

}  // namespace

std::optional<fs::path> find_file_recursive(const fs::path& root, std::string_view name) {
  // An explicit stack replaces recursion, and the folder found last is opened first. If several
  // files match, the winner depends on directory order, so callers should expect one match.
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path folder = pending.back();
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened ends the whole search with no result, even if other folders
    // are still waiting.
    if (ec) return std::nullopt;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code type_error;
      // The entry's own status is read without following links, so the search cannot leave the
      // tree or loop through a linked folder.
      const fs::file_status status = it->symlink_status(type_error);
      if (type_error) continue;
      if (fs::is_directory(status)) {
        pending.push_back(it->path());
        continue;
      }
      if (!fs::is_regular_file(status)) continue;  // links and special files
      const std::string entry = it->path().filename().string();
      // The path returned carries the spelling found on disk, not the one asked for, so it opens
      // correctly on a case-sensitive filesystem.
      if (text::is_valid_utf8(entry) && same_name_ignoring_ascii_case(entry, name)) return folder / entry;
    }
  }
  return std::nullopt;
}

bool device_list_has_cpu(std::string_view listing) { return any_line_starts_with(listing, {"CPU:"}); }
bool device_list_has_cuda(std::string_view listing) { return any_line_starts_with(listing, {"CUDA:"}); }
bool device_list_has_hip(std::string_view listing) { return any_line_starts_with(listing, {"HIP:", "ROCm:"}); }

Status validate_rocm_variant(std::string_view variant, std::string_view listing) {
  const std::string lowered = text::trim(text::to_lower_ascii(listing));
  const bool rx6000 = lowered.find("gfx1030") != std::string::npos;
  const bool newer = lowered.find("gfx11") != std::string::npos || lowered.find("gfx12") != std::string::npos;
  // Seeing both generations is refused before the variant is considered, since the listing does
  // not say which GPU is meant. For example, "gfx1030" together with "gfx1100" fails for either
  // variant, while "gfx1100" alone passes for "rocm".
  if (rx6000 && newer) {
    return fail("Multiple AMD GPU generations were detected. Select the intended GPU before installing a ROCm runtime.");
  }
  if (variant == "rocm-rdna2") {
    if (rx6000) return {};
    return fail("The AMD RX 6000 runtime requires a gfx1030 GPU (RX 6800/6900/6950). Detected: " + lowered);
  }
  if (variant != "rocm") return fail("Unknown AMD ROCm runtime variant.");
  if (newer) return {};
  if (rx6000) return fail("This RX 6000 GPU needs the separate AMD RX 6000 runtime. Select that runtime instead.");
  return fail("The standard AMD ROCm runtime requires a supported gfx11xx or gfx12xx GPU. Detected: " + lowered);
}

Status copy_package_tree(const fs::path& source, const fs::path& destination, Clock& clock) {
  struct stat info {};
  // lstat looks at the source itself, so a link to a directory is refused rather than followed.
  if (::lstat(source.c_str(), &info) != 0) {
    return fail(Error::from_errno(errno).context("failed to inspect native package source: " + path_text(source)));
  }
  if (!S_ISDIR(info.st_mode)) return fail("Native package source is not a regular directory: " + path_text(source));
  // An existing destination makes mkdir fail, so the copy does not merge into a folder that is
  // already there. The same holds for every subfolder, as each level calls this function again.
  if (const int err = with_retry(clock, [&] { return ::mkdir(destination.c_str(), 0755) == 0; }); err != 0) {
    return fail(Error::from_errno(err).context("failed to create native package copy directory: " + path_text(destination)));
  }
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return fail(Error::from_error_code(ec).context("failed to read native package directory: " + path_text(source)));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(Error::from_error_code(ec));
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return fail(Error::from_error_code(ec));
    const fs::path target = destination / it->path().filename();
    if (fs::is_directory(status)) {
      if (auto copied = copy_package_tree(it->path(), target, clock); !copied) return copied;
    } else if (fs::is_regular_file(status)) {
      // Overwriting is allowed within copy_file_once so that a retry can replace a partial file
      // left by the attempt before it.
      if (const int err = with_retry(clock, [&] { return copy_file_once(it->path(), target); }); err != 0) {
        return fail(Error::from_errno(err).context("failed to copy native runtime file\nSource file: " +
                                                    path_text(it->path()) + "\nDestination file: " + path_text(target)));
      }
    } else {
      // Links, sockets and devices stop the copy instead of being skipped, so a package is not
      // reported as complete with entries left out.
      return fail("Native package contains a linked or unsupported file: " + path_text(it->path()));
    }
  }
  return {};
}

Status activate_native_package(const fs::path& source, const fs::path& destination, Clock& clock) {
  // POSIX rename can replace an empty directory, so the destination is checked beforehand.
  if (something_at(destination)) {
    return fail(activation_context(source, destination) +
                "\nThe destination already exists; the existing package was kept.");
  }
  const int err = with_retry(clock, [&] { return ::rename(source.c_str(), destination.c_str()) == 0; });
  if (err == 0) return {};
  // Only denied or busy moves fall back to copying. Others, such as EXDEV for a move between
  // filesystems, are reported once the retries are used up.
  if (err != EACCES && err != EPERM && err != EBUSY) {
    return fail(Error::from_errno(err).context(activation_context(source, destination)));
  }
  const Error move_error = Error::from_errno(err);
  logging::get("quenari_windows::runtime_setup")->warn("Native package directory move denied; copying files instead (source: {}, destination: {}, error: {})",
                             path_text(source), path_text(destination), move_error.message());
  // Unlike a rename, this leaves the source folder in place. If copying fails too, both the move
  // error and the copy error are kept in the message.
  if (auto copied = copy_package_tree(source, destination, clock); !copied) {
    return fail(copied.error().context(activation_context(source, destination) +
                                       "\nOriginal directory move error: " + move_error.message() +
                                       "\nFile-copy recovery also failed."));
  }
  return {};
}

// Cleanup is best effort: failures are ignored and plain files are left alone. `keep` is compared
// as text after normalizing, so it must be built from the same base as `packages` or the new
// package would be deleted.
void prune_native_packages(const fs::path& packages, const fs::path& keep) {
  std::error_code ec;
  fs::directory_iterator it(packages, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    if (it->path().lexically_normal() == keep.lexically_normal()) continue;
    std::error_code ignored;
    const fs::file_status own = it->symlink_status(ignored);
    if (ignored) continue;
    if (fs::is_symlink(own)) {
      // Removes the link itself, not the folder it points to. A link whose target is missing or is
      // not a directory stays.
      if (fs::is_directory(it->status(ignored))) fs::remove(it->path(), ignored);
    } else if (fs::is_directory(own)) {
      fs::remove_all(it->path(), ignored);
    }
  }
}

std::string to_forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The strings and the stage path are taken by value because a coroutine outlives the call that
// started it. `context` is a reference, so its owner must keep it alive until the result arrives.
asio::awaitable<Status> install_native_package(const InstallerContext& context, fs::path stage, std::string variant,
                                               std::string sha256, std::string version) {
  const char* backend = backend_of(variant);
  if (!backend) co_return fail("Unknown native runtime variant: " + variant);
  const std::string label = payload_display_label(std::string(kNativePrefix) + variant);

  // (Searches are kept in named values: this compiler mishandles a temporary
  // with a destructor in the condition of a branch that ends the coroutine.)
  const bool has_marker = find_file_recursive(stage, kRdna2MarkerName).has_value();
  // The marker must agree with the variant in both directions, so neither AMD package can be
  // installed under the other's name.
  if (variant == "rocm-rdna2" && !has_marker) {
    co_return fail("The AMD RX 6000 package is missing its verified gfx1030 build marker.");
  }
  if (variant == "rocm" && has_marker) {
    co_return fail("The standard AMD package contains an RX 6000 build. Select the matching package instead.");
  }
  const std::optional<fs::path> cli = find_file_recursive(stage, kNativeCliName);
  if (!cli) co_return fail(std::string("native runtime payload is missing ") + kNativeCliName);
  const bool has_server = find_file_recursive(stage, kNativeServerName).has_value();
  if (!has_server) co_return fail(std::string("native runtime payload is missing ") + kNativeServerName);
  const bool has_whisper = find_file_recursive(stage, kNativeWhisperName).has_value();
  if (!has_whisper) co_return fail(std::string("native runtime payload is missing ") + kNativeWhisperName);

  std::vector<std::string> probe_args{std::string("--list-devices")};
  // The tool runs from the staging folder, so a package that finds no device is turned away before
  // anything under the packages folder changes.
  const LimitedRun probe = co_await run_limited(*cli, std::move(probe_args), context.device_probe_limit);
  if (probe.start_error) co_return fail(probe.start_error->context("failed to start native runtime device probe"));
  if (probe.timed_out) co_return fail("native runtime device probe timed out");
  // `probe.run` may be dereferenced here because the two returns above have dealt with the other
  // outcomes of run_limited.
  const std::string out = text::sanitize_utf8(probe.run->out);
  const std::string err = text::sanitize_utf8(probe.run->err);
  const std::string_view backend_word = backend;
  const bool found = backend_word == "cuda" ? device_list_has_cuda(out)
                     : backend_word == "cpu" ? device_list_has_cpu(out)
                                             : device_list_has_hip(out);
  // A matching device line is not enough: the tool must also have exited by itself with code 0.
  // Only standard output is searched for devices, and standard error supplies the detail for the
  // message.
  if (!found || !probe.run->status.exited || probe.run->status.code != 0) {
    co_return fail("The " + label + " runtime could not detect a compatible device. " + text::trim(err));
  }
  if (backend_word == "hip") {
    // GPU generation names are looked for in both streams, unlike the device lines above. The
    // newline keeps the end of one from joining the start of the other.
    if (auto valid = validate_rocm_variant(variant, out + "\n" + err); !valid) co_return fail(valid.error());
  }

  auto root = layout::native_runtime_root(context.data_root);
  if (!root) co_return fail(root.error());
  const fs::path packages = *root / "packages";
  std::error_code ec;
  fs::create_directories(packages, ec);
  if (ec) {
    co_return fail(Error::from_error_code(ec).context("failed to create native package directory\nDirectory: " +
                                                      path_text(packages)));
  }
  // The folder is named from the variant and up to 12 characters of the digest: variant "cuda"
  // with a digest starting "0123456789abcdef" gives "cuda-0123456789ab".
  fs::path package = packages / (variant + "-" + sha256.substr(0, std::min<std::size_t>(12, sha256.size())));
  // The digest prefix comes from the manifest: it may only name a folder here.
  const std::string folder_name = package.filename().string();
  if (folder_name.find('/') != std::string::npos || folder_name == "." || folder_name == "..") {
    co_return fail("native runtime payload has an unusable checksum");
  }
  // A name already in use gets a time suffix, so reinstalling the same package does not touch the
  // folder in use. The link test is needed because something_at does not see a link whose target
  // is missing.
  if (something_at(package) || fs::is_symlink(fs::symlink_status(package, ec))) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(context.clock->now().time_since_epoch()).count();
    package += "-" + std::to_string(since < 0 ? 0 : since);
  }

  Status activated;
  try {
    // Activation can sleep between retries and copy many files, so it runs on the blocking pool.
    // Capturing by reference works because this coroutine stays suspended, with its locals alive,
    // until the work is done.
    activated = co_await task_runtime().run_blocking(
        [&stage, &package, &context] { return activate_native_package(stage, package, *context.clock); });
  } catch (const std::exception& fault) {
    co_return fail(Error(fault.what()).context("native runtime activation worker failed"));
  }
  if (!activated) co_return fail(activated.error());

  // The paths found earlier point into the staging folder, so the programs are searched for again
  // where they now live.
  const auto installed_cli = find_file_recursive(package, kNativeCliName);
  if (!installed_cli) co_return fail("installed native runtime executable disappeared");
  const auto installed_server = find_file_recursive(package, kNativeServerName);
  if (!installed_server) co_return fail("installed native runtime server disappeared");
  const auto installed_whisper = find_file_recursive(package, kNativeWhisperName);
  if (!installed_whisper) co_return fail("installed whisper.cpp executable disappeared");

  // With a root of /r, the path /r/packages/cpu-ab/tool becomes "packages/cpu-ab/tool". A result
  // that is empty or starts with ".." lies outside the root and gives nothing.
  const auto relative = [&root](const fs::path& path) -> std::optional<std::string> {
    const fs::path rel = path.lexically_relative(*root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return to_forward_slashes(text::sanitize_utf8(rel.generic_string()));
  };
  const auto executable = relative(*installed_cli);
  if (!executable) co_return fail("native executable was installed outside its runtime root");
  const auto server = relative(*installed_server);
  if (!server) co_return fail("native server was installed outside its runtime root");
  const auto whisper = relative(*installed_whisper);
  if (!whisper) co_return fail("whisper.cpp was installed outside its runtime root");

  // The variant is stored only for the "hip" backend, where the backend name alone cannot tell the
  // two AMD packages apart. The digest is lowercased here, while the folder name keeps the
  // manifest's spelling.
  NativeRuntimeConfig record{version,
                             backend,
                             backend_word == "hip" ? std::optional<std::string>(variant) : std::nullopt,
                             *executable,
                             *server,
                             *whisper,
                             text::to_lower_ascii(sha256)};
  // The record is written before pruning. If writing fails, the older packages are still on disk
  // for the previous record to point to.
  if (auto written = write_runtime_config(*root, record, *context.clock); !written) co_return fail(written.error());
  prune_native_packages(packages, package);
  co_return Status{};
}

}  // namespace quenari::installer
