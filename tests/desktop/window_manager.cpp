/*
 * Runs openbox as a child process for as long as a desktop test holds a WindowManager. The
 * constructor spawns it through the search path and records a failed spawn as a test failure. The
 * destructor sends it SIGTERM and waits for it. ready() polls the X display's root window until
 * the _NET_SUPPORTING_WM_CHECK property holds one item, and gives false at once when the spawn
 * failed or no display opens.
 */
#include "window_manager.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "shell_harness.hpp"
// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>

namespace velmora::testing {

WindowManager::WindowManager() {
  gchar* argv[] = {const_cast<gchar*>("openbox"), const_cast<gchar*>("--sm-disable"), nullptr};
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves reaping to the destructor, so pid_ still names this child
  // when it is killed and collected with waitpid.
  started_ = g_spawn_async(nullptr, argv, nullptr,
                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                           nullptr, &pid_, &error);
  if (!started_) ADD_FAILURE() << "openbox: " << error->message;
  g_clear_error(&error);
}

WindowManager::~WindowManager() {
  if (!started_) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  g_spawn_close_pid(pid_);
}

bool WindowManager::ready() const {
  if (!started_) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  bool managing = wait_until([&] {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool set = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                                  &type, &format, &count, &after, &data) == Success &&
               count == 1;
    if (data) XFree(data);
    return set;
  });
  XCloseDisplay(display);
  return managing;
}

}  // namespace velmora::testing
