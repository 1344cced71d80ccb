/*
 * Checks the text a failed runtime operation leaves for the user and for the log. An error chain
 * becomes a report of several lines; logging appends that report as a dated record to a file under
 * the data root and returns it with one more line that names the log, or says why it could not be
 * written. The clock and the data root are passed in, so the tests control the time and can make
 * the root fail.
 */
#include <gtest/gtest.h>

#include "installer/failure_log.hpp"
#include "installer_support.hpp"

using namespace quenari;
using namespace quenari::installer;
namespace fs = std::filesystem;

// The report runs from the outermost context to the root cause, one "Caused by:" line for each
// further level. The code and kind lines come last, and only when a system error is at the root. A
// context message of two lines keeps its line break, and EPROTO shows the kind used when no
// specific one fits.
TEST(InstallerFailureReport, ChainCodeAndKind) {
  struct Case {
    std::string name;
    Error error;
    std::string report;
  };
  const std::vector<Case> cases{
      {"a plain refusal", Error("The AMD RX 6000 runtime is not published yet."),
       "The AMD RX 6000 runtime is not published yet."},
      {"a bare system error", Error::from_errno(ENOENT),
       "No such file or directory (os error 2)\nOS error code: 2\nError kind: NotFound"},
      {"a system error under two contexts",
       Error::from_errno(EACCES).context("failed to install runtime profile /s/common-cpu to /py/c").context("install failed"),
       "install failed\nCaused by: failed to install runtime profile /s/common-cpu to /py/c\n"
       "Caused by: Permission denied (os error 13)\nOS error code: 13\nError kind: PermissionDenied"},
      {"a two-line context message",
       Error::from_errno(ENOSPC).context("failed to create native package directory\nDirectory: /n/packages/abc"),
       "failed to create native package directory\nDirectory: /n/packages/abc\nCaused by: No space left on device (os "
       "error 28)\nOS error code: 28\nError kind: StorageFull"},
      {"a chain without a system error", Error("parse error at line 1").context("failed to parse runtime manifest"),
       "failed to parse runtime manifest\nCaused by: parse error at line 1"},
      {"a code without a kind of its own", Error::from_errno(EPROTO), "Protocol error (os error 71)\nOS error code: 71\nError kind: Uncategorized"},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime_error_report(c.error), c.report) << c.name;

  // The last attempt's error is joined on the same line after a colon; without one the sentence
  // ends after the count.
  EXPECT_EQ(manifest_attempts_error(Error("error sending request for url (u): Couldn't connect to server")).message(),
            "failed to download runtime manifest after 3 attempts: error sending request for url (u): Couldn't connect to server");
  EXPECT_EQ(manifest_attempts_error(std::nullopt).message(), "failed to download runtime manifest after 3 attempts");
}

TEST(InstallerFailureReport, LogRecordsAppendAndTheAnswerNamesTheLog) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  const DataRootFn data_root = [&]() -> Result<fs::path> { return data; };
  test::FakeClock clock;
  // The 900 milliseconds are dropped, not rounded up: the record says 1700000000.
  clock.now_ = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(900));
  const fs::path log = data / "logs" / "runtime-install.log";

  const Error first = Error::from_errno(EACCES).context("failed to preserve old runtime profile /py/c");
  // The logs folder does not exist before this call, so logging has to create it. The line that
  // names the log belongs to the answer and is absent from the file.
  EXPECT_EQ(log_runtime_failure(data_root, clock, "Install runtime (cpu)", first),
            runtime_error_report(first) + "\nInstaller log: " + log.string());
  // Five seconds before the epoch. A negative time is recorded as 0.
  clock.now_ = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  EXPECT_EQ(log_runtime_failure(data_root, clock, "Delete runtime (legacy-cpu)", Error("Older runtime was not found")),
            "Older runtime was not found\nInstaller log: " + log.string());
  // The second call must append. Each record begins with an empty line, which also separates it
  // from the one before.
  EXPECT_EQ(test::read_text(log),
            "\n--- Runtime operation failed (Unix time: 1700000000) ---\nOperation: Install runtime (cpu)\n"
            "failed to preserve old runtime profile /py/c\nCaused by: Permission denied (os error 13)\n"
            "OS error code: 13\nError kind: PermissionDenied\n"
            "\n--- Runtime operation failed (Unix time: 0) ---\nOperation: Delete runtime (legacy-cpu)\n"
            "Older runtime was not found\n");

  // No data root: no record anywhere; the reason joins the resolver's messages.
  const DataRootFn no_root = []() -> Result<fs::path> {
    return fail(Error::from_errno(EROFS).context("failed to create data root /ro/Quenari"));
  };
  // A failed log does not hide the original error: "x" still comes first, and the reason follows
  // on a line of its own with its causes joined by colons.
  EXPECT_EQ(log_runtime_failure(no_root, clock, "Install runtime (cuda)", Error("x")),
            "x\nInstaller log could not be written: failed to create data root /ro/Quenari: Read-only file system (os "
            "error 30)");

  // A logs folder that cannot be made: the bare system error.
  test::TempDir blocked;
  // A file stands where the folder should go, so creating it fails with ENOTDIR, and that error is
  // shown without any context added.
  test::write_text(blocked.path() / "logs", "a file");
  const DataRootFn blocked_root = [&]() -> Result<fs::path> { return blocked.path(); };
  EXPECT_EQ(log_runtime_failure(blocked_root, clock, "Install runtime (cuda)", Error("x")),
            "x\nInstaller log could not be written: Not a directory (os error 20)");
}
