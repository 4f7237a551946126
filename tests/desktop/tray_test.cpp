#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "dbus_support.hpp"
#include "desktop_peers.hpp"
#include "gtk/sni_tray.hpp"
#include "testing/fake_app.hpp"
#include "tray.hpp"

namespace {

using velmora::shell::TrayConfig;
using velmora::shell::TrayIconEvent;
using velmora::shell::TrayMenuEntry;
using velmora::shell::gtk::SniTray;
using velmora::testing::call;
using velmora::testing::get_property;
using velmora::testing::kItem;
using velmora::testing::menu_layout;
using velmora::testing::pump_until;
using velmora::testing::TrayHost;

struct Recorded {
  std::vector<std::string> menu_ids;
  std::vector<TrayIconEvent> icon_events;
  std::vector<std::thread::id> threads;
};

// A 2 x 1 icon: opaque red, then half-transparent blue.
TrayConfig main_tray(Recorded& recorded) {
  TrayConfig config;
  config.id = "main-tray";
  config.icon_rgba = {0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x80};
  config.icon_width = 2;
  config.icon_height = 1;
  config.menu = {{"open-pelmo", "Ouvrir Velmora"}, {"dashboard", "Tableau de bord"},
                 TrayMenuEntry::separator(),       {"settings", "Paramètres"},
                 TrayMenuEntry::separator(),       {"quit", "Quitter"}};
  config.menu_on_left_click = false;
  config.tooltip = "Velmora Desktop";
  config.icon_name = "fr.velmora.desktop";
  config.on_menu_event = [&recorded](const velmora::shell::App&, const std::string& id) {
    recorded.menu_ids.push_back(id);
    recorded.threads.push_back(std::this_thread::get_id());
  };
  config.on_icon_event = [&recorded](const velmora::shell::App&, const TrayIconEvent& event) {
    recorded.icon_events.push_back(event);
    recorded.threads.push_back(std::this_thread::get_id());
  };
  return config;
}

// A tray created while a host is up, once the host has seen it register.
class RegisteredTray : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = SniTray::create(main_tray(recorded), app);
    ASSERT_TRUE(created) << created.error();
    tray = *created;
    service = tray->bus_name();
    ASSERT_TRUE(pump_until([&] { return !host.registered.empty(); }));
  }

  TrayHost host;
  Recorded recorded;
  std::shared_ptr<velmora::shell::testing::FakeApp> app = velmora::shell::testing::FakeApp::create();
  std::shared_ptr<SniTray> tray;
  std::string service;
};

TEST_F(RegisteredTray, RegistersWithTheHostAndShowsIdIconTooltipAndNoTitle) {
  EXPECT_EQ(host.registered, std::vector<std::string>{service});

  EXPECT_EQ(host.string_property(service, "Id"), "main-tray");
  EXPECT_EQ(host.tooltip(service), "Velmora Desktop");
  EXPECT_EQ(host.string_property(service, "Title"), "");
  EXPECT_EQ(host.string_property(service, "XAyatanaLabel"), "");
  EXPECT_EQ(host.string_property(service, "Status"), "Active");
  EXPECT_EQ(host.string_property(service, "Menu"), "/MenuBar");
  EXPECT_EQ(host.string_property(service, "ItemIsMenu"), "false");  // no menu on a left click
  // A themed name for hosts that look it up; the image below stays.
  EXPECT_EQ(host.string_property(service, "IconName"), "fr.velmora.desktop");

  GVariant* pixmaps = host.property(service, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  int width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  // ARGB, most significant byte first.
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + size),
            (std::vector<std::uint8_t>{0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
}

TEST(Tray, RegistersAgainWhenATrayHostStartsLaterOrRestarts) {
  Recorded recorded;
  auto app = velmora::shell::testing::FakeApp::create();
  auto tray = SniTray::create(main_tray(recorded), app);  // no host yet: creation still succeeds
  ASSERT_TRUE(tray) << tray.error();
  {
    TrayHost host;
    ASSERT_TRUE(pump_until([&] { return host.registered.size() == 1; }));
  }
  TrayHost restarted;
  ASSERT_TRUE(pump_until([&] { return restarted.registered.size() == 1; }));
  EXPECT_EQ(restarted.registered[0], (*tray)->bus_name());
  EXPECT_EQ(restarted.tooltip((*tray)->bus_name()), "Velmora Desktop");
}

// A watcher may own its name before it serves its object (the first call then
// fails), and may restart so while the program runs.
TEST(Tray, RegistersWithAWatcherThatServesItsObjectLateAndAgainAfterItRestarts) {
  Recorded recorded;
  auto app = velmora::shell::testing::FakeApp::create();
  auto tray = SniTray::create(main_tray(recorded), app);
  ASSERT_TRUE(tray) << tray.error();
  const std::string service = (*tray)->bus_name();
  for (const char* round : {"at start", "after a restart", "after another restart"}) {
    SCOPED_TRACE(round);
    TrayHost host({.serving = false});
    ASSERT_TRUE(pump_until([&] { return host.attempts >= 1; }));  // refused: nothing served yet
    EXPECT_TRUE(host.registered.empty());
    host.serve();
    ASSERT_TRUE(pump_until([&] { return !host.registered.empty(); }));
    EXPECT_EQ(host.registered, std::vector<std::string>{service});
    EXPECT_EQ(host.tooltip(service), "Velmora Desktop");
  }
}

TEST(Tray, KnowsWhetherAHostIsThereToShowIt) {
  Recorded recorded;
  auto app = velmora::shell::testing::FakeApp::create();
  auto tray = SniTray::create(main_tray(recorded), app);
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_FALSE((*tray)->has_host());  // no watcher at all
  {
    TrayHost watcher_only({.host = false});
    // Registered, and told there is no host: before that, has_host is false whatever the answer.
    ASSERT_TRUE(watcher_only.host_state_read());
    EXPECT_FALSE((*tray)->has_host());
    watcher_only.register_host();
    EXPECT_TRUE(pump_until([&] { return (*tray)->has_host(); }));
  }
  EXPECT_TRUE(pump_until([&] { return !(*tray)->has_host(); }));  // the watcher went away
  TrayHost host;
  EXPECT_TRUE(pump_until([&] { return (*tray)->has_host(); }));
}

TEST_F(RegisteredTray, ClicksReachTheHandlersOnTheIconThread) {
  // Left click.
  GVariant* reply =
      host.call_item(service, "/StatusNotifierItem", kItem, "Activate", g_variant_new("(ii)", 10, 20));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  // The item answers the call first, then hands the click to the program.
  ASSERT_TRUE(pump_until([&] { return !recorded.icon_events.empty(); }));
  ASSERT_EQ(recorded.icon_events.size(), 1u);
  EXPECT_EQ(recorded.icon_events[0].kind, TrayIconEvent::Kind::Click);
  EXPECT_EQ(recorded.icon_events[0].button, TrayIconEvent::Button::Left);
  EXPECT_EQ(recorded.icon_events[0].state, TrayIconEvent::ButtonState::Up);
  EXPECT_TRUE(recorded.menu_ids.empty());

  // The menu as a host reads it, then a click on "Quitter".
  reply = host.call_item(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(reply, nullptr);
  auto items = menu_layout(reply);
  g_variant_unref(reply);
  std::vector<std::string> shown;
  for (const auto& item : items) shown.push_back(item.type == "separator" ? "---" : item.label);
  EXPECT_EQ(shown, (std::vector<std::string>{"Ouvrir Velmora", "Tableau de bord", "---", "Paramètres", "---",
                                             "Quitter"}));
  reply =
      host.call_item(service, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
  if (reply) g_variant_unref(reply);
  reply = host.call_item(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", items.back().id, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_TRUE(pump_until([&] { return !recorded.menu_ids.empty(); }));
  EXPECT_EQ(recorded.menu_ids, std::vector<std::string>{"quit"});

  // A right click is the host's business (it shows the exported menu); the program
  // only hears of it, and no menu item fires.
  reply = host.call_item(service, "/StatusNotifierItem", kItem, "ContextMenu", g_variant_new("(ii)", 10, 20));
  if (reply) g_variant_unref(reply);
  ASSERT_TRUE(pump_until([&] { return recorded.icon_events.size() >= 2; }));
  ASSERT_EQ(recorded.icon_events.size(), 2u);
  EXPECT_EQ(recorded.icon_events[1].button, TrayIconEvent::Button::Right);
  EXPECT_EQ(recorded.menu_ids.size(), 1u);

  for (auto id : recorded.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(RegisteredTray, TitleAndTooltipChangesAreSignalledFromAnyThread) {
  auto has_signal = [&](const char* name) {
    return std::find(host.signals.begin(), host.signals.end(), name) != host.signals.end();
  };
  // As the call indicator does it, from a background task.
  std::thread([&] {
    tray->set_title("📞");
    tray->set_tooltip("Appel en cours — Classe de 4e B");
  }).join();
  ASSERT_TRUE(pump_until([&] { return has_signal("NewTitle") && has_signal("NewToolTip"); }));
  EXPECT_TRUE(has_signal("XAyatanaNewLabel"));
  EXPECT_EQ(host.string_property(service, "Title"), "📞");
  EXPECT_EQ(host.string_property(service, "XAyatanaLabel"), "📞");
  EXPECT_EQ(host.tooltip(service), "Appel en cours — Classe de 4e B");

  host.signals.clear();
  tray->set_title(std::nullopt);
  tray->set_tooltip("Velmora Desktop");
  ASSERT_TRUE(pump_until([&] { return has_signal("NewTitle") && has_signal("NewToolTip"); }));
  EXPECT_EQ(host.string_property(service, "Title"), "");
  EXPECT_EQ(host.tooltip(service), "Velmora Desktop");
}

TEST(Tray, TheProgramGivesItsThemedIconNameOnlyOnceItsIconIsInstalled) {
  auto before = velmora::shell::testing::FakeApp::create();
  ASSERT_TRUE(velmora::create_tray(before));
  EXPECT_EQ(before->tray("main-tray")->config().icon_name, "");

  std::filesystem::path apps = std::filesystem::path(g_get_user_data_dir()) / "icons/hicolor/32x32/apps";
  std::filesystem::create_directories(apps);
  std::filesystem::copy_file(VELMORA_SOURCE_DIR "/icons/32x32.png", apps / "fr.velmora.desktop.png");
  auto installed = velmora::shell::testing::FakeApp::create();
  ASSERT_TRUE(velmora::create_tray(installed));
  EXPECT_EQ(installed->tray("main-tray")->config().icon_name, "fr.velmora.desktop");
  EXPECT_FALSE(installed->tray("main-tray")->config().icon_rgba.empty());
}

TEST(Tray, HostFindsIconsByIdAndRefusesADuplicate) {
  velmora::shell::gtk::SniTrayHost icons;
  Recorded recorded;
  auto app = velmora::shell::testing::FakeApp::create();
  auto created = icons.create(app, main_tray(recorded));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(icons.find("main-tray"), *created);
  EXPECT_EQ(icons.find("other"), nullptr);
  EXPECT_FALSE(icons.create(app, main_tray(recorded)));
}

}  // namespace
