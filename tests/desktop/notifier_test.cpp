/*
 * Checks what Notifier sends to a NotificationServer playing the notification service with given
 * capabilities. A plain server must receive title and body byte for byte, and a markup server the
 * body escaped. With no server at all, show() must return an error rather than block.
 */
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "dbus_support.hpp"
#include "desktop_peers.hpp"
#include "plugins/notifier.hpp"

namespace {

using velmora::shell::plugins::Notifier;
using velmora::testing::NotificationServer;

const std::string kTitle = "📞 Appel vocal entrant";
// Holds accents, emoji, an ampersand and tags, so escaping and UTF-8 handling both show in the
// received text.
const std::string kBody = "Léa & <b>Tom</b> 😀 — 4e B";

TEST(Notifier, PlainServerReceivesTitleAndBodyExactly) {
  NotificationServer server({"body", "actions"});
  Notifier notifier("velmora-desktop");
  auto shown = notifier.show(kTitle, kBody);
  ASSERT_TRUE(shown) << shown.error();
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].app_name, "velmora-desktop");
  EXPECT_EQ(received[0].summary, kTitle);
  EXPECT_EQ(received[0].body, kBody);
}

TEST(Notifier, MarkupServerGetsTheBodyEscapedSoItShowsTheSameText) {
  NotificationServer server({"body", "body-markup"});
  Notifier notifier("velmora-desktop");
  ASSERT_TRUE(notifier.show(kTitle, kBody));
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].summary, kTitle);
  // Only &, < and > are replaced, e.g. "<b>" becomes "&lt;b&gt;", while non-ASCII characters pass
  // unchanged.
  EXPECT_EQ(received[0].body, "Léa &amp; &lt;b&gt;Tom&lt;/b&gt; 😀 — 4e B");
}

TEST(Notifier, NoServerIsAFailureNotAHang) {
  Notifier notifier("velmora-desktop");
  auto shown = notifier.show(kTitle, kBody);
  ASSERT_FALSE(shown);
  EXPECT_TRUE(shown.error().starts_with("Notifications: ")) << shown.error();
}

}  // namespace
