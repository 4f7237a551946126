#include "main_thread.hpp"

#include <exception>

#include <glib.h>

#include "shell/text_encoding.hpp"

namespace velmora::shell::gtk {

void invoke_on_main(std::function<void()> work) {
  using Work = std::function<void()>;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<Work*>(data))();
        } catch (const std::exception& e) {
          write_error_line({"velmora shell: main-thread task failed: ", e.what()});
        } catch (...) {
          write_error_line({"velmora shell: main-thread task failed"});
        }
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace velmora::shell::gtk
