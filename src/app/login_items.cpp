/*
 * Keeps start at login as one autostart file: query looks for it, add writes it and remove deletes
 * it, each reporting as a finished tool run would. The file's existence is the whole state, so
 * nothing is cached between calls. The program path passed to add goes through desktop_exec_quote
 * into the Exec line.
 */
#include "app/login_items.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "app/app_context.hpp"
#include "core/files.hpp"

namespace quenari::app {
namespace fs = std::filesystem;

namespace {

// The run counts as started with exit code 1, so the message lands in error_output and start_error
// stays empty.
ToolRun failed(std::string message) { return ToolRun{true, 1, std::move(message), {}}; }

}  // namespace

// For example, /opt/a$b% becomes "/opt/a\\$b%%", surrounding quotes included.
std::string desktop_exec_quote(const std::string& program) {
  // Inside a quoted Exec argument, ", `, $ and \ are escaped with a backslash;
  // the key's value then escapes each backslash once more, and % is doubled.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      // One backslash in the path becomes four: quoting makes it two, and escaping the value
      // doubles them.
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += "\"";
  return quoted;
}

fs::path autostart_file() {
  fs::path config;
  // A relative XDG_CONFIG_HOME is ignored like an unset one, and HOME is tried next.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = fs::path(home) / ".config";
  } else {
    config = fs::temp_directory_path();
  }
  return config / "autostart" / (app_identifier() + ".desktop");
}

fs::path current_program() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path, which callers have to check for.
  return ec ? fs::path() : program;
}

ToolRun AutostartEntry::query() {
  std::error_code ec;
  if (fs::is_regular_file(file_, ec)) return ToolRun{};
  return failed("the autostart entry does not exist");
}

ToolRun AutostartEntry::add(const fs::path& program) {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) return failed(files::system_message(ec.value()));
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quenari\n"
      "Comment=Start Quenari when you sign in\n"
      "Exec=" +
      desktop_exec_quote(program.string()) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  if (auto written = files::write_atomically(file_, entry); !written) return failed(written.error().message());
  return ToolRun{};
}

ToolRun AutostartEntry::remove() {
  std::error_code ec;
  // remove returns false both for a missing file and for an error; only ec tells them apart.
  if (fs::remove(file_, ec)) return ToolRun{};
  if (ec) return failed(files::system_message(ec.value()));
  return failed("the autostart entry does not exist");
}

}  // namespace quenari::app
