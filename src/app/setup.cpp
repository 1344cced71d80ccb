/*
 * Brings the application up in one pass, with later steps relying on earlier ones. Shared state is
 * registered first, then the data root is found and cleared of leftovers, and then the windows,
 * the tray and the hotkey listener are created. Slow clean-up goes to the blocking pool so that
 * the event loop is not held up. Failures of the data root, the web view folder, a window, the
 * tray or the listener are returned to the caller.
 */
#include "app/setup.hpp"

#include <filesystem>

#include "app/app_context.hpp"
#include "app/data_root.hpp"
#include "app/history_store.hpp"
#include "app/launch_settings.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"
#include "core/files.hpp"
#include "core/task_runtime.hpp"
#include "engine/backend_state.hpp"
#include "installer/extraction.hpp"
#include "installer/updater.hpp"
#include "media/audiobook_files.hpp"
#include "media/media_paths.hpp"
#include "media/native_recorder.hpp"
#include "platform/global_hotkeys.hpp"
#include "select_read/hotkey_listener.hpp"
#include "select_read/notch_state.hpp"
#include "select_read/select_and_read_state.hpp"

namespace quenari::app {
namespace fs = std::filesystem;

// Covers the four files by name under the data root; a new file saved there the same way has to be
// added to this list.
void remove_interrupted_saves(const fs::path& data_root) {
  for (const char* file : {kLaunchSettingsFile, kDevSettingsFile, kHistoryArchiveFile, select_read::kNotchPositionFile}) {
    files::remove_stale_temporaries(data_root / file);
  }
}

namespace {

/// Removes the partial chapter audio that stores cut short by the program's
/// end left in the books: every book folder is looked through, so on the
/// blocking pool, not the event loop.
void remove_partial_chapter_audio_later(const fs::path& data_root) {
  // data_root is captured by copy because the task can outlive the caller's path.
  asio::post(task_runtime().blocking_pool(), [data_root] {
    // An exception escaping a pool thread would end the program.
    try {
      (void)media::remove_partial_chapter_audio(data_root);
    } catch (...) {  // a tidy-up only: what stays is removed at the next start
    }
  });
}

}  // namespace

void remove_update_packages() {
  // Without a scratch root there is nothing to look through, and start-up carries on.
  if (auto scratch = media::scratch_root()) installer::remove_update_installers(*scratch / installer::kUpdatesScratchFolder);
}

void remove_abandoned_extraction(const fs::path& data_root) {
  // Moved aside at once (no install has started yet), removed in the background.
  installer::set_aside_abandoned_stages(data_root);
  // Has to follow the set-aside above: once the stages are out of the way, their deletion can
  // overlap with a new install.
  asio::post(task_runtime().blocking_pool(), [data_root] { installer::remove_abandoned_stages(data_root); });
}

Status setup_app(platform::App& app) {
  app.state().manage(engine::new_backend_state());
  platform::App* handle = &app;
  // The emitter holds a plain pointer to app and is copied into the recorder and the hotkey
  // listener, so app has to outlive both.
  const EventEmitter to_windows = [handle](const std::string& event, const OrderedJson& payload) {
    handle->emit(event, payload);
  };
  app.state().manage(std::make_shared<media::NativeRecorderState>(
      media::RecorderSetup{media::portaudio_capture(), media::kMaxRecordingDuration, to_windows}));
  app.state().manage(std::make_shared<select_read::SelectAndReadState>());

  auto data_root = resolve_data_root();
  // Everything below needs the data root, so start-up stops here without one.
  if (!data_root) return fail(data_root.error());
  remove_interrupted_saves(*data_root);
  remove_partial_chapter_audio_later(*data_root);
  remove_update_packages();
  remove_abandoned_extraction(*data_root);

  const double horizontal = select_read::load_notch_position(*data_root / select_read::kNotchPositionFile);
  // Registered before the overlay is placed, which fetches this state further down.
  app.state().manage(
      std::make_shared<select_read::SelectReadNotchState>(horizontal, select_read::hidden_notch_status()));

  const bool start_with_window = read_launch_settings(*data_root).start_with_window;

  const fs::path webview_folder = *data_root / "webview";
  std::error_code ec;
  fs::create_directories(webview_folder, ec);
  // The directory check also catches a path that exists as something else without
  // create_directories reporting an error; ENOTDIR then supplies the cause.
  if (ec || !fs::is_directory(webview_folder)) {
    const Error cause = ec ? Error::from_error_code(ec) : Error::from_errno(ENOTDIR);
    return fail(cause.context("failed to create web view data folder " + webview_folder.string()));
  }

  if (auto created = app.create_window(main_window_options(webview_folder)); !created) return created;
  if (auto created = app.create_window(notch_window_options()); !created) return created;

  (void)app.set_ignore_cursor_events(kNotchWindow, false);
  AppOverlayWindow overlay(app, kNotchWindow);
  app.state().get<select_read::SelectReadNotchState>().place(overlay);

  // The main window's options make it visible, so a background start hides it after creation. It
  // still exists, and the tray can show it.
  if (!start_with_window) (void)app.hide_window(kMainWindow);
  if (auto tray = build_tray(app); !tray) return tray;
  if (!start_with_window) app.notify("Quenari", "Quenari is running in the background.");

  // The listener comes last, and its status becomes the result of the whole set-up.
  return select_read::start_hotkey_listener(app.state().get<select_read::SelectAndReadState>(), to_windows,
                                            platform::open_global_hotkeys);
}

}  // namespace quenari::app
