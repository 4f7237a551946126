#include "main_thread.hpp"

#include <cstdio>
#include <exception>

#include <glib.h>

namespace velmora::shell::gtk {

void invoke_on_main(std::function<void()> work) {
  using Work = std::function<void()>;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<Work*>(data))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "velmora shell: main-thread task failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "velmora shell: main-thread task failed\n");
        }
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace velmora::shell::gtk
