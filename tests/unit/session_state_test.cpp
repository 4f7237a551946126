// The current session, its public view and the stored session (test double store).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/memory_credential_store.hpp"
#include "session.hpp"

namespace {

using velmora::PelmoClient;
using velmora::PersistedSession;
using velmora::Session;
using velmora::SessionState;
using velmora::UserInfo;
using velmora::platform::MemoryCredentialStore;

UserInfo user(const std::string& id) {
  auto parsed = velmora::parse_user_info(R"({"userId":")" + id + R"(","firstName":"Zoé","classId":"3B"})");
  EXPECT_TRUE(parsed);
  return *parsed;
}

Session session(const std::string& server_url, const std::string& user_id) {
  auto client = PelmoClient::create(server_url);
  EXPECT_TRUE(client);
  return Session{*client, user(user_id), server_url};
}

TEST(SessionState, EmptyThenReplacedThenCleared) {
  SessionState state;
  EXPECT_FALSE(state.current());
  ASSERT_FALSE(state.client());
  EXPECT_EQ(state.client().error().message(), "Aucune session active");

  state.replace(session("https://a.example.fr", "u1"));
  state.replace(session("https://b.example.fr/ent", "u2"));
  const auto info = state.current();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->server_url, "https://b.example.fr/ent");
  EXPECT_EQ(info->user.user_id, "u2");
  ASSERT_TRUE(state.client());
  EXPECT_EQ(state.client()->base_url().host(), "b.example.fr");

  state.clear();
  EXPECT_FALSE(state.current());
  EXPECT_FALSE(state.client());
}

TEST(SessionState, WatchersSeeEveryChangeUntilDropped) {
  SessionState state;
  int first = 0, second = 0;
  {
    auto watch_first = state.watch([&] {
      ++first;
      EXPECT_EQ(state.generation(), static_cast<std::uint64_t>(first));  // called after the change
    });
    auto watch_second = state.watch([&] { ++second; });
    state.replace(session("https://a.example.fr", "u1"));
    auto moved = std::move(watch_second);
    state.clear();
  }
  state.replace(session("https://a.example.fr", "u2"));
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
}

TEST(SessionState, SessionInfoIsCompactServerUrlThenUser) {
  const velmora::SessionInfo info{"https://ent.example.fr/\"x\"", user("u1")};
  EXPECT_EQ(velmora::serialize_session_info(info),
            R"({"server_url":"https://ent.example.fr/\"x\"","user":{"userId":"u1","username":null,)"
            R"("firstName":"Zoé","lastName":null,"type":null,"classId":"3B"}})");
}

TEST(PersistedSession, CompactJson) {
  const auto text =
      velmora::serialize_persisted_session({"https://ent.example.fr", "a=\"1\"; oneSessionId=x"});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"server_url":"https://ent.example.fr","cookie":"a=\"1\"; oneSessionId=x"})");
  const auto invalid = velmora::serialize_persisted_session({"https://ent.example.fr/\xff", "a=1"});
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().message().starts_with("Erreur interne: ")) << invalid.error().message();
}

TEST(PersistedSession, LenientReader) {
  const std::optional<PersistedSession> full = PersistedSession{"https://e.fr", "k=v"};
  const std::pair<const char*, std::optional<PersistedSession>> cases[] = {
      {R"({"server_url":"https://e.fr","cookie":"k=v"})", full},
      {" {\"cookie\":\"k=v\",\"extra\":[1,{\"cookie\":2}],\"server_url\":\"https://e.fr\"} \t\r\n", full},
      {R"(["https://e.fr","k=v"])", full},
      {R"({})", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {R"({"server_url":"https://e.fr"})", std::nullopt},
      {R"({"server_url":"https://e.fr","cookie":"k=v","cookie":"k=w"})", std::nullopt},
      {R"({"server_url":"https://e.fr","cookie":null})", std::nullopt},
      {R"({"server_url":"https://e.fr","cookie":"k=v"} x)", std::nullopt},
      {R"(["https://e.fr","k=v","more"])", std::nullopt},
      {R"(["https://e.fr",1])", std::nullopt},
      {R"("https://e.fr")", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(velmora::parse_persisted_session(text), expected) << text;
}

TEST(PersistedSession, StoreOperationsAndTheirFailures) {
  MemoryCredentialStore store;
  using Operation = MemoryCredentialStore::Operation;

  // Nothing stored; deleting nothing succeeds.
  auto loaded = velmora::load_persisted_session(store);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_TRUE(velmora::clear_persisted_session(store));

  // Saving twice keeps only the second text.
  ASSERT_TRUE(velmora::save_persisted_session(store, {"https://a.fr", "k=1"}));
  ASSERT_TRUE(velmora::save_persisted_session(store, {"https://b.fr", "k=2"}));
  EXPECT_EQ(store.secret("velmora-desktop", "session"), R"({"server_url":"https://b.fr","cookie":"k=2"})");
  loaded = velmora::load_persisted_session(store);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, (PersistedSession{"https://b.fr", "k=2"}));

  // An unreadable text reads as nothing and stays.
  store.set_secret("velmora-desktop", "session", "{}");
  loaded = velmora::load_persisted_session(store);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(store.secret("velmora-desktop", "session"), "{}");

  // Every store failure is SecureStorage with the store's message.
  for (const auto operation : {Operation::Open, Operation::Read, Operation::Write, Operation::Remove}) {
    store.fail(operation, "le trousseau est verrouillé");
    const auto load = velmora::load_persisted_session(store);
    const auto save = velmora::save_persisted_session(store, {"https://c.fr", "k=3"});
    const auto clear = velmora::clear_persisted_session(store);
    const std::string expected = "Erreur de stockage sécurisé: le trousseau est verrouillé";
    EXPECT_EQ(!load ? load.error().message() : "",
              operation == Operation::Open || operation == Operation::Read ? expected : "");
    EXPECT_EQ(!save ? save.error().message() : "",
              operation == Operation::Open || operation == Operation::Write ? expected : "");
    EXPECT_EQ(!clear ? clear.error().message() : "",
              operation == Operation::Open || operation == Operation::Remove ? expected : "");
    store.fail(operation, std::nullopt);
  }
  EXPECT_EQ(store.calls().front(), "open velmora-desktop/session");
}

// Several threads read, copy, replace and clear the session at once; run under TSan too.
TEST(SessionStateConcurrency, ReadersNeverSeeAHalfReplacedSession) {
  SessionState state;
  std::vector<Session> sessions;
  for (int i = 0; i < 4; ++i)
    sessions.push_back(
        session("https://host" + std::to_string(i) + ".example.fr", "user" + std::to_string(i)));

  std::atomic<bool> torn{false};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        switch ((i + t) % 4) {
          case 0:
            state.replace(sessions[(i + t) % sessions.size()]);
            break;
          case 1:
            if (i % 50 == 0) state.clear();
            break;
          case 2:
            if (const auto info = state.current()) {
              const std::string n = info->user.user_id.substr(4);
              if (info->server_url != "https://host" + n + ".example.fr") torn = true;
            }
            break;
          case 3:
            if (const auto client = state.client()) {
              if (!client->base_url().host()->starts_with("host")) torn = true;
            }
            break;
        }
      }
    });
  }
  threads.clear();
  EXPECT_FALSE(torn);
}

}  // namespace
