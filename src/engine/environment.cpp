/*
 * Finds the app's resource folders, prepares folders and ffmpeg in the data root, and builds the
 * search paths, start program and PATH for the engine's Python. Resource lookups try fixed places
 * in order and the first match wins. The list from backend_search_paths can be turned into a
 * colon-joined string or a Python start program; both keep its order, which decides which copy of
 * a module is imported. The process environment is read but not changed: the results go back to
 * the caller.
 */
#include "engine/environment.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/runtime_layout.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace quenari::engine {
namespace fs = std::filesystem;

namespace {

using files::is_dir;
using files::is_file;

// Compares text only, so links aren't followed and the paths needn't exist: /a/./b/ equals /a/b. A
// lone / keeps its slash.
bool same_path(const fs::path& a, const fs::path& b) {
  auto normal = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    std::string text = n.string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
  };
  return normal(a) == normal(b);
}

}  // namespace

// Tries the resource folder first, then places around the executable. Only a folder matches, so a
// file of that name is passed over. A failure lists each place tried.
Result<fs::path> resolve_app_resource(const std::string& name) {
  auto resources = platform::resource_dir();
  if (!resources) return fail(resources.error());
  auto exe = platform::executable_path();
  if (!exe) return fail(exe.error().context("failed to resolve Quenari executable path"));
  if (!exe->has_parent_path()) return fail("failed to resolve Quenari installation directory");
  const fs::path exe_dir = exe->parent_path();
  const std::vector<fs::path> candidates{
      *resources / name,          *resources / "resources" / name,        exe_dir / name,
      exe_dir / "resources" / name, exe_dir / "_up_" / name, exe_dir / "_up_" / "resources" / name,
  };
  for (const auto& candidate : candidates) {
    if (is_dir(candidate)) return candidate;
  }
  std::string checked;
  for (const auto& candidate : candidates) checked += (checked.empty() ? "" : ", ") + candidate.string();
  return fail(name + " resource was not found; checked " + checked);
}

Result<fs::path> core_resource_root() {
  auto core = resolve_app_resource("Core");
  if (!core) return fail(core.error().context("Core resource not found in the installed package"));
  return core;
}

// Only builds the path; the folder isn't tested.
Result<fs::path> mac_resource_root() {
  auto resources = platform::resource_dir();
  if (!resources) return fail(resources.error());
  return *resources / "mac-resources";
}

// An existing folder is no error, so this can be called whenever the folder is needed. message
// becomes the context of a failure to create it.
Result<fs::path> data_folder(const DataRootFn& data_root, const fs::path& relative, const char* message) {
  auto root = data_root();
  if (!root) return fail(root.error());
  const fs::path folder = *root / relative;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // When no error was set but the path is still no folder, not_a_directory stands in, so the
  // failure has a cause.
  if (ec || !is_dir(folder)) return fail(Error::from_error_code(ec ? ec : std::make_error_code(std::errc::not_a_directory)).context(message));
  return folder;
}

// Tries the data root's bin, then the app's resources, then the system. Only a resource copy is
// written into the data root; the system's ffmpeg is used where it stands.
Result<fs::path> resolve_backend_ffmpeg(const DataRootFn& data_root) {
  auto root = data_root();
  if (!root) return fail(root.error());
  const fs::path target = *root / "bin" / "ffmpeg";
  if (is_file(target)) return target;

  auto resources = platform::resource_dir();
  if (!resources) return fail(resources.error());
  std::optional<fs::path> source;
  for (const fs::path& candidate : {*resources / "ffmpeg" / "ffmpeg", *resources / "resources" / "ffmpeg" / "ffmpeg"}) {
    if (is_file(candidate)) {
      source = candidate;
      break;
    }
  }
  if (!source) {
    // No ffmpeg ships with this build: use the system's own.
    if (auto system = platform::find_program("ffmpeg")) return *system;
    return fail("FFmpeg resource not found");
  }

  auto bin = data_folder(data_root, "bin", "failed to create FFmpeg runtime directory");
  if (!bin) return fail(bin.error());
  std::error_code ec;
  const auto source_size = fs::file_size(*source, ec);
  // Kept now, because the next call writes to ec again.
  const bool source_readable = !ec;
  const auto source_time = fs::last_write_time(*source, ec);
  std::error_code target_ec;
  const auto target_size = fs::file_size(target, target_ec);
  const auto target_time = target_ec ? fs::file_time_type{} : fs::last_write_time(target, target_ec);
  const bool copy = source_readable && (target_ec || target_size != source_size || target_time != source_time);
  if (copy) {
    fs::copy_file(*source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      return fail(Error::from_error_code(ec).context("failed to copy FFmpeg from " + source->string() + " to " +
                                                     target.string()));
    }
    fs::last_write_time(target, source_time, ec);
    // Adding leaves the other permission bits as they are.
    fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
  return target;
}


// Earlier entries win on import: the backend, the Core folders, the optional overlay, then the
// profile's packages, so a bundled module hides an installed one of the same name.
std::vector<fs::path> backend_search_paths(const fs::path& backend, const fs::path& core, const fs::path& interpreter,
                                           const std::optional<fs::path>& pocket_tts) {
  std::vector<fs::path> paths{backend};
  for (const char* sub : {"Chatterbox", "Chatterbox/src", "Kokoro", "OmniVoice", "Qwen3 TTS", "Vibevoice"}) {
    paths.push_back(core / sub);
  }
  if (pocket_tts) paths.push_back(*pocket_tts);
  const fs::path root = layout::python_profile_root(interpreter);
  const auto site = layout::profile_site_packages(root);
  if (site) paths.push_back(*site);
  if (is_dir(root / "site-packages")) paths.push_back(root / "site-packages");

  const std::string name = root.filename().string();
  const bool has_sentencepiece = site && is_file(*site / "sentencepiece" / "__init__.py");
  // A .legacy profile without sentencepiece borrows from its sibling: dropping the 7 characters of
  // the suffix turns g.legacy into g, in the same parent. The sibling's whole site-packages goes
  // last, so the profile's own packages still win.
  if (name.size() > 6 && name.ends_with(".legacy") && !has_sentencepiece) {
    const fs::path sibling = root.parent_path() / name.substr(0, name.size() - 7);
    if (auto sibling_site = layout::profile_site_packages(sibling); sibling_site && is_file(*sibling_site / "sentencepiece" / "__init__.py")) {
      paths.push_back(*sibling_site);
    }
  }
  return paths;
}

std::string backend_python_path(const std::vector<fs::path>& paths) {
  std::string joined;
  for (const auto& path : paths) joined += (joined.empty() ? "" : ":") + text::sanitize_utf8(path.string());
  return joined;
}

// run_module leaves the arguments in sys.argv alone by default, so they are set before the module
// runs as __main__. Port 18766 becomes '--port', '18766', and the host given is the loopback
// address.
std::string backend_launch_code(const std::vector<fs::path>& paths, std::uint16_t port) {
  Json list = Json::array();
  for (const auto& path : paths) list.push_back(text::sanitize_utf8(path.string()));
  return "import runpy, sys; sys.path[:0] = " + list.dump() +
         "; sys.argv = ['quenari_backend.server', '--host', '127.0.0.1', '--port', '" + std::to_string(port) +
         "']; runpy.run_module('quenari_backend.server', run_name='__main__')";
}

// Puts folder in front unless an entry already names it; then PATH comes back unchanged, order
// included. An unset PATH, or one that isn't valid UTF-8, counts as empty and the result is folder
// alone.
std::string path_with_dir(const fs::path& folder) {
  const char* raw = std::getenv("PATH");
  std::string path = raw ? raw : "";
  if (!text::is_valid_utf8(path)) path.clear();
  std::string_view rest(path);
  while (!path.empty()) {
    const auto colon = rest.find(':');
    // Without a colon substr takes all that is left, so the last entry is compared too before the
    // loop ends.
    if (same_path(fs::path(std::string(rest.substr(0, colon))), folder)) return path;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return path.empty() ? folder.string() : folder.string() + ":" + path;
}

}  // namespace quenari::engine
