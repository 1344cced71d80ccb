/*
 * An flock on a lock file decides which launch becomes the running instance; a later launch is
 * passed to it over a Unix socket. The later launch connects, sends one line of JSON with its
 * arguments and folder, and waits for the line "ok". On the listening side accept_pending wraps
 * the connection, and read_available gathers bytes over several calls until the newline, then
 * parses and acknowledges them. Holding the lock is what gives the right to the socket path, so
 * the lock is taken before that path is touched and given up after it is removed.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/json.hpp"

namespace quenari::platform {
namespace fs = std::filesystem;

namespace {

// Bounds what either side gathers while no newline has come.
constexpr size_t kMaxMessage = 64 * 1024;

// Closes its descriptor on early returns. release() hands it to a longer-lived owner and leaves
// -1, so the destructor then does nothing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating zero has to fit too: with Linux's 108-byte sun_path, 107 bytes pass and 108
  // are refused instead of being cut to another path.
  if (text.size() >= sizeof(addr.sun_path)) return fail("single-instance socket path is too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // A peer whose credentials cannot be read counts as another user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL makes a
    // closed peer an error return instead of a SIGPIPE, which would by default end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

/// The running instance's acknowledgement, or why none came: the receive
/// limit passed, or the connection ended first.
Result<std::string> read_line(int fd) {
  std::string data;
  char buffer[4096];
  while (data.size() < kMaxMessage) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail("no answer came");
    if (n <= 0) return fail("it closed the connection without an answer");
    data.append(buffer, static_cast<size_t>(n));
    if (auto nl = data.find('\n'); nl != std::string::npos) return data.substr(0, nl);
  }
  return fail("its answer was too long");
}

/// Hands the launch to the running instance and waits for its answer. A
/// connection it drops unread (it makes room for others when many clients
/// wait) or refuses is tried again until `limit` has passed.
Result<void> forward_launch(const fs::path& socket_path, const LaunchRequest& self, std::chrono::milliseconds limit) {
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());
  const Json message{{"args", self.args}, {"cwd", self.cwd}};
  // Arguments and paths may hold bytes that are not UTF-8; `replace` substitutes them where the
  // default handler would throw. Newlines inside strings are escaped, so the one appended here is
  // the only raw newline and marks the end of the message.
  const std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto remaining = [deadline] {
    // At least 1 ms, because a zero socket timeout means waiting without limit.
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  // Keeps the reason of the latest failed attempt for the final message.
  std::string last = "no connection was accepted";
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt needs a new socket; Fd closes the previous one at the end of its turn.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(Error::from_errno(errno).context("failed to create single-instance socket"));
    // Also bounds a connect that waits for room in the listener's queue.
    set_timeouts(fd.get(), remaining());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      // Checked before the arguments are sent, and final: trying again would reach the same user's
      // socket.
      if (!peer_is_this_user(fd.get())) return fail("the running instance belongs to another user");
      set_timeouts(fd.get(), remaining());
      if (!write_all(fd.get(), line)) {
        last = Error::from_errno(errno).message();
      } else if (const auto answer = read_line(fd.get()); answer && *answer == "ok") {
        return {};
      } else {
        last = answer ? "it answered \"" + *answer + "\"" : answer.error().message();
      }
    } else {
      // The running instance may hold the lock but not listen yet.
      last = Error::from_errno(errno).message();
    }
    std::this_thread::sleep_for(std::min(std::chrono::milliseconds(50), remaining()));
  }
  return fail("the running instance did not answer within " + std::to_string(limit.count()) + " ms (" + last + ")");
}

}  // namespace

Result<fs::path> private_runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    struct stat st{};
    // The variable's folder is used only if it exists, belongs to this user and can be written;
    // otherwise the folder under /tmp is used.
    if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && ::access(xdg, W_OK) == 0) {
      return fs::path(xdg);
    }
  }
  const fs::path dir = fs::path("/tmp") / ("Quenari-" + std::to_string(::getuid()));
  // EEXIST is the normal case after an earlier launch; the checks below then decide whether the
  // existing folder is acceptable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(Error::from_errno(errno).context("failed to create private runtime folder " + dir.string()));
  }
  struct stat st{};
  // lstat does not follow a symbolic link, so a link under this name fails the folder check even
  // if it points to a folder.
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(Error::from_errno(errno).context("failed to inspect private runtime folder " + dir.string()));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return fail("private runtime folder " + dir.string() + " is not a folder owned by this user");
  }
  // An existing folder may be more open: 0755 leaves 0055 after the mask and is tightened, while
  // 0700 leaves 0 and stays.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail(Error::from_errno(errno).context("failed to restrict private runtime folder " + dir.string()));
  }
  return dir;
}

Result<std::variant<std::unique_ptr<SingleInstanceGuard>, SingleInstanceGuard::Forwarded>> SingleInstanceGuard::acquire(
    const fs::path& runtime_dir, const std::string& app_id, const LaunchRequest& self,
    std::chrono::milliseconds answer_limit) {
  const fs::path lock_path = runtime_dir / (app_id + ".lock");
  const fs::path socket_path = runtime_dir / (app_id + ".sock");

  // The lock belongs to the open file, so a started program that inherited the descriptor would
  // keep it held after this process ends; O_CLOEXEC prevents that.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return fail(Error::from_errno(errno).context("failed to open single-instance lock " + lock_path.string()));

  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means that another launch holds the lock; any other error says nothing about a
    // running instance.
    if (errno != EWOULDBLOCK) return fail(Error::from_errno(errno).context("failed to lock " + lock_path.string()));
    auto forwarded = forward_launch(socket_path, self, answer_limit);
    if (!forwarded) return fail(forwarded.error());
    return Forwarded{};
  }

  // We hold the lock: any socket file left behind belongs to a dead instance.
  ::unlink(socket_path.c_str());
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return fail(Error::from_errno(errno).context("failed to create single-instance socket"));
  // The mask has to be in place during bind, which creates the socket file: 0777 without 0177
  // gives 0600. It applies to the whole process, so it is put back right after.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
  // Saved at once, so that the error reported is the one from bind.
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) return fail(Error::from_errno(bind_errno).context("failed to bind " + socket_path.string()));
  if (::listen(listener.get(), 8) != 0) return fail(Error::from_errno(errno).context("failed to listen on " + socket_path.string()));

  // From here the guard owns both descriptors; on the earlier returns, closing `lock` frees the
  // lock again.
  return std::unique_ptr<SingleInstanceGuard>(new SingleInstanceGuard(lock.release(), listener.release(), socket_path));
}

// The socket file goes while the lock is still held. With the lock released first, a new instance
// could bind its own socket at this path and have it removed here.
SingleInstanceGuard::~SingleInstanceGuard() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::unique_ptr<LaunchConnection> SingleInstanceGuard::accept_pending() {
  Fd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (conn.get() < 0) return nullptr;
  if (!peer_is_this_user(conn.get())) return nullptr;
  return std::make_unique<LaunchConnection>(conn.release());
}

LaunchConnection::~LaunchConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// Called again after Waiting, it continues with what `received_` already holds, so a message may
// arrive in pieces of any size.
LaunchConnection::Progress LaunchConnection::read_available() {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Waiting;
    if (n <= 0) return Progress::Dropped;  // closed before the message ended, or failed
    received_.append(buffer, static_cast<size_t>(n));
    // The newline is looked for before the size is checked, so a message completed by the chunk
    // that crosses the limit is still accepted.
    if (received_.find('\n') != std::string::npos) break;
    if (received_.size() >= kMaxMessage) return Progress::Dropped;
  }
  const std::string line = received_.substr(0, received_.find('\n'));
  if (json_nesting_error(line)) return Progress::Dropped;
  // With exceptions off, text that cannot be parsed gives a discarded value, which is not an
  // object and is dropped below.
  Json message = Json::parse(line, nullptr, false);
  if (!message.is_object()) return Progress::Dropped;
  if (auto args = message.find("args"); args != message.end() && args->is_array()) {
    for (const auto& arg : *args) {
      // Entries that are not strings are skipped, and a missing "args" or "cwd" leaves its field
      // empty; the message still counts as complete.
      if (arg.is_string()) request_.args.push_back(arg.get<std::string>());
    }
  }
  if (auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string()) request_.cwd = cwd->get<std::string>();
  // A few bytes fit in any socket buffer; a peer that stopped reading only misses them.
  (void)::send(fd_, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
  return Progress::Complete;
}

}  // namespace quenari::platform
