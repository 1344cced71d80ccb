#pragma once
// The 44 commands the interface may call, with how each runs. Commands whose
// subsystem has not been built yet are marked so; the dispatcher's table
// test holds the registered table to this list.

#include <array>
#include <string_view>

#include "app/dispatcher.hpp"

namespace quenari::app {

struct ProgramCommand {
  std::string_view name;
  RunMode mode;
  bool built;
};

inline constexpr RunMode kAtOnce = RunMode::AtOnce;
inline constexpr RunMode kTask = RunMode::Task;

inline constexpr std::array<ProgramCommand, 44> kProgramCommands{{
    {"get_launch_settings", kAtOnce, true},
    {"set_launch_window_mode", kAtOnce, true},
    {"set_launch_at_login", kAtOnce, true},
    {"dev_runtime_settings", kAtOnce, true},
    {"set_dev_force_cpu", kAtOnce, true},
    {"load_history_archive", kTask, true},
    {"save_history_archive", kTask, true},
    {"start_backend", kTask, true},
    {"stop_backend", kTask, true},
    {"backend_status", kTask, true},
    {"generate_speech", kTask, true},
    {"list_voices", kTask, true},
    {"runtime_setup_status", kTask, true},
    {"install_runtime", kTask, true},
    {"delete_legacy_runtime", kTask, true},
    {"cancel_runtime_install", kAtOnce, true},
    {"check_app_update", kTask, true},
    {"install_app_update", kTask, true},
    {"cancel_app_update", kAtOnce, true},
    {"save_audio_file", kTask, true},
    {"save_temp_audio_file", kTask, true},
    {"read_audio_file", kTask, true},
    {"delete_audio_files", kTask, true},
    {"reveal_in_explorer", kTask, true},
    {"save_audiobook_cover", kTask, true},
    {"persist_audiobook_chapter_audio", kTask, true},
    {"save_audiobook_text", kTask, true},
    {"load_audiobook_text", kTask, true},
    {"transcode_audio_file", kTask, true},
    {"extract_media_audio", kTask, true},
    {"export_video_with_audio", kTask, true},
    {"merge_audio_files", kTask, true},
    {"transcribe_reference_audio", kTask, true},
    {"start_native_recording", kAtOnce, true},
    {"stop_native_recording", kAtOnce, true},
    {"capture_selected_text", kTask, true},
    {"set_select_and_read_enabled", kAtOnce, true},
    {"set_select_and_read_shortcuts", kAtOnce, true},
    {"select_and_read_hotkey_status", kAtOnce, true},
    {"update_select_and_read_tray", kAtOnce, true},
    {"set_select_read_notch", kAtOnce, true},
    {"get_select_read_notch", kAtOnce, true},
    {"move_select_read_notch", kAtOnce, true},
    {"cancel_select_read_notch", kAtOnce, true},
}};

}  // namespace quenari::app
