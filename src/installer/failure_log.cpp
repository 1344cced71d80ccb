/*
 * Turns a failed runtime operation into text for the user and a record on disk. The error is first
 * rendered with its system details, then appended to the log file, and the outcome of that append
 * is added to the message. Trouble with the log therefore never hides the original failure. The
 * finished message goes to the program's logger and back to the caller.
 */
#include "installer/failure_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/logging.hpp"
#include "core/text.hpp"

namespace quenari::installer {
namespace fs = std::filesystem;

// The cases use the platform's errno constants, so the names stay the same where the numbers
// differ. Each answer is a string literal, so the view stays valid for the life of the program.
std::string_view io_error_kind_name(int os_error) {
  switch (os_error) {
    case E2BIG: return "ArgumentListTooLong";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EBUSY: return "ResourceBusy";
    case ECONNABORTED: return "ConnectionAborted";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EDEADLK: return "Deadlock";
    case EDQUOT: return "QuotaExceeded";
    case EEXIST: return "AlreadyExists";
    case EFBIG: return "FileTooLarge";
    case EHOSTUNREACH: return "HostUnreachable";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case EISDIR: return "IsADirectory";
    case ELOOP: return "FilesystemLoop";
    case ENOENT: return "NotFound";
    case ENOMEM: return "OutOfMemory";
    case ENOSPC: return "StorageFull";
    case ENOSYS: return "Unsupported";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENETDOWN: return "NetworkDown";
    case ENETUNREACH: return "NetworkUnreachable";
    case ENOTCONN: return "NotConnected";
    case ENOTDIR: return "NotADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EPIPE: return "BrokenPipe";
    case EROFS: return "ReadOnlyFilesystem";
    case ESPIPE: return "NotSeekable";
    case ESTALE: return "StaleNetworkFileHandle";
    case ETIMEDOUT: return "TimedOut";
    case ETXTBSY: return "ExecutableFileBusy";
    case EXDEV: return "CrossesDevices";
    case EINPROGRESS: return "InProgress";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EAGAIN: return "WouldBlock";
    default: return "Uncategorized";
  }
}

// The two extra lines appear only when the error carries a system code: on Linux, ENOENT adds "OS
// error code: 2" and "Error kind: NotFound".
std::string runtime_error_report(const Error& error) {
  std::string report = error.report();
  if (const auto code = error.os_error()) {
    report += "\nOS error code: " + std::to_string(*code);
    report += "\nError kind: " + std::string(io_error_kind_name(*code));
  }
  return report;
}

namespace {

/// Appends `record` in one write; the bare system error on failure.
Status append_record(const fs::path& folder, const fs::path& file, const std::string& record) {
  std::error_code ec;
  // The return value is also false when the folder already exists, so only `ec` tells a failure.
  fs::create_directories(folder, ec);
  if (ec) return fail(Error::from_error_code(ec));
  // O_APPEND places each write at the current end of the file, so earlier records are kept.
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(Error::from_errno(errno));
  const char* data = record.data();
  size_t left = record.size();
  // A write may take fewer bytes than asked: if 100 of 300 are taken, the next pass starts at byte
  // 100 with 200 left. An interrupted write is repeated unchanged.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(Error::from_errno(err));
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so an error here counts as a record not
  // written.
  if (::close(fd) != 0) return fail(Error::from_errno(errno));
  return {};
}

}  // namespace

std::string log_runtime_failure(const DataRootFn& data_root, Clock& clock, std::string_view operation,
                                const Error& error) {
  const std::string report = runtime_error_report(error);
  std::string message;
  if (auto root = data_root()) {
    const fs::path folder = *root / "logs";
    const fs::path file = folder / "runtime-install.log";
    const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which is recorded as 0.
    const std::string record = "\n--- Runtime operation failed (Unix time: " + std::to_string(since_epoch < 0 ? 0 : since_epoch) +
                               ") ---\nOperation: " + std::string(operation) + "\n" + report + "\n";
    if (auto written = append_record(folder, file, record)) {
      // A path may hold bytes that are not UTF-8, so it is cleaned before joining the message.
      message = report + "\nInstaller log: " + text::sanitize_utf8(file.string());
    } else {
      message = report + "\nInstaller log could not be written: " + written.error().one_line();
    }
  } else {
    message = report + "\nInstaller log could not be written: " + root.error().one_line();
  }
  logging::get("quenari_windows::runtime_setup")
      ->error("Runtime operation failed operation=\"{}\" error={}", operation, message);
  return message;
}

// Without a recorded failure the sentence ends after the attempt count, with no colon.
Error manifest_attempts_error(const std::optional<Error>& last) {
  if (!last) return Error("failed to download runtime manifest after 3 attempts");
  return Error("failed to download runtime manifest after 3 attempts: " + last->one_line());
}

}  // namespace quenari::installer
