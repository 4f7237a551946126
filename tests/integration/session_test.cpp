// Sign-in, restore and sign-out against the fake platform, with the credential
// store's test double: what each leaves in the current session and in the store.

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "fake_platform.hpp"
#include "platform/memory_credential_store.hpp"
#include "session.hpp"
#include "shell/text_encoding.hpp"

namespace {

using velmora::SessionState;
using velmora::fake::FakePlatform;
using velmora::fake::Script;
using velmora::platform::MemoryCredentialStore;
using Operation = MemoryCredentialStore::Operation;

const auto kAccount = FakePlatform::demo_account();
constexpr const char* kService = "velmora-desktop";
constexpr const char* kAccountName = "session";

class SessionTest : public testing::Test {
 protected:
  void SetUp() override { platform.start(); }

  velmora::Result<velmora::SessionInfo> sign_in(const std::string& password = kAccount.password) {
    return velmora::login(state, store, platform.url(), kAccount.email, password);
  }
  std::optional<std::string> stored() const { return store.secret(kService, kAccountName); }
  std::optional<std::string> current_url() const {
    const auto info = state.current();
    return info ? std::optional(info->server_url) : std::nullopt;
  }

  FakePlatform platform;
  MemoryCredentialStore store;
  SessionState state;
};

TEST_F(SessionTest, SignInStoresAndInstallsTheSession) {
  const std::string server_url = platform.url() + "/ent/?profil=1";
  const auto info = velmora::login(state, store, server_url, kAccount.email, kAccount.password);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->server_url, server_url);
  EXPECT_EQ(info->user.first_name, "Jeanne");
  EXPECT_EQ(current_url(), server_url);

  const auto cookie = state.client()->cookie_header();
  ASSERT_TRUE(cookie && cookie->starts_with("oneSessionId="));
  const auto persisted = velmora::parse_persisted_session(stored().value_or(""));
  ASSERT_TRUE(persisted);
  EXPECT_EQ(*persisted, (velmora::PersistedSession{server_url, *cookie}));
  // The sign-in answer is a redirect, which is not followed.
  for (const auto& request : platform.requests()) EXPECT_NE(request.path, "/");
}

TEST_F(SessionTest, SignInVariantsThatSucceed) {
  struct Case {
    const char* name;
    std::string password;
    std::function<void()> arrange;
    std::string stored_after;
  };
  const std::string record = kAccount.user.dump();
  const Case cases[] = {
      {"the session cookie's name appears inside another cookie", "wrong",
       [&] {
         platform.script("POST", "/auth/login", {.headers = {{"Set-Cookie", "xoneSessionIdx=1; Path=/"}}});
         platform.script("GET", "/auth/oauth2/userinfo", {.status = 200, .body = record});
       },
       R"({"server_url":")" + platform.url() + R"(","cookie":"xoneSessionIdx=1"})"},
      {"the store cannot save", kAccount.password, [&] { store.fail(Operation::Write, "refusé"); },
       "earlier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.set_secret(kService, kAccountName, "earlier");
    c.arrange();
    const auto info = sign_in(c.password);
    EXPECT_TRUE(info) << info.error().message();
    EXPECT_EQ(current_url(), platform.url());
    EXPECT_EQ(stored(), c.stored_after);
    platform.clear_scripts();
    store.fail(Operation::Write, std::nullopt);
    state.clear();
  }
}

TEST_F(SessionTest, SignInFailuresChangeNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string server_url;  // empty: the fake platform
    std::string password;
    std::string expected;  // the display text, or its start when it ends with the lower message
    bool exact = true;
  };
  const Case cases[] = {
      {"wrong password", [] {}, "", "wrong", "Identifiants invalides"},
      {"only another cookie",
       [&] {
         platform.script("POST", "/auth/login", {.headers = {{"Set-Cookie", "lang=fr; Path=/"}}});
       },
       "", "wrong", "Identifiants invalides"},
      {"sign-in answered 401", [&] { platform.script("POST", "/auth/login", {.status = 401}); }, "",
       kAccount.password, "Erreur du serveur Velmora (401): Échec de connexion"},
      {"sign-in answered 500", [&] { platform.script("POST", "/auth/login", {.status = 500}); }, "",
       kAccount.password, "Erreur du serveur Velmora (500): Échec de connexion"},
      {"user record answered 401", [&] { platform.script("GET", "/auth/oauth2/userinfo", {.status = 401}); },
       "", kAccount.password, "Aucune session active"},
      {"user record answered 503", [&] { platform.script("GET", "/auth/oauth2/userinfo", {.status = 503}); },
       "", kAccount.password,
       "Erreur du serveur Velmora (503): Impossible de récupérer le profil utilisateur"},
      {"user record unreadable",
       [&] { platform.script("GET", "/auth/oauth2/userinfo", {.body = R"({"userId":7})"}); }, "",
       kAccount.password, "Erreur réseau: ", false},
      {"user record with a long value of another type",
       [&] {
         platform.script("GET", "/auth/oauth2/userinfo",
                         {.body = R"({"userId":0.)" + std::string(4 << 20, '0') + "1}"});
       },
       "", kAccount.password, "Erreur réseau: invalid type: floating point `0.000", false},
      {"user record with a character cut short",
       [&] { platform.script("GET", "/auth/oauth2/userinfo", {.body = "{\"userId\":\"\xC3\"}"}); }, "",
       kAccount.password, "Erreur réseau: parse error", false},
      {"address without scheme", [] {}, "ent.example.fr", kAccount.password,
       "Configuration invalide: URL du serveur invalide: ", false},
      {"mail link address", [] {}, "mailto:vie-scolaire@example.fr", kAccount.password,
       "Erreur interne: URL invalide (/auth/login): ", false},
      {"nobody listening", [] {}, "http://127.0.0.1:1", kAccount.password, "Erreur réseau: ", false},
  };
  // Somebody else is signed in, with a stored entry.
  auto other = velmora::PelmoClient::create("https://autre.example.fr");
  state.replace({*other, *velmora::parse_user_info(R"({"userId":"u0"})"), "https://autre.example.fr"});
  store.set_secret(kService, kAccountName, "earlier");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto info = velmora::login(state, store, c.server_url.empty() ? platform.url() : c.server_url,
                                     kAccount.email, c.password);
    ASSERT_FALSE(info);
    const std::string text = info.error().message();
    if (c.exact)
      EXPECT_EQ(text, c.expected);
    else
      EXPECT_TRUE(text.starts_with(c.expected) && text.size() > c.expected.size()) << text;
    // The page shows it: UTF-8, and short whatever the platform answered.
    EXPECT_TRUE(velmora::shell::is_utf8(text)) << text;
    EXPECT_LT(text.size(), 512u) << text;
    EXPECT_EQ(current_url(), "https://autre.example.fr");
    EXPECT_EQ(stored(), "earlier");
    platform.clear_scripts();
  }
}

TEST_F(SessionTest, Restore) {
  ASSERT_TRUE(sign_in());
  const std::string good = *stored();
  const std::string cookie = velmora::parse_persisted_session(good)->cookie;
  const auto with_cookie = [&](const std::string& cookie_text, const std::string& path = "") {
    return *velmora::serialize_persisted_session({platform.url() + path, cookie_text});
  };

  struct Case {
    const char* name;
    std::optional<std::string> secret;  // nullopt: nothing stored
    std::function<void()> arrange;
    bool restored;
    bool entry_kept;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, [] {}, false, false},
      {"unreadable text", "{}", [] {}, false, true},
      {"store failure", good, [] {}, false, true},
      {"unusable address", R"({"server_url":"ent.example.fr","cookie":"oneSessionId=1"})", [] {}, false,
       true},
      {"mail link address", R"({"server_url":"mailto:a@b.fr","cookie":"oneSessionId=1"})", [] {}, false,
       true},
      {"valid session", good, [] {}, true, true},
      {"session cookie not first", with_cookie("lang=fr; " + cookie), [] {}, true, true},
      // Platform requests replace the address's path, so the cookies must reach the root.
      {"address with a deep path", with_cookie(cookie, "/ent/portail/"), [] {}, true, true},
      {"session ended on the platform", with_cookie("oneSessionId=stale"), [] {}, false, false},
      {"user record answered 500", good,
       [&] { platform.script("GET", "/auth/oauth2/userinfo", {.status = 500}); }, false, true},
      {"user record unreadable", good,
       [&] { platform.script("GET", "/auth/oauth2/userinfo", {.body = "<html></html>"}); }, false, true},
      {"platform unreachable", R"({"server_url":"http://127.0.0.1:1","cookie":"oneSessionId=1"})", [] {},
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore case_store;
    SessionState fresh_state;
    if (c.secret) case_store.set_secret(kService, kAccountName, *c.secret);
    if (c.name == std::string("store failure")) case_store.fail(Operation::Read, "verrouillé");
    c.arrange();
    const auto info = velmora::restore_session(fresh_state, case_store);
    EXPECT_EQ(bool(info), c.restored);
    EXPECT_EQ(bool(fresh_state.current()), c.restored);
    if (info) {
      EXPECT_EQ(info->user.user_id, kAccount.user["userId"]);
      EXPECT_EQ(fresh_state.current()->server_url, velmora::parse_persisted_session(*c.secret)->server_url);
    }
    const auto left = case_store.secret(kService, kAccountName);
    EXPECT_EQ(left, c.entry_kept ? c.secret : std::nullopt) << left.value_or("(none)");
    for (const auto& call : case_store.calls()) {
      EXPECT_FALSE(call.starts_with("write")) << call;
    }
    if (!c.secret) {
      EXPECT_EQ(case_store.calls(), (std::vector<std::string>{"open velmora-desktop/session", "read"}));
    }
    platform.clear_scripts();
  }
}

// Only a definite "no session" from the platform forgets the stored session: after
// any other failure, the next healthy start restores it.
TEST_F(SessionTest, RestoreForgetsTheStoredSessionOnlyOn401) {
  ASSERT_TRUE(sign_in());
  const std::string good = *stored();
  const std::string html = "<!DOCTYPE html><html><body>Connexion au réseau Wi-Fi</body></html>";
  struct Case {
    const char* name;
    Script answer;
    bool entry_kept;
  };
  const Case cases[] = {
      {"401", {.status = 401}, false},
      {"403", {.status = 403}, true},
      {"500", {.status = 500}, true},
      {"502", {.status = 502}, true},
      {"503 maintenance", {.status = 503, .body = html}, true},
      {"302 to a maintenance page", {.status = 302, .headers = {{"Location", "/maintenance"}}}, true},
      {"200 captive portal page",
       {.status = 200, .body = html, .headers = {{"Content-Type", "text/html"}}},
       true},
      {"200 unreadable JSON", {.status = 200, .body = R"({"userId":)"}, true},
      {"200 JSON that is no user record", {.status = 200, .body = R"({"error":"maintenance"})"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.set_secret(kService, kAccountName, good);
    platform.script("GET", "/auth/oauth2/userinfo", c.answer);
    SessionState first_start;
    EXPECT_FALSE(velmora::restore_session(first_start, store));
    EXPECT_FALSE(first_start.current());
    EXPECT_EQ(stored(), c.entry_kept ? std::optional(good) : std::nullopt);

    platform.clear_scripts();
    SessionState next_start;
    EXPECT_EQ(bool(velmora::restore_session(next_start, store)), c.entry_kept);
    EXPECT_EQ(bool(next_start.current()), c.entry_kept);
  }

  // The platform cannot be reached at all.
  store.set_secret(kService, kAccountName, good);
  platform.stop();
  SessionState offline_start;
  EXPECT_FALSE(velmora::restore_session(offline_start, store));
  EXPECT_EQ(stored(), good);
  FakePlatform back_on_the_same_port({.port = platform.port()});
  back_on_the_same_port.start();
  // The session id is the platform's record: the one it gave is valid on the restarted platform.
  const auto cookie = velmora::parse_persisted_session(good)->cookie;
  back_on_the_same_port.route("GET", "/auth/oauth2/userinfo", [&](const velmora::fake::Request& request) {
    const bool same = request.header("Cookie") == cookie;
    return same ? velmora::fake::Response::json(200, kAccount.user.dump())
                : velmora::fake::Response::text(401, "");
  });
  SessionState healthy_start;
  EXPECT_TRUE(velmora::restore_session(healthy_start, store));
  EXPECT_TRUE(healthy_start.current());
}

TEST_F(SessionTest, SignOut) {
  // Without a session: only the error, the store untouched.
  const auto nobody = velmora::logout(state, store);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().message(), "Aucune session active");
  EXPECT_TRUE(store.calls().empty());

  // With a session: the platform hears it with the session's cookie.
  ASSERT_TRUE(sign_in());
  const auto cookie = state.client()->cookie_header();
  EXPECT_TRUE(velmora::logout(state, store));
  EXPECT_FALSE(state.current());
  EXPECT_FALSE(stored());
  const auto logouts = platform.requests_to("/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ("oneSessionId=" + logouts[0].cookie("oneSessionId").value_or(""), *cookie);

  // Platform unreachable and the store failing: still signed out locally.
  ASSERT_TRUE(sign_in());
  platform.stop();
  store.fail(Operation::Remove, "verrouillé");
  EXPECT_TRUE(velmora::logout(state, store));
  EXPECT_FALSE(state.current());
}

// Two sign-ins in flight: neither waits for the other, and the one that
// finishes last decides the current session.
TEST_F(SessionTest, ConcurrencyOverlappingSignIns) {
  FakePlatform slow;
  slow.script("GET", "/auth/oauth2/userinfo", {.delay = std::chrono::milliseconds(300)});
  slow.start();
  auto late = std::async(std::launch::async, [&] {
    return velmora::login(state, store, slow.url(), kAccount.email, kAccount.password);
  });
  ASSERT_TRUE(sign_in());
  EXPECT_EQ(current_url(), platform.url());
  ASSERT_TRUE(late.get());
  EXPECT_EQ(current_url(), slow.url());
  EXPECT_EQ(velmora::parse_persisted_session(*stored())->server_url, slow.url());
}

}  // namespace
