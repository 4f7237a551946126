#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "pelmo_client.hpp"
#include "theme.hpp"

using namespace velmora;
using fake::FakePlatform;
using fake::Script;

namespace {

constexpr const char* kAllNull =
    R"({"skin":null,"headerColor":null,"siderColor":null,"primaryColor":null,"secondaryColor":null})";
constexpr const char* kSkinOnly =
    R"({"skin":"bleu-academie","headerColor":null,"siderColor":null,"primaryColor":null,"secondaryColor":null})";
constexpr const char* kThemePath = "/assets/themes/bleu-academie/dashboard.json";

Script answer(std::optional<int> status, std::optional<std::string> body = std::nullopt) {
  Script script;
  script.status = status;
  script.body = std::move(body);
  return script;
}

class ThemeTest : public testing::Test {
 protected:
  void SetUp() override { platform_.start(); }
  std::string theme() { return serialize_pelmo_theme(get_pelmo_theme(platform_.url())); }
  FakePlatform platform_;
};

}  // namespace

TEST_F(ThemeTest, SkinAndColoursOfItsFile) {
  EXPECT_EQ(
      theme(),
      R"({"skin":"bleu-academie","headerColor":"#1d3c6e","siderColor":"#f2f5fa","primaryColor":"#2a6ebb",)"
      R"("secondaryColor":"#f39200"})");
  const auto requests = platform_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].path, "/skin");
  EXPECT_EQ(requests[1].path, kThemePath);
  // The cookie "/skin" set travels with the second request, through the call's own store.
  EXPECT_EQ(requests[1].cookie("skin"), "bleu-academie");
}

TEST_F(ThemeTest, FailureTable) {
  struct Case {
    std::string label;
    std::optional<Script> skin;
    std::optional<Script> file;
    std::string answer;
    bool file_requested;
  };
  const std::vector<Case> cases = {
      {"skin 404", answer(404), std::nullopt, kAllNull, false},
      {"skin 401", answer(401), std::nullopt, kAllNull, false},
      {"skin HTML", answer(200, "<html></html>"), std::nullopt, kAllNull, false},
      {"skin empty", answer(200, R"({"skin":""})"), std::nullopt, kAllNull, false},
      {"skin null", answer(200, R"({"skin":null})"), std::nullopt, kAllNull, false},
      {"skin missing", answer(200, R"({"name":"x"})"), std::nullopt, kAllNull, false},
      {"skin number", answer(200, R"({"skin":3})"), std::nullopt, kAllNull, false},
      {"skin among others", answer(200, R"({"a":[1,{}],"skin":"bleu-academie","z":null})"), answer(404),
       kSkinOnly, true},
      {"file 404", std::nullopt, answer(404), kSkinOnly, true},
      {"file 500", std::nullopt, answer(500), kSkinOnly, true},
      {"file colour number", std::nullopt, answer(200, R"({"headerColor":"#fff","primaryColor":1})"),
       kSkinOnly, true},
      {"file other skin, two colours", std::nullopt,
       answer(200, R"({"skin":"autre","headerColor":"#111",)"
                   R"("primaryColor":"#222"})"),
       R"({"skin":"bleu-academie","headerColor":"#111","siderColor":null,"primaryColor":"#222","secondaryColor":null})",
       true},
      {"file array form", std::nullopt, answer(200, R"([null,"#1","#2","#3","#4"])"),
       R"({"skin":"bleu-academie","headerColor":"#1","siderColor":"#2","primaryColor":"#3","secondaryColor":"#4"})",
       true},
  };
  for (const auto& c : cases) {
    platform_.clear_scripts();
    platform_.clear_requests();
    if (c.skin) platform_.script("GET", "/skin", *c.skin);
    if (c.file) platform_.script("GET", kThemePath, *c.file);
    EXPECT_EQ(theme(), c.answer) << c.label;
    EXPECT_EQ(platform_.requests_to(kThemePath).size(), c.file_requested ? 1U : 0U) << c.label;
  }
}

TEST_F(ThemeTest, AddressesWithoutATheme) {
  // Not a URL, a mail link that takes no path, a port nobody listens on.
  for (const char* address : {"ent.example.fr", "mailto:someone@example.fr", "http://127.0.0.1:1"})
    EXPECT_EQ(serialize_pelmo_theme(get_pelmo_theme(address)), kAllNull) << address;
  EXPECT_TRUE(platform_.requests().empty());

  const auto closed = PelmoClient::create("http://127.0.0.1:1");
  ASSERT_TRUE(closed);
  EXPECT_TRUE(fetch_skin(*closed).error().is<AppError::Network>());
  EXPECT_TRUE(fetch_skin_theme(*closed, "x").error().is<AppError::Network>());
  const auto mail = PelmoClient::create("mailto:someone@example.fr");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(fetch_skin(*mail).error().is<AppError::Internal>());
}

TEST_F(ThemeTest, SessionCookiesStayWithTheirClient) {
  auto signed_in = PelmoClient::create(platform_.url());
  ASSERT_TRUE(signed_in);
  const auto account = FakePlatform::demo_account();
  ASSERT_TRUE(send_login_request(*signed_in, account.email, account.password));
  ASSERT_TRUE(signed_in->cookie_header());
  platform_.clear_requests();
  EXPECT_EQ(theme().find("\"skin\":\"bleu-academie\""), 1U);
  for (const auto& request : platform_.requests()) EXPECT_FALSE(request.cookie("oneSessionId"));
}
