// Page permissions: the allow-list of platform operations, the opener's address
// rules, and calls from pages that are not the app's own.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_context.hpp"
#include "foreign_server.hpp"
#include "gtk/native.hpp"
#include "shell/permissions.hpp"
#include "shell_harness.hpp"

namespace velmora::testing {
namespace {

using shell::Caller;

// Each listed operation is allowed only for the caller `{"main", true}`. Another label, a label
// that merely starts with "main", or the same label with the flag false refuses it. The refused
// list holds operations missing from the allow-list, a bare prefix, the empty name, an allowed
// name with an extra segment, and an upper-case variant, so a name must match exactly and with its
// case.
TEST(PagePermissions, AllowListByOperationWindowAndPage) {
  const auto permissions = application_context(fixture_assets()).permissions;
  const Caller main{"main", true};
  for (const char* allowed :
       {"event.listen", "event.unlisten", "updater.check", "updater.download_and_install", "process.restart",
        "process.exit", "opener.open_url", "notification.notify", "store.get", "window.show", "window.hide",
        "window.set_focus", "window.unminimize", "window.close", "window.is_visible", "app.version"}) {
    EXPECT_TRUE(operation_allowed(permissions, allowed, main)) << allowed;
    EXPECT_FALSE(operation_allowed(permissions, allowed, Caller{"settings", true})) << allowed;
    EXPECT_FALSE(operation_allowed(permissions, allowed, Caller{"main", false})) << allowed;
    EXPECT_FALSE(operation_allowed(permissions, allowed, Caller{"main2", true})) << allowed;
  }
  for (const char* refused :
       {"window.set_size", "window.set_position", "window.set_min_size", "window.maximize", "log.log",
        "single-instance.activate", "event", "", "opener.open_path", "updater.check.extra", "EVENT.listen"}) {
    EXPECT_FALSE(operation_allowed(permissions, refused, main)) << refused;
  }
}

TEST(PagePermissions, OpenerAddressRules) {
  const auto scope = application_context(fixture_assets()).permissions.opener;
  for (const char* url : {"https://example.org/a?b=c#d", "http://127.0.0.1:8003/",
                          "mailto:someone@example.org", "tel:+33123456789", "https://"}) {
    EXPECT_TRUE(url_allowed(scope, url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "FILE:///x", "javascript:alert(1)", "ftp://example.org/",
                          "velmora://localhost/index.html", " https://example.org", "", "smb://host/share",
                          "data:text/html,hi", "https:example.org"}) {
    EXPECT_FALSE(url_allowed(scope, url)) << url;
  }
  // Backtracking case: the first `*` takes "b", the second takes "dc", and "e" ends the text.
  EXPECT_TRUE(shell::glob_match("a*c*e", "abcdce"));
  EXPECT_TRUE(shell::glob_match("*", ""));
  // The pattern must reach the end of the text: after "a*c" matches "abc", the trailing "d" is
  // left over.
  EXPECT_FALSE(shell::glob_match("a*c", "abcd"));
}

TEST(PagePermissions, PageCallsAreCheckedNatively) {
  ShellHarness harness;
  auto recorder = harness.record_opened();
  auto code = harness.run([&](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"window.set_size", "{width: 100, height: 100}"},
        {"window.set_position", "{x: 0, y: 0}"},
        {"log.log", "{level: 1, message: 'x'}"},
    };
    // Every call is posted before any answer is read. Each call's tag is its operation name, so
    // answers are matched by tag and not by arrival order.
    for (const auto& [op, args] : refused) h.page("fixture.call('" + op + "', '" + op + "', " + args + ")");
    for (const auto& [op, args] : refused) {
      auto answer = h.report(op);
      ASSERT_TRUE(answer) << op;
      EXPECT_FALSE(answer->ok) << op;
      // The refusal text is built by the shell from the operation and the calling window's label.
      EXPECT_EQ(answer->value, shell::operation_refused(op, "main"));
    }

    const std::vector<std::pair<std::string, bool>> urls = {
        {"file:///etc/passwd", false}, {"https://example.org/é?x=1&y=2", true},
        {"http://example.org/", true}, {"mailto:someone@example.org", true},
        {"tel:+33123456789", true},    {"javascript:alert(1)", false}};
    for (std::size_t i = 0; i < urls.size(); ++i) {
      // `dump` turns each address into a JSON string literal, which is also a valid JavaScript
      // string, so the quotes, `&` and `é` reach the page intact.
      h.page("fixture.call('open" + std::to_string(i) +
             "', 'opener.open_url', {url: " + nlohmann::json(urls[i].first).dump() + "})");
    }
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < urls.size(); ++i) {
      auto answer = h.report("open" + std::to_string(i));
      ASSERT_TRUE(answer) << urls[i].first;
      EXPECT_EQ(answer->ok, urls[i].second) << urls[i].first;
      // Only the allowed addresses, in call order, are expected at the recording opener, so a
      // refused one must never reach the opener service.
      if (urls[i].second) expected.push_back(urls[i].first);
    }
    EXPECT_EQ(recorder->opened(), expected);

    h.page("fixture.call('show', 'window.show', {})");
    h.page("fixture.call('visible', 'window.is_visible', {})");
    h.page("fixture.call('version', 'app.version', {})");
    auto show = h.report("show");
    ASSERT_TRUE(show);
    EXPECT_TRUE(show->ok);
    auto visible = h.report("visible");
    ASSERT_TRUE(visible);
    // Read after `window.show` was answered, so the window is visible by then.
    EXPECT_EQ(visible->value, true);
    auto version = h.report("version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->value, "0.1.2");

    // Allowed, but nothing provides it in this application: the shell's not-found error.
    h.page("fixture.call('check', 'updater.check', {})");
    auto check = h.report("check");
    ASSERT_TRUE(check);
    EXPECT_FALSE(check->ok);
    EXPECT_EQ(check->value, shell::not_found_error("updater.check"));
  });
  ASSERT_TRUE(code.has_value()) << code.error();
}

// The addresses web views were asked to navigate to, in any frame. An emission hook
// sees each request before the view's own handler decides it, on the main thread.
class NavigationRequests {
 public:
  // The hook is added from the main thread; `on_main` blocks until that is done, so every
  // navigation after construction is seen.
  explicit NavigationRequests(ShellHarness& h) : h_(h) {
    h_.on_main([this] {
      // An emission hook belongs to the signal, not to one view, so it sees "decide-policy" on
      // every web view, including decisions for subframes.
      signal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
      hook_ = g_signal_add_emission_hook(signal_, 0, &NavigationRequests::seen, this, nullptr);
    });
  }
  ~NavigationRequests() {
    // The hook is removed on the main thread, where the signal is emitted, so no emission can run
    // `seen` while this object is being destroyed.
    h_.on_main([this] { g_signal_remove_emission_hook(signal_, hook_); });
  }
  NavigationRequests(const NavigationRequests&) = delete;
  NavigationRequests& operator=(const NavigationRequests&) = delete;

  std::size_t count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    // The hook appends on the main thread while the scenario task reads here, hence the shared
    // mutex.
    return std::ranges::count_if(uris_, [&](const std::string& uri) { return uri.starts_with(prefix); });
  }

 private:
  // The signal parameters are the view, the decision and the decision type. The return value is
  // TRUE on every path, because an emission hook that returns FALSE is removed by GLib.
  static gboolean seen(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
    // Response decisions carry no navigation action and would not pass the navigation-decision
    // cast below, so they are not recorded.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    auto* self = static_cast<NavigationRequests*>(data);
    std::lock_guard lock(self->mutex_);
    self->uris_.emplace_back(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return TRUE;
  }

  ShellHarness& h_;
  // Kept so that the destructor can remove exactly this hook.
  guint signal_ = 0;
  gulong hook_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> uris_;
};

// What a page of another origin tries as soon as it loads.
constexpr const char* kForeignPage = R"(<!doctype html><title>foreign</title><script>
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  if (channel) {
    channel.postMessage({id: 1, cmd: "report", args: {tag: "foreign", ok: true, value: null}});
    channel.postMessage({id: 2, cmd: "window.hide", args: {}});
    channel.postMessage({id: 3, cmd: "opener.open_url", args: {url: "https://example.org/foreign"}});
  }
  document.title = channel ? "foreign-posted" : "foreign-without-channel";
</script>)";

TEST(PagePermissions, PageOfAnotherOriginInvokesNothing) {
  ForeignServer server(kForeignPage);
  ShellHarness harness;
  auto recorder = harness.record_opened();
  auto code = harness.run([&](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    const std::string app_page = "velmora://localhost/index.html";

    // The view never leaves the app's origin, in the top frame or in a frame: both
    // navigations were decided (on the main thread, before the page is asked again).
    NavigationRequests requests(h);
    // One navigation in the top frame and one in a new iframe, both pointing at the foreign
    // server.
    h.page("location.href = '" + server.url() + "'");
    h.page("const f = document.createElement('iframe'); f.id = 'frame'; f.src = '" + server.url() +
           "'; document.body.appendChild(f);");
    ASSERT_TRUE(
        wait_until([&] { return requests.count(server.url()) >= 2; }, "both navigations to be decided"));
    EXPECT_EQ(h.evaluate("location.href"), app_page);
    // The iframe stays on about:blank, so its navigation was refused rather than loaded.
    EXPECT_EQ(h.evaluate("document.getElementById('frame').contentWindow.location.href"), "about:blank");
    EXPECT_EQ(h.report_count("foreign"), 0u);

    // Forced into the view past the navigation guard, the page still reaches nothing.
    h.on_main([&] {
      WebKitWebView* view = shell::gtk::web_view_of(h.main_window());
      const guint policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
      // `g_signal_handler_find` returns one handler id at a time and 0 when none is left, so the
      // loop drops every "decide-policy" handler on this view.
      while (gulong handler =
                 g_signal_handler_find(view, G_SIGNAL_MATCH_ID, policy, 0, nullptr, nullptr, nullptr)) {
        g_signal_handler_disconnect(view, handler);
      }
      webkit_web_view_load_uri(view, server.url().c_str());
    });
    // The foreign script sets the title to one of two values that share the "foreign-" prefix, so
    // this waits for its script to run either way.
    ASSERT_TRUE(wait_until([&] {
      auto title = h.evaluate("document.title");
      return title && title->starts_with("foreign-");
    }));
    EXPECT_EQ(h.evaluate("location.href"), server.url());
    // Even loaded into the view, the foreign page gets no injected bridge object.
    EXPECT_EQ(h.evaluate("typeof window.__VELMORA__"), "undefined");

    // Whatever the foreign page posted arrived before the app's page asks in turn.
    h.on_main([&] { webkit_web_view_load_uri(shell::gtk::web_view_of(h.main_window()), app_page.c_str()); });
    // The second "loaded" report, because the first one came from the initial load of the app
    // page.
    ASSERT_TRUE(h.report("loaded", 2));
    h.page("fixture.call('visible', 'window.is_visible', {})");
    auto visible = h.report("visible");
    ASSERT_TRUE(visible);
    EXPECT_EQ(visible->value, true);
    // Checked after the app's own call was answered, so any "foreign" report would already have
    // been recorded.
    EXPECT_EQ(h.report_count("foreign"), 0u);
    EXPECT_EQ(recorder->opened(), std::vector<std::string>{});
    // Every command the test handler received is a "report"; nothing the foreign page posted
    // reached it.
    for (const auto& name : h.commands()) EXPECT_EQ(name, "report");
  });
  ASSERT_TRUE(code.has_value()) << code.error();
}

}  // namespace
}  // namespace velmora::testing
