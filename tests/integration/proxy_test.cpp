// The platform client behind a proxy named by the environment, as on a school
// network: over HTTPS every request goes through a CONNECT tunnel, whose own
// "200 Connection established" must not be taken for the platform's answer.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dashboard.hpp"
#include "fake_platform.hpp"
#include "http_proxy.hpp"
#include "platform/memory_credential_store.hpp"
#include "session.hpp"
#include "test_ca.hpp"
#include "theme.hpp"

namespace velmora {
namespace {

using fake::FakePlatform;
using fake::HttpProxy;

// Sets proxy variables for the test's lifetime; every other proxy variable, no_proxy
// included, is unset meanwhile, so the machine's own settings cannot bypass the proxy.
class ScopedProxyEnvironment {
 public:
  explicit ScopedProxyEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedProxyEnvironment() {
    for (const char* name : kNames) {
      ::unsetenv(name);
      if (const auto found = saved_.find(name); found != saved_.end())
        ::setenv(name, found->second.c_str(), 1);
    }
  }
  ScopedProxyEnvironment(const ScopedProxyEnvironment&) = delete;
  ScopedProxyEnvironment& operator=(const ScopedProxyEnvironment&) = delete;

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::map<std::string, std::string> saved_;
};

const auto kAccount = FakePlatform::demo_account();

void expect_full_dashboard(const SessionState& state) {
  std::ostringstream diagnostics;
  const auto dashboard = fetch_dashboard(state, local_now, diagnostics);
  ASSERT_TRUE(dashboard);
  EXPECT_FALSE(dashboard->notifications.empty());
  EXPECT_FALSE(dashboard->chat_rooms.empty());
}

TEST(PlatformThroughProxy, HttpsProxyTunnelsEveryRequestToTheTlsPlatform) {
  const auto directory =
      std::filesystem::temp_directory_path() / ("velmora-proxy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto certificates = fake::make_test_certificates(directory.string());
  FakePlatform platform({.tls = certificates.tls()});
  platform.start();
  HttpProxy proxy;
  const ScopedProxyEnvironment environment({{"https_proxy", proxy.url()}});

  const auto client = PelmoClient::create(platform.url(), certificates.ca_file);
  ASSERT_TRUE(client);
  const auto answer = send_login_request(*client, kAccount.email, kAccount.password);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 302);
  EXPECT_NE(client->cookie_header().value_or("").find("oneSessionId"), std::string::npos);
  const auto user = fetch_user_info(*client);
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(user->first_name, "Jeanne");

  SessionState state;
  state.replace(Session{*client, *user, platform.url()});
  expect_full_dashboard(state);
  EXPECT_TRUE(fetch_theme(*client).skin);

  // Each request had its own tunnel, and nothing reached the platform any other way.
  const auto seen = proxy.seen();
  EXPECT_EQ(seen.size(), platform.requests().size());
  for (const auto& line : seen) EXPECT_EQ(line, "CONNECT 127.0.0.1:" + std::to_string(platform.port()));
  platform.stop();
  std::filesystem::remove_all(directory);
}

TEST(PlatformThroughProxy, HttpProxyForwardsEveryRequestToThePlainPlatform) {
  FakePlatform platform;
  platform.start();
  HttpProxy proxy;
  const ScopedProxyEnvironment environment({{"http_proxy", proxy.url()}});
  platform::MemoryCredentialStore store;

  SessionState signed_in;
  const auto info = login(signed_in, store, platform.url(), kAccount.email, kAccount.password);
  ASSERT_TRUE(info) << info.error().message();
  SessionState restarted;
  ASSERT_TRUE(restore_session(restarted, store));
  expect_full_dashboard(restarted);
  EXPECT_TRUE(get_pelmo_theme(platform.url()).skin);

  const auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), platform.requests().size());
  EXPECT_EQ(seen.front(), "POST " + platform.url() + "/auth/login");
  for (const auto& line : seen) EXPECT_NE(line.find(" " + platform.url() + "/"), std::string::npos) << line;
}

}  // namespace
}  // namespace velmora
