// The host's layers as the build links them: app uses the subsystems; a
// subsystem uses core and the platform's plain parts, never app or another
// subsystem; core uses only itself; only platform/linux sees the toolkit.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folders under src/ that must not include one another; core, platform and app have rules of
// their own in violation().
const std::set<std::string> kSubsystems{"engine", "installer", "media", "select_read"};

struct Include {
  std::string file;  // relative to src/
  // As written between the quotes or angle brackets, which for the project's own headers is the
  // path from src/.
  std::string target;
  bool angled;
};

// Reads the sources as text, line by line, and does not evaluate the preprocessor, so an include
// inside an #if block counts whatever the build's settings are.
std::vector<Include> includes_under(const fs::path& src) {
  // The first group holds the opening character, which tells angled from quoted, and the second
  // the target.
  static const std::regex directive(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (std::regex_search(line, match, directive)) {
        // The match points into `line`, so its parts are copied into strings before the next
        // getline replaces the text. The path is made relative with forward slashes because the
        // rules compare prefixes such as "platform/linux/".
        found.push_back({fs::relative(entry.path(), src).generic_string(), match[2], match[1] == "<"});
      }
    }
  }
  return found;
}

// "platform/linux/x.hpp" gives "platform". Without a slash find() returns npos and the whole name
// comes back, so "build_settings.hpp" is its own folder.
std::string first_folder(const std::string& path) { return path.substr(0, path.find('/')); }

bool is_toolkit_header(const std::string& target) {
  static const std::regex toolkit(
      R"(^(gtk|gdk|gdk-pixbuf|webkit2|jsc|libsoup|glib|gio|glib-object|X11|xcb|at-spi-2.0|atspi|libnotify|libayatana-appindicator|cairo)[/.-])");
  // A name must be followed by a slash, dot or hyphen: "gtk/gtk.h" and "glib.h" match, while a
  // longer name that merely begins with "glib" does not.
  return std::regex_search(target, toolkit);
}

/// Why `include` breaks the layering, or nothing when it keeps it.
std::string violation(const Include& include) {
  const std::string from = first_folder(include.file);
  // Angled includes are judged by the toolkit rule alone, so a standard or third-party header
  // passes from any layer.
  if (include.angled) {
    if (is_toolkit_header(include.target) && !include.file.starts_with("platform/linux/")) {
      return "toolkit header outside platform/linux";
    }
    return {};
  }
  const std::string to = first_folder(include.target);
  // Checked ahead of the rules for single layers, because it binds app and the rest of platform as
  // well as the subsystems and core.
  if (to == "platform" && include.target.starts_with("platform/linux/") && !include.file.starts_with("platform/linux/")) {
    return "the platform implementation included from outside it";
  }
  // The build settings header has no folder, so it needs naming here. Another quoted include
  // without a folder would be refused in core, even for a neighbouring file.
  if (from == "core" && to != "core" && include.target != "build_settings.hpp") return "core includes " + to;
  if (from == "platform" && (to == "app" || kSubsystems.contains(to))) return "platform includes " + to;
  // A subsystem may include its own folder, core and platform; the one platform header closed to
  // it is the application object.
  if (kSubsystems.contains(from)) {
    if (to == "app") return "a subsystem includes app";
    if (kSubsystems.contains(to) && to != from) return "one subsystem includes another";
    if (include.target == "platform/app.hpp") return "a subsystem includes the whole application object";
  }
  return {};
}

}  // namespace

TEST(Layering, RulesCatchWhatTheyShould) {
  // The bool says whether the include is allowed. Forbidden and allowed cases are mixed so that a
  // rule that refuses too much fails as well as one that refuses too little.
  const std::vector<std::pair<Include, bool>> cases{
      {{"engine/launch.cpp", "installer/runtime_status.hpp", false}, false},
      {{"installer/python_profiles.cpp", "engine/environment.hpp", false}, false},
      {{"select_read/notch_state.cpp", "app/windows.hpp", false}, false},
      {{"select_read/notch_state.cpp", "platform/app.hpp", false}, false},
      {{"engine/launch.cpp", "gtk/gtk.h", true}, false},
      {{"app/tray.cpp", "X11/Xlib.h", true}, false},
      {{"select_read/capture.cpp", "xcb/xfixes.h", true}, false},
      {{"select_read/capture.cpp", "atspi/atspi.h", true}, false},
      {{"platform/linux/x11_capture.cpp", "xcb/xtest.h", true}, true},
      {{"platform/bridge.cpp", "webkit2/webkit2.h", true}, false},
      {{"core/files.cpp", "platform/paths.hpp", false}, false},
      {{"platform/process.cpp", "engine/launch.hpp", false}, false},
      {{"app/setup.cpp", "platform/linux/app_impl.hpp", false}, false},
      {{"platform/linux/app_gtk.cpp", "gtk/gtk.h", true}, true},
      {{"engine/launch.cpp", "engine/discovery.hpp", false}, true},
      {{"engine/launch.cpp", "core/runtime_layout.hpp", false}, true},
      {{"engine/launch.cpp", "platform/process.hpp", false}, true},
      {{"app/commands.cpp", "installer/runtime_status.hpp", false}, true},
      {{"select_read/notch_state.hpp", "platform/geometry.hpp", false}, true},
      {{"core/json.hpp", "nlohmann/json.hpp", true}, true},
  };
  for (const auto& [include, allowed] : cases) {
    EXPECT_EQ(violation(include).empty(), allowed) << include.file << " -> " << include.target;
  }
}

TEST(Layering, EveryIncludeOfTheHostKeepsItsLayer) {
  const fs::path src = fs::path(QUENARI_SOURCE_DIR) / "src";
  const auto includes = includes_under(src);
  // The loop below passes when it has nothing to look at, so a wrong folder or a broken pattern
  // must stop the test here.
  ASSERT_GT(includes.size(), 100u) << "the sources were not found under " << src;
  for (const auto& include : includes) {
    const std::string why = violation(include);
    EXPECT_TRUE(why.empty()) << include.file << " includes " << include.target << ": " << why;
  }
}
