// The platform client against the fake platform over loopback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "fake_platform.hpp"
#include "pelmo_client.hpp"
#include "test_ca.hpp"

namespace {

using velmora::AppError;
using velmora::PelmoClient;
using velmora::PlatformRequest;
using velmora::fake::FakePlatform;
using velmora::fake::Script;

constexpr const char* kProfileFailure = "Impossible de récupérer le profil utilisateur";

class PelmoClientTest : public testing::Test {
 protected:
  void SetUp() override { platform.start(); }

  PelmoClient client(const std::string& suffix = "") {
    auto made = PelmoClient::create(platform.url() + suffix);
    EXPECT_TRUE(made) << made.error().message();
    return *made;
  }
  // Signs the demo account in, so the client holds a valid session cookie.
  PelmoClient signed_in_client() {
    PelmoClient made = client();
    const auto account = FakePlatform::demo_account();
    const auto answer = velmora::send_login_request(made, account.email, account.password);
    EXPECT_TRUE(answer && answer->status == 302);
    return made;
  }

  FakePlatform platform;
};

TEST_F(PelmoClientTest, UserRecordOutcomes) {
  struct Case {
    const char* name;
    Script script;
    std::string expected;  // the body's userId, or the error's display text
  };
  const std::string location_path = "/somewhere/else";
  const Case cases[] = {
      {"200 record", {}, "8f2c1e04-5b7a-4d0e-9a51-3c6b2d7e9f10"},
      {"201 record", {.status = 201}, "8f2c1e04-5b7a-4d0e-9a51-3c6b2d7e9f10"},
      {"200 not JSON", {.status = 200, .body = "<html>hello</html>"}, "Erreur réseau: "},
      {"200 without userId", {.status = 200, .body = R"({"username":"x"})"}, "Erreur réseau: "},
      {"401 with a body", {.status = 401, .body = R"({"userId":"u"})"}, "Aucune session active"},
      {"403",
       {.status = 403},
       "Erreur du serveur Velmora (403): Impossible de récupérer le profil utilisateur"},
      {"302 not followed",
       {.status = 302, .headers = {{"Location", location_path}}},
       "Erreur du serveur Velmora (302): Impossible de récupérer le profil utilisateur"},
      {"500",
       {.status = 500},
       "Erreur du serveur Velmora (500): Impossible de récupérer le profil utilisateur"},
      {"garbage answer", {.misbehaviour = Script::Misbehaviour::Garbage}, "Erreur réseau: "},
      {"closed mid-body", {.misbehaviour = Script::Misbehaviour::CloseMidBody}, "Erreur réseau: "},
  };
  const PelmoClient session = signed_in_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.script("GET", "/auth/oauth2/userinfo", c.script);
    const auto user = velmora::fetch_user_info(session);
    const std::string outcome = user ? user->user_id : user.error().message();
    if (c.expected == "Erreur réseau: ") {
      ASSERT_FALSE(user);
      EXPECT_TRUE(user.error().is<AppError::Network>()) << outcome;
      EXPECT_GT(outcome.size(), c.expected.size()) << "the lower error's message is kept";
    } else {
      EXPECT_EQ(outcome, c.expected);
    }
  }
  EXPECT_TRUE(platform.requests_to(location_path).empty());
}

TEST_F(PelmoClientTest, RequestCarriesUserAgentAndCookiesOnlyToTheRequestPath) {
  // A server address with a path and a query: every request goes to its own path on the same origin.
  const PelmoClient session = client("/ent/portail?profil=eleve#top");
  const auto account = FakePlatform::demo_account();
  ASSERT_TRUE(velmora::send_login_request(session, account.email, account.password));
  platform.clear_requests();
  ASSERT_TRUE(velmora::fetch_user_info(session));

  const auto requests = platform.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/auth/oauth2/userinfo");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[0].header("User-Agent"), "velmora-desktop");
  EXPECT_TRUE(requests[0].cookie("oneSessionId"));
}

TEST_F(PelmoClientTest, SignInFormEncoding) {
  const PelmoClient fresh = client();
  const auto answer = velmora::send_login_request(fresh, "jeanne martin", "a&b=c+d%é");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);  // unknown account: the sign-in page again
  const auto requests = platform.requests_to("/auth/login");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "email=jeanne+martin&password=a%26b%3Dc%2Bd%25%C3%A9");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  const auto form = requests[0].form();
  ASSERT_EQ(form.size(), 2u);
  EXPECT_EQ(form[1].second, "a&b=c+d%é");
  EXPECT_EQ(velmora::form_urlencode({{"a", "*-._~ "}, {"", ""}}), "a=*-._%7E+&=");
}

TEST_F(PelmoClientTest, CookiesOfRejectedAnswersAreStored) {
  for (const int status : {401, 500}) {
    SCOPED_TRACE(status);
    const PelmoClient fresh = client();
    const std::string name = "c" + std::to_string(status);
    platform.script("GET", "/auth/oauth2/userinfo",
                    {.status = status, .headers = {{"Set-Cookie", name + "=1; Path=/"}}});
    EXPECT_FALSE(velmora::fetch_user_info(fresh));
    EXPECT_EQ(fresh.cookie_header(), name + "=1");
  }
}

TEST_F(PelmoClientTest, CookieHeader) {
  struct Case {
    const char* name;
    std::vector<std::string> set_cookies;
    std::vector<std::string> expected_pairs;  // empty: absent
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"two cookies", {"a=1; Path=/", "b=two"}, {"a=1", "b=two"}},
      {"another path only", {"a=1; Path=/other"}, {}},
      {"secure over plain HTTP", {"a=1; Secure"}, {}},
      {"expired", {"a=1; Max-Age=0"}, {}},
      {"non-ASCII value", {"a=1", "b=\xc3\xa9t\xc3\xa9"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PelmoClient fresh = client();
    Script script{.status = 200};
    for (const auto& value : c.set_cookies) script.headers.emplace_back("Set-Cookie", value);
    platform.script("GET", "/set", script);
    ASSERT_TRUE(fresh.send(PlatformRequest::get("/set"), velmora::ReadBody::Never));
    const auto header = fresh.cookie_header();
    if (c.expected_pairs.empty()) {
      EXPECT_FALSE(header) << *header;
      continue;
    }
    ASSERT_TRUE(header);
    // The store's order is not defined.
    const std::string forward =
        c.expected_pairs.size() == 2 ? c.expected_pairs[0] + "; " + c.expected_pairs[1] : c.expected_pairs[0];
    const std::string backward =
        c.expected_pairs.size() == 2 ? c.expected_pairs[1] + "; " + c.expected_pairs[0] : c.expected_pairs[0];
    EXPECT_TRUE(*header == forward || *header == backward) << *header;
  }
}

TEST_F(PelmoClientTest, CopiesShareTheCookieStore) {
  const PelmoClient original = client();
  const PelmoClient copy = original;
  const auto account = FakePlatform::demo_account();
  ASSERT_TRUE(velmora::send_login_request(copy, account.email, account.password));
  EXPECT_TRUE(original.cookie_header());
  EXPECT_TRUE(velmora::fetch_user_info(original));
}

TEST_F(PelmoClientTest, RestoredCookiesAreSentAgain) {
  const PelmoClient fresh = client("/ent/");
  fresh.restore_cookies("lang=fr; oneSessionId=abc; broken; =x");
  ASSERT_TRUE(fresh.send(PlatformRequest::get("/ent/page"), velmora::ReadBody::Never));
  const auto request = platform.requests().back();
  EXPECT_EQ(request.cookie("lang"), "fr");
  EXPECT_EQ(request.cookie("oneSessionId"), "abc");
}

TEST(PelmoClientAddress, AddressesThatCannotServe) {
  const auto schemeless = PelmoClient::create("ent.example.fr");
  ASSERT_FALSE(schemeless);
  EXPECT_TRUE(schemeless.error().is<AppError::Config>());
  EXPECT_TRUE(schemeless.error().message().starts_with("Configuration invalide: URL du serveur invalide: "))
      << schemeless.error().message();
  EXPECT_GT(schemeless.error().message().size(),
            std::string("Configuration invalide: URL du serveur invalide: ").size());

  // Escapes in a host are decoded: a host holding a delimiter would print as another address.
  for (const std::string server : {"https://ent.example.fr%2Fautre.example", "http://0%234", "http://a%25b/"}) {
    const auto split = PelmoClient::create(server);
    ASSERT_FALSE(split) << server;
    EXPECT_TRUE(split.error().message().starts_with("Configuration invalide: URL du serveur invalide: hôte invalide: "))
        << split.error().message();
  }
  EXPECT_TRUE(PelmoClient::create("https://%C3%A9cole.example.fr/"));

  // A mail link parses but has no place for a path: every request fails before sending.
  const auto mail = PelmoClient::create("mailto:direction@example.fr");
  ASSERT_TRUE(mail);
  const auto user = velmora::fetch_user_info(*mail);
  ASSERT_FALSE(user);
  EXPECT_TRUE(user.error().is<AppError::Internal>());
  EXPECT_TRUE(user.error().message().starts_with("Erreur interne: URL invalide (/auth/oauth2/userinfo): "))
      << user.error().message();
  const auto login = velmora::send_login_request(*mail, "a", "b");
  ASSERT_FALSE(login);
  EXPECT_TRUE(login.error().message().starts_with("Erreur interne: URL invalide (/auth/login): "));
}

TEST(PelmoClientAddress, NobodyListeningIsANetworkError) {
  std::string url;
  {
    FakePlatform gone;
    gone.start();
    url = gone.url();
  }
  const auto client = PelmoClient::create(url);
  ASSERT_TRUE(client);
  const auto user = velmora::fetch_user_info(*client);
  ASSERT_FALSE(user);
  EXPECT_TRUE(user.error().is<AppError::Network>());
  EXPECT_NE(user.error().message().find("127.0.0.1"), std::string::npos) << user.error().message();
}

// A hung request holds only its own caller: a copy of the same client still gets answers.
TEST_F(PelmoClientTest, ConcurrencyHungRequestBlocksNoOther) {
  const PelmoClient session = signed_in_client();
  platform.script("GET", "/hang", {.misbehaviour = Script::Misbehaviour::Hang});
  auto hung = std::async(std::launch::async,
                         [copy = session] { return copy.fetch(PlatformRequest::get("/hang"), "hung"); });
  std::vector<std::future<bool>> others;
  for (int i = 0; i < 4; ++i)
    others.push_back(
        std::async(std::launch::async, [copy = session] { return bool(velmora::fetch_user_info(copy)); }));
  for (auto& other : others) EXPECT_TRUE(other.get());
  EXPECT_EQ(hung.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  platform.stop();  // releases the hung request
  const auto outcome = hung.get();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is<AppError::Network>());
}

class PelmoClientTls : public testing::Test {
 protected:
  void SetUp() override {
    directory = std::filesystem::temp_directory_path() /
                ("velmora-tls-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory / "trusted");
    std::filesystem::create_directories(directory / "other");
    trusted = velmora::fake::make_test_certificates((directory / "trusted").string());
    other = velmora::fake::make_test_certificates((directory / "other").string());
    platform.emplace(velmora::fake::FakePlatformOptions{.tls = trusted.tls()});
    platform->start();
  }
  void TearDown() override {
    platform.reset();
    std::filesystem::remove_all(directory);
  }

  std::filesystem::path directory;
  velmora::fake::TestCertificates trusted;
  velmora::fake::TestCertificates other;
  std::optional<FakePlatform> platform;
};

TEST_F(PelmoClientTls, TrustedCertificateSignsIn) {
  ASSERT_TRUE(platform->url().starts_with("https://127.0.0.1:"));
  const auto client = PelmoClient::create(platform->url(), trusted.ca_file);
  ASSERT_TRUE(client);
  const auto account = FakePlatform::demo_account();
  const auto answer = velmora::send_login_request(*client, account.email, account.password);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 302);
  const auto user = velmora::fetch_user_info(*client);
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(user->first_name, "Jeanne");
}

TEST_F(PelmoClientTls, UntrustedCertificateIsANetworkError) {
  for (const auto& client :
       {PelmoClient::create(platform->url()), PelmoClient::create(platform->url(), other.ca_file)}) {
    ASSERT_TRUE(client);
    const auto user = velmora::fetch_user_info(*client);
    ASSERT_FALSE(user);
    EXPECT_TRUE(user.error().is<AppError::Network>()) << user.error().message();
  }
  EXPECT_TRUE(platform->requests().empty());
}

}  // namespace
