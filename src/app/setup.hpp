#pragma once
#include <filesystem>

#include "core/error.hpp"
#include "platform/app.hpp"

namespace quenari::app {

/// The one-time start-up on the event-loop thread: shared state, data root,
/// windows. A failure ends the program with "failed to run Quenari".
Status setup_app(platform::App& app);

/// Removes the update packages an earlier update left in the scratch folder.
void remove_update_packages();

/// Removes the extraction stages an install cut short (a kill, a power cut)
/// left in the data root: no install runs before setup.
void remove_abandoned_extraction(const std::filesystem::path& data_root);

/// Removes what saves of the settings and the history archive left behind
/// when the program was ended part way through one.
void remove_interrupted_saves(const std::filesystem::path& data_root);

}  // namespace quenari::app
