#pragma once
// Start at login. The settings logic speaks to this small interface the way
// it would run the system's registry tool: a query, an add and a delete of the
// "Quenari" entry, each succeeding or failing with the tool's error output.
// On Linux the entry is an autostart file, $XDG_CONFIG_HOME/autostart/<id>.desktop.

#include <filesystem>
#include <memory>
#include <string>

namespace quenari::app {

struct ToolRun {
  bool started = true;      // false: the tool could not be run at all
  int exit_code = 0;
  std::string error_output; // what the tool printed on failure
  std::string start_error;  // the system's message when it could not be run
  bool succeeded() const { return started && exit_code == 0; }
};

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  virtual ToolRun query() = 0;
  virtual ToolRun add(const std::filesystem::path& program) = 0;
  virtual ToolRun remove() = 0;
};

class AutostartEntry final : public LoginItems {
 public:
  explicit AutostartEntry(std::filesystem::path file) : file_(std::move(file)) {}
  ToolRun query() override;
  ToolRun add(const std::filesystem::path& program) override;
  ToolRun remove() override;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

/// $XDG_CONFIG_HOME (default ~/.config) + "/autostart/" + the application identifier + ".desktop".
std::filesystem::path autostart_file();

/// The running program's own path (/proc/self/exe).
std::filesystem::path current_program();

/// `program` quoted for the Exec key of a desktop entry.
std::string desktop_exec_quote(const std::string& program);

}  // namespace quenari::app
