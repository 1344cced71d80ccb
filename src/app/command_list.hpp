/*
 * Pairs each command name with its run mode in a compile-time table that holds no handlers; those
 * come from the register functions of the command sources. A command registered with at_once is
 * listed as kAtOnce, and one registered with task or blocking_task as kTask, so the list does not
 * tell those two apart. Adding, renaming or re-registering a command therefore means changing its
 * entry here as well.
 */
#pragma once
// The 44 commands the interface may call, with how each runs; the
// dispatcher's table test holds the registered table to this list.

#include <array>
#include <string_view>

#include "app/dispatcher.hpp"

namespace quenari::app {

struct ProgramCommand {
  std::string_view name;
  RunMode mode;
};

inline constexpr RunMode kAtOnce = RunMode::AtOnce;
inline constexpr RunMode kTask = RunMode::Task;

// The outer braces are for std::array, the inner for the array it wraps. The extent has to follow
// the entries: too many fail to compile, while too few leave trailing entries with an empty name.
inline constexpr std::array<ProgramCommand, 44> kProgramCommands{{
    {"get_launch_settings", kAtOnce},
    {"set_launch_window_mode", kAtOnce},
    {"set_launch_at_login", kAtOnce},
    {"dev_runtime_settings", kAtOnce},
    {"set_dev_force_cpu", kAtOnce},
    {"load_history_archive", kTask},
    {"save_history_archive", kTask},
    {"start_backend", kTask},
    {"stop_backend", kTask},
    {"backend_status", kTask},
    {"generate_speech", kTask},
    {"list_voices", kTask},
    {"runtime_setup_status", kTask},
    {"install_runtime", kTask},
    {"delete_legacy_runtime", kTask},
    {"cancel_runtime_install", kAtOnce},
    {"check_app_update", kTask},
    {"install_app_update", kTask},
    {"cancel_app_update", kAtOnce},
    {"save_audio_file", kTask},
    {"save_temp_audio_file", kTask},
    {"read_audio_file", kTask},
    {"delete_audio_files", kTask},
    {"reveal_in_explorer", kTask},
    {"save_audiobook_cover", kTask},
    {"persist_audiobook_chapter_audio", kTask},
    {"save_audiobook_text", kTask},
    {"load_audiobook_text", kTask},
    {"transcode_audio_file", kTask},
    {"extract_media_audio", kTask},
    {"export_video_with_audio", kTask},
    {"merge_audio_files", kTask},
    {"transcribe_reference_audio", kTask},
    {"start_native_recording", kAtOnce},
    {"stop_native_recording", kAtOnce},
    {"capture_selected_text", kTask},
    {"set_select_and_read_enabled", kAtOnce},
    {"set_select_and_read_shortcuts", kAtOnce},
    {"select_and_read_hotkey_status", kAtOnce},
    {"update_select_and_read_tray", kAtOnce},
    {"set_select_read_notch", kAtOnce},
    {"get_select_read_notch", kAtOnce},
    {"move_select_read_notch", kAtOnce},
    {"cancel_select_read_notch", kAtOnce},
}};

}  // namespace quenari::app
