// Start-up and the notification-area menu against the headless application handle.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "../support/wait.hpp"
#include "config.hpp"
#include "lib.hpp"
#include "session.hpp"
#include "testing/fake_app.hpp"
#include "tray.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::shell::TrayIconEvent;
using velmora::shell::testing::FakeApp;

// Script evaluated in the main window to move its page to the dashboard route; kSettingsScript
// does the same for the settings route.
const std::string kDashboardScript =
    "window.dispatchEvent(new CustomEvent('velmora-desktop://navigate', { detail: '/' }))";
const std::string kSettingsScript =
    "window.dispatchEvent(new CustomEvent('velmora-desktop://navigate', { detail: '/settings' }))";

// Points XDG_CONFIG_HOME at a fresh folder for this process, so the preferences and establishment
// file written here stay out of the user's config.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel test processes from sharing a folder.
    folder = fs::temp_directory_path() / ("velmora-program-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    // The app manages the session state, which gives the commands and the tray handlers access to
    // it.
    app->manage(state);
  }
  void TearDown() override {
    // The tasks are stopped before the folder is removed.
    app->stop_tasks();
    fs::remove_all(folder);
  }

  void sign_in(const std::string& server_url) {
    auto client = velmora::PelmoClient::create(server_url);
    ASSERT_TRUE(client);
    // Only the user id is set, since these tests need the server URL and not the user.
    state->replace({*client, velmora::UserInfo{.user_id = "u-1"}, server_url});
  }

  fs::path folder;
  std::shared_ptr<FakeApp> app = FakeApp::create();
  std::shared_ptr<velmora::SessionState> state = std::make_shared<velmora::SessionState>();
};

// Setup builds the tray, installs the close handler and spawns two tasks.
TEST_F(Program, SetupCreatesTheTrayThenHidesOnCloseThenStartsBothTasks) {
  ASSERT_TRUE(velmora::setup(app));
  auto tray = app->tray("main-tray");
  ASSERT_TRUE(tray);
  const auto& config = tray->config();
  EXPECT_EQ(config.tooltip, "Velmora Desktop");
  EXPECT_FALSE(config.menu_on_left_click);
  EXPECT_EQ(config.icon_width, 32);
  EXPECT_EQ(config.icon_height, 32);
  // An RGBA icon of 32 by 32 pixels takes 32 × 32 × 4 = 4096 bytes.
  EXPECT_EQ(config.icon_rgba.size(), 32u * 32u * 4u);
  std::vector<std::pair<std::string, std::string>> menu;
  for (const auto& entry : config.menu) menu.emplace_back(entry.id, entry.label);
  // Entries with an empty id and an empty label are the separators.
  EXPECT_EQ(menu, (std::vector<std::pair<std::string, std::string>>{{"open-pelmo", "Ouvrir Velmora"},
                                                                    {"dashboard", "Tableau de bord"},
                                                                    {"", ""},
                                                                    {"settings", "Paramètres"},
                                                                    {"", ""},
                                                                    {"quit", "Quitter"}}));
  EXPECT_FALSE(tray->title());
  EXPECT_EQ(app->spawned_count(), 2u);

  auto window = app->window("main");
  // The close is refused and the window is hidden instead.
  EXPECT_FALSE(window->request_close());  // refused
  EXPECT_EQ(window->calls(), std::vector<std::string>{"hide"});

  // Where no host shows the icon, a hidden window would be out of reach: it is minimised.
  window->clear();
  tray->set_has_host(false);
  EXPECT_FALSE(window->request_close());
  EXPECT_EQ(window->calls(), std::vector<std::string>{"minimize"});
  // Closing spawns no further task.
  EXPECT_EQ(app->spawned_count(), 2u);
}

TEST_F(Program, AFailingTrayFailsSetupBeforeAnythingElse) {
  // The tray is built first, so its failure stops setup before any task or close handler.
  app->fail_tray_creation("no session bus");
  auto done = velmora::setup(app);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no session bus");
  EXPECT_EQ(app->spawned_count(), 0u);
  // Without a handler, the close goes through.
  EXPECT_TRUE(app->window("main")->request_close());  // no close handler
}

TEST_F(Program, WithoutWindowSetupStillStartsTheTasks) {
  // With no main window, only the window steps are skipped.
  app->remove_window("main");
  ASSERT_TRUE(velmora::setup(app));
  EXPECT_EQ(app->spawned_count(), 2u);
}

TEST_F(Program, MenuItemsNavigateRaiseOrQuit) {
  auto window = app->window("main");
  // Navigation evaluates the route script first, then shows, unminimises and focuses the window.
  velmora::handle_tray_menu_event(app, "settings");
  EXPECT_EQ(window->calls(),
            (std::vector<std::string>{"eval:" + kSettingsScript, "show", "unminimize", "set_focus"}));
  window->clear();
  velmora::handle_tray_menu_event(app, "dashboard");
  EXPECT_EQ(window->calls(),
            (std::vector<std::string>{"eval:" + kDashboardScript, "show", "unminimize", "set_focus"}));
  window->clear();
  // An unknown id does nothing and sets no exit code.
  velmora::handle_tray_menu_event(app, "unknown");
  EXPECT_TRUE(window->calls().empty());
  EXPECT_FALSE(app->exit_code());
  velmora::handle_tray_menu_event(app, "quit");
  EXPECT_EQ(app->exit_code(), 0);

  app->remove_window("main");
  velmora::navigate_to(app, "/");  // nothing to do, nothing fails
}

// Only a left button released during a click opens the dashboard; a press, another button, a
// double click or a hover is ignored.
TEST_F(Program, OnlyAReleasedLeftClickGoesToTheDashboard) {
  auto window = app->window("main");
  using E = TrayIconEvent;
  for (const auto& ignored : {E{E::Kind::Click, E::Button::Left, E::ButtonState::Down},
                              E{E::Kind::Click, E::Button::Right, E::ButtonState::Up},
                              E{E::Kind::Click, E::Button::Middle, E::ButtonState::Up},
                              E{E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up},
                              E{E::Kind::Enter, E::Button::Left, E::ButtonState::Up},
                              E{E::Kind::Move, E::Button::Left, E::ButtonState::Up},
                              E{E::Kind::Leave, E::Button::Left, E::ButtonState::Up}}) {
    velmora::handle_tray_icon_event(app, ignored);
  }
  EXPECT_TRUE(window->calls().empty());
  velmora::handle_tray_icon_event(app, E{E::Kind::Click, E::Button::Left, E::ButtonState::Up});
  EXPECT_EQ(window->calls(),
            (std::vector<std::string>{"eval:" + kDashboardScript, "show", "unminimize", "set_focus"}));
}

TEST_F(Program, OpenPelmoPrefersTheSessionThenTheEstablishmentFile) {
  // Waits up to the wait bound for at least count recorded URLs.
  auto opened = [&](std::size_t count) {
    return app->wait_for([&] { return app->opened_urls().size() >= count; }, velmora::testing::wait_bound());
  };
  // Neither: nothing opens.
  velmora::handle_tray_menu_event(app, "open-pelmo");
  app->stop_tasks();
  EXPECT_TRUE(app->opened_urls().empty());

  velmora::EstablishmentConfig config;
  config.server.url = "https://ent.exemple.fr";
  ASSERT_TRUE(velmora::write_establishment_config(config));
  velmora::handle_tray_menu_event(app, "open-pelmo");
  ASSERT_TRUE(opened(1));

  // A signed-in session's URL is opened as is, trailing slash kept, and it wins over the
  // establishment file.
  sign_in("https://autre.exemple.fr/");
  velmora::handle_tray_menu_event(app, "open-pelmo");
  ASSERT_TRUE(opened(2));
  EXPECT_EQ(app->opened_urls(),
            (std::vector<std::string>{"https://ent.exemple.fr", "https://autre.exemple.fr/"}));

  // An empty address opens nothing.
  state->clear();
  config.server.url = "";
  ASSERT_TRUE(velmora::write_establishment_config(config));
  velmora::handle_tray_menu_event(app, "open-pelmo");
  app->stop_tasks();
  EXPECT_EQ(app->opened_urls().size(), 2u);
}

TEST_F(Program, ASecondLaunchBringsTheWindowForward) {
  auto window = app->window("main");
  // The arguments and working directory do not change what is done: the window is shown,
  // unminimised and focused.
  velmora::on_second_instance(app, {"velmora-desktop", "--quelque-chose"}, "/tmp");
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  app->remove_window("main");
  // Without a window, a second launch does nothing and does not fail.
  velmora::on_second_instance(app, {}, "");
}

}  // namespace
