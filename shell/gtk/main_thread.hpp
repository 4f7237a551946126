#pragma once

// The one way into the GTK main loop: a dispatch that owns its callback.

#include <functional>

namespace velmora::shell::gtk {

// Runs work on the main thread: at once when called there, queued otherwise.
// An exception thrown by work is caught and written to standard error.
void invoke_on_main(std::function<void()> work);

// True on the thread that runs the event loop.
bool on_main_thread();

}  // namespace velmora::shell::gtk
