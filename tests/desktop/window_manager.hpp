#pragma once

// A window manager for a desktop test's session (Xvfb runs none): minimising a
// window is its job.

#include <glib.h>

namespace velmora::testing {

// Openbox on the session's display, from construction until destruction.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Waits until it manages the screen: it then names itself on the root window.
  bool ready() const;

 private:
  bool started_ = false;
  GPid pid_ = 0;
};

}  // namespace velmora::testing
