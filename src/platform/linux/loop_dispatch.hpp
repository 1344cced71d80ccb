#pragma once
// Work handed to the event loop from any thread. GTK, WebKit and the window
// list may only be touched on the loop's thread, also while the loop ends and
// the windows are taken down.

#include <functional>

namespace quenari::platform {

/// Marks the calling thread as the one that runs the event loop.
void mark_loop_thread();

/// Runs `work` on the loop's thread: at once when called there, otherwise when
/// the loop next looks for work. It never runs on another thread: work handed
/// over after the loop has ended does not run at all.
void run_on_loop(std::function<void()> work);

}  // namespace quenari::platform
