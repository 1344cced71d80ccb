/*
 * Starts child programs with fork and exec, then tracks, captures or kills them. Each launch
 * resolves the program and builds its argument and environment arrays before fork, and learns of a
 * failed exec through a close-on-exec pipe that carries errno back. An attached child lives in a
 * handle that owns its pid and pipe ends and keeps the exit status once reaped, since a pid can be
 * reaped just once. The helpers with a time limit build on that handle and kill the child's
 * process group when time runs out. A detached program goes through a second fork, leaving the
 * caller a bare pid.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace quenari::platform {
namespace fs = std::filesystem;

namespace {

// Resetting to -1 makes a repeated call harmless, so cleanup paths may overlap without closing a
// number the kernel has since reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The code is an exit code or a signal number depending on the flag: exit(3) gives {true, 3},
// death by SIGKILL gives {false, 9}.
ExitStatus decode_status(int raw) {
  if (WIFEXITED(raw)) return ExitStatus{true, WEXITSTATUS(raw)};
  if (WIFSIGNALED(raw)) return ExitStatus{false, WTERMSIG(raw)};
  return ExitStatus{false, 0};
}

std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    // An entry without '=' is taken whole as its name, because find then returns npos.
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) env.push_back(entry);
  }
  // With PATH=/bin inherited and PATH=/opt in extra, the loop above drops the first and this one
  // appends the second. Matching on "PATH=" leaves a longer name such as PATHS alone.
  for (const auto& [key, value] : extra) {
    // A later duplicate of the same variable wins.
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(key + "="); });
    env.push_back(key + "=" + value);
  }
  return env;
}

// The pointers borrow from items, which must outlive the result and stay unmodified. The closing
// null is the end marker execve requires.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

/// What exec needs, made before fork (the child may only call async-signal-safe functions).
struct ExecImage {
  explicit ExecImage(const std::filesystem::path& program, const ProcessOptions& options)
      : argv_strings{program.string()}, env_strings(build_environment(options.env)) {
    // The arguments go in before any pointer is taken, since growing the vector could move the
    // strings.
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    argv = c_strings(argv_strings);
    envp = c_strings(env_strings);
  }
  // A copy's pointer arrays would still point into the strings of the original, so copying is
  // disabled.
  ExecImage(const ExecImage&) = delete;
  ExecImage& operator=(const ExecImage&) = delete;

  std::vector<std::string> argv_strings;
  std::vector<std::string> env_strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

}  // namespace

std::string ExitStatus::describe() const {
  if (exited) return "exit code: " + std::to_string(code);
  return "signal: " + std::to_string(code);
}

// A name containing a slash bypasses the PATH search and is returned unchecked, so a missing file
// shows up later as an exec error.
std::optional<fs::path> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return fs::path(name);
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty PATH entry means the current directory: "/usr/bin::/bin" tries /usr/bin, then ".",
    // then /bin.
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
    // Directories usually carry the execute bit too, so access alone would accept one.
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Neither kills nor waits: a child still running carries on, with its pipe ends on this side
// closed.
ChildProcess::~ChildProcess() {
  close_fds();
  // A child that is still ours and has ended is reaped so no zombie stays.
  if (pid_ > 0 && !status_) {
    int raw = 0;
    ::waitpid(pid_, &raw, WNOHANG);
  }
}

// The source is left with pid and descriptors at -1, so its destructor closes and reaps nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(other.group_),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      status_(std::move(other.status_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    close_fds();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    status_ = std::move(other.status_);
  }
  return *this;
}

void ChildProcess::close_fds() {
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

// Ownership passes to the caller, who must close the descriptor; a second call returns -1.
int ChildProcess::take_stdout_fd() { return std::exchange(stdout_fd_, -1); }
int ChildProcess::take_stderr_fd() { return std::exchange(stderr_fd_, -1); }

Result<ChildProcess> ChildProcess::spawn(const ProcessOptions& options) {
  auto program = find_program(options.program.string());
  if (!program) return fail(Error::from_errno(ENOENT));

  // Allocation is not allowed in the child, since another thread may have held the heap lock at
  // fork, so all strings are built here.
  ExecImage image(*program, options);
  const std::string cwd = options.working_dir ? options.working_dir->string() : std::string();

  // Starting at -1 lets close_all run after any of the pipe2 calls fails, whichever pipes exist by
  // then.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {out_pipe, err_pipe, exec_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if ((options.stdout_mode == StreamMode::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (options.stderr_mode == StreamMode::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) ||
      ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    // Saved first, because the closes may overwrite errno.
    const int err = errno;
    close_all();
    return fail(Error::from_errno(err));
  }

  // Read before fork so the child can tell whether its parent has already been replaced.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    close_all();
    return fail(Error::from_errno(err));
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    auto die = [&](int err) {
      (void)!::write(exec_pipe[1], &err, sizeof(err));
      ::_exit(127);
    };
    // The group id becomes the child's own pid, which is what kill() relies on. The parent check
    // must follow prctl: a parent that died before the death signal was armed would otherwise
    // never trigger it.
    if (options.own_process_group) {
      if (::setpgid(0, 0) != 0) die(errno);
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
      if (::getppid() != parent) ::_exit(127);  // the host is already gone
    }
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) die(errno);
    if (::dup2(null_fd, 0) < 0) die(errno);
    // A descriptor made by dup2 lacks close-on-exec, so the stream survives exec while the
    // original pipe ends close. A mode other than Null or Pipe leaves the inherited stream in
    // place.
    auto route = [&](StreamMode mode, int pipe_write, int target) {
      if (mode == StreamMode::Null && ::dup2(null_fd, target) < 0) die(errno);
      if (mode == StreamMode::Pipe && ::dup2(pipe_write, target) < 0) die(errno);
    };
    route(options.stdout_mode, out_pipe[1], 1);
    route(options.stderr_mode, err_pipe[1], 2);
    // A number of 2 or below means it already sits on a standard stream and must stay open.
    if (null_fd > 2) ::close(null_fd);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) die(errno);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    die(errno);
  }

  // The parent must drop its write ends, or reads on these pipes would never reach end of file.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(exec_pipe[1]);
  int exec_errno = 0;
  ssize_t n;
  // Blocks until the child execs or dies. A successful exec closes the last write end and gives n
  // == 0; a failed step gives the four bytes of an int errno.
  do {
    n = ::read(exec_pipe[0], &exec_errno, sizeof(exec_errno));
  } while (n < 0 && errno == EINTR);
  close_fd(exec_pipe[0]);
  if (n == sizeof(exec_errno)) {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    return fail(Error::from_errno(exec_errno));
  }

  ChildProcess child;
  child.pid_ = pid;
  child.group_ = options.own_process_group;
  child.stdout_fd_ = out_pipe[0];
  child.stderr_fd_ = err_pipe[0];
  return child;
}

Result<pid_t> spawn_detached(const ProcessOptions& options) {
  auto program = find_program(options.program.string());
  if (!program) return fail(Error::from_errno(ENOENT));
  ExecImage image(*program, options);
  // Without a requested folder the program starts in "/", so it does not keep the host's current
  // directory in use.
  const std::string cwd = options.working_dir ? options.working_dir->string() : std::string("/");

  // The middle process reports the program's pid on one pipe; the program
  // reports a failed exec on the other, which closes unread when exec works.
  int pid_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {pid_pipe, exec_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (::pipe2(pid_pipe, O_CLOEXEC) != 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    close_all();
    return fail(Error::from_errno(err));
  }
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    close_all();
    return fail(Error::from_errno(err));
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here to exec.
    auto die = [&](int err) {
      (void)!::write(exec_pipe[1], &err, sizeof(err));
      ::_exit(127);
    };
    // The new session detaches the program from the host's terminal. The second fork then makes it
    // a non-leader, which cannot acquire a controlling terminal by opening one.
    if (::setsid() < 0) die(errno);
    const pid_t program_pid = ::fork();
    if (program_pid < 0) die(errno);
    if (program_pid > 0) {
      (void)!::write(pid_pipe[1], &program_pid, sizeof(program_pid));
      ::_exit(0);
    }
    // The signal mask and ignored signals survive exec, so settings inherited from the host are
    // undone here.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) die(errno);
    for (int target = 0; target <= 2; ++target) {
      if (::dup2(null_fd, target) < 0) die(errno);
    }
    if (null_fd > 2) ::close(null_fd);
    if (::chdir(cwd.c_str()) != 0) die(errno);
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    die(errno);
  }

  close_fd(pid_pipe[1]);
  close_fd(exec_pipe[1]);
  int raw = 0;
  // The middle process exits right after its fork, so this wait is short. Its pid message fits in
  // the pipe buffer and can be read afterwards.
  while (::waitpid(middle, &raw, 0) < 0 && errno == EINTR) {
  }
  pid_t program_pid = -1;
  ssize_t n;
  do {
    n = ::read(pid_pipe[0], &program_pid, sizeof(program_pid));
  } while (n < 0 && errno == EINTR);
  int exec_errno = 0;
  ssize_t m;
  do {
    m = ::read(exec_pipe[0], &exec_errno, sizeof(exec_errno));
  } while (m < 0 && errno == EINTR);
  close_all();
  // The exec error is tested first because a pid may have arrived even though the program never
  // started. ECHILD covers the case where neither message came.
  if (m == sizeof(exec_errno)) return fail(Error::from_errno(exec_errno));
  if (n != sizeof(program_pid)) return fail(Error::from_errno(ECHILD));
  return program_pid;
}

// An empty optional means still running. The stored status is checked first, as a second waitpid
// on a reaped child would fail.
Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return fail("the child process has no pid");
  int raw = 0;
  const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
  if (got < 0) return fail(Error::from_errno(errno));
  if (got == 0) return std::optional<ExitStatus>{};
  status_ = decode_status(raw);
  return status_;
}

Result<bool> ChildProcess::has_exited() {
  if (status_) return true;
  if (pid_ <= 0) return fail("the child process has no pid");
  // WNOWAIT leaves the ended child unreaped, so its pid stays reserved and try_wait can still
  // collect the status. The zeroed si_pid stays 0 while the child runs.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return fail(Error::from_errno(errno));
  }
  return info.si_pid == pid_;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto state = try_wait();
    // Leaves on an error as well as on a status. The deadline is tested after this, so a zero
    // limit still checks once.
    if (!state || *state) return state;
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<ExitStatus>{};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The descriptor polls readable once the child ends, and the caller must close it. Opening it does
// not reap the child.
Result<int> ChildProcess::open_exit_descriptor() const {
  if (pid_ <= 0) return fail("the child process has no pid");
  const long fd = ::syscall(SYS_pidfd_open, pid_, 0);
  if (fd < 0) return fail(Error::from_errno(errno));
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
}

Status ChildProcess::kill() {
  if (pid_ <= 0) return fail("the child process has no pid");
  // Once reaped, the pid may belong to another process, so no signal is sent.
  if (status_) return {};
  // A negative pid addresses the whole group, including descendants that stayed in it. ESRCH below
  // counts as success because nothing is left to kill.
  const pid_t target = group_ ? -pid_ : pid_;
  if (::kill(target, SIGKILL) != 0 && errno != ESRCH) return fail(Error::from_errno(errno));
  return {};
}

// An empty result covers a failed start, a failed wait and a timeout alike. After the kill, a
// short wait reaps the child.
std::optional<ExitStatus> run_with_limit(const ProcessOptions& options, std::chrono::milliseconds limit) {
  ProcessOptions quiet = options;
  quiet.stdout_mode = StreamMode::Null;
  quiet.stderr_mode = StreamMode::Null;
  quiet.own_process_group = true;
  auto child = ChildProcess::spawn(quiet);
  if (!child) return std::nullopt;
  auto status = child->wait_for(limit);
  if (status && *status) return **status;
  (void)child->kill();
  (void)child->wait_for(std::chrono::seconds(2));
  return std::nullopt;
}

Result<CapturedRun> run_captured(const ProcessOptions& options, std::optional<std::chrono::milliseconds> limit) {
  ProcessOptions piped = options;
  piped.stdout_mode = StreamMode::Pipe;
  piped.stderr_mode = StreamMode::Pipe;
  piped.own_process_group = true;
  auto child = ChildProcess::spawn(piped);
  if (!child) return fail(child.error());
  // From here this function closes both pipe ends itself, on each way out.
  int fds[2] = {child->take_stdout_fd(), child->take_stderr_fd()};
  std::string outputs[2];
  using std::chrono::milliseconds;
  const auto started = std::chrono::steady_clock::now();
  // Without a limit the run may take as long as it takes; a year stands in for that.
  const milliseconds budget = limit.value_or(std::chrono::hours(24 * 365));
  auto time_left = [&] {
    const auto spent = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    return std::max(milliseconds(0), budget - spent);
  };
  auto give_up = [&]() -> Result<CapturedRun> {
    close_fd(fds[0]);
    close_fd(fds[1]);
    (void)child->kill();
    (void)child->wait_for(std::chrono::seconds(2));
    return fail("the program did not finish within its time limit");
  };

  // Both pipes are drained together, since a child blocked on one full pipe could never finish the
  // other. End of file comes only when descendants holding a write end have closed it too.
  while (fds[0] >= 0 || fds[1] >= 0) {
    if (time_left().count() == 0) return give_up();
    pollfd polls[2];
    int count = 0;
    int index[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        polls[count] = pollfd{fds[i], POLLIN, 0};
        // Maps a poll slot back to its stream: with stdout closed, slot 0 holds stderr and
        // index[0] is 1.
        index[count++] = i;
      }
    }
    // The 100 ms cap brings the time limit check round regularly and keeps the cast in range, as a
    // year is 31,536,000,000 ms.
    const int ready = ::poll(polls, count, static_cast<int>(std::min<long long>(time_left().count(), 100)));
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < count; ++k) {
      // A hang-up is read like data, because buffered output may remain; the stream closes once
      // read returns 0.
      if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[8192];
      const ssize_t n = ::read(polls[k].fd, buffer, sizeof(buffer));
      if (n > 0) {
        outputs[index[k]].append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        close_fd(fds[index[k]]);
      }
    }
  }
  close_fd(fds[0]);
  close_fd(fds[1]);
  // A child may close its outputs and keep running, so its exit is awaited within the same budget.
  auto status = child->wait_for(time_left());
  if (!status) return fail(status.error());
  if (!*status) return give_up();
  return CapturedRun{**status, std::move(outputs[0]), std::move(outputs[1])};
}

double process_uptime_ms() {
  // Field 22 of /proc/self/stat is the start time in clock ticks after boot.
  std::ifstream stat("/proc/self/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name in parentheses may itself contain spaces or ')', so counting starts after the
  // last one, where field 3 begins.
  const auto close = content.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(content.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  // At 100 ticks per second, a start of 500000 ticks is 5,000,000 ms after boot; with the clock at
  // 5000.25 s the result is 250. CLOCK_BOOTTIME includes time spent suspended, as the start time
  // does.
  return now_ms - static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace quenari::platform
