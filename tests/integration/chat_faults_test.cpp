// The chat WebSocket against servers that break the protocol or stop answering,
// while the connection opens or once it is open: the task gives the connection up
// and reconnects after its back-off.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/recorded_waits.hpp"
#include "../support/scoped_proxy_environment.hpp"
#include "../support/temp_config.hpp"
#include "../support/wait.hpp"
#include "chat_ws.hpp"
#include "config.hpp"
#include "fake_platform.hpp"
#include "pelmo_client.hpp"
#include "routes_chat.hpp"
#include "session.hpp"
#include "shell/testing/fake_app.hpp"
#include "silent_port.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

using testing::wait_bound;
using testing::wait_until;

// Sends stderr to a file that can be read while the task writes to it.
class StderrFile {
 public:
  StderrFile()
      : path_(std::filesystem::temp_directory_path() / ("velmora-stderr-" + std::to_string(::getpid()))) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    std::FILE* file = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(file), 2);
    std::fclose(file);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::filesystem::remove(path_);
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::size_t count(const std::string& needle) const {
    const std::string all = text();
    std::size_t n = 0;
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

class ChatFaults : public ::testing::Test {
 protected:
  testing::TempConfigHome config_home;
  std::shared_ptr<shell::testing::FakeApp> app = shell::testing::FakeApp::create();
  std::shared_ptr<SessionState> sessions = std::make_shared<SessionState>();

  void SetUp() override {
    app->manage(sessions);
    ChatKeepAlive short_keep_alive;
    short_keep_alive.tcp_idle = 1s;
    short_keep_alive.tcp_interval = 1s;
    short_keep_alive.tcp_probes = 2;
    short_keep_alive.silence_limit = 2s;
    set_chat_keep_alive(short_keep_alive);
  }
  void TearDown() override {
    set_chat_keep_alive({});
    set_chat_setup_limit(default_chat_setup_limit);
  }

  void hold_session(const std::string& server_url, const std::string& cookie) {
    auto client = PelmoClient::create(server_url);
    ASSERT_TRUE(client);
    client->restore_cookies(cookie);
    sessions->replace(Session{*client, *parse_user_info(R"({"userId":"u1"})"), server_url});
  }

  // Runs the loop until it returns by itself; stops it (and fails) past the bound.
  void run_loop(const Clock& clock) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::jthread loop([&](std::stop_token stop) {
      chat_ws_loop(app, stop, clock);
      done.set_value();
    });
    EXPECT_EQ(finished.wait_for(wait_bound()), std::future_status::ready)
        << "the task never gave the connection up";
  }
};

// A platform whose chat WebSocket completes the handshake, sends `bytes` as they
// are, then closes once the client has answered (its close frame) or left.
class RawFrameServer {
 public:
  explicit RawFrameServer(std::string bytes) {
    platform_.on_websocket("/chat/ws", [this, bytes = std::move(bytes)](fake::WebSocketSession& session) {
      ++connections_;
      session.send_raw(bytes);
      (void)session.read_text();
    });
    platform_.start();
  }
  std::string url() const { return platform_.url(); }
  int connections() const { return connections_; }

 private:
  std::atomic<int> connections_{0};
  fake::FakePlatform platform_;
};

TEST_F(ChatFaults, ConcurrencyBrokenFramesEndTheConnectionAndTheTaskReconnects) {
  struct Case {
    std::string label;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"reserved opcode", std::string("\x83\x05hello", 7)},
      {"masked frame from the server", std::string("\x81\x85\x01\x02\x03\x04hello", 11)},
      {"text that is not UTF-8", std::string("\x81\x02\xff\xfe", 4)},
      // 2^40 bytes announced: refused from the header, never awaited.
      {"oversized frame", std::string("\x82\x7f\x00\x00\x01\x00\x00\x00\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    RawFrameServer server(c.bytes);
    hold_session(server.url(), "oneSessionId=x");
    RecordedWaits recorded(2);
    StderrFile err;
    run_loop(recorded.clock());
    EXPECT_EQ(recorded.seconds(), (std::vector<std::chrono::seconds>{3s, 6s})) << c.label;
    EXPECT_EQ(server.connections(), 2) << c.label;
    EXPECT_EQ(err.count("connecté à"), 2u) << c.label << "\n" << err.text();
  }
}

// The fake platform as a process of its own, so it can be stopped with SIGSTOP.
class PlatformProcess {
 public:
  PlatformProcess() {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string program = VELMORA_BINARY_DIR "/tests/fake_platform/fake-platform";
      ::execl(program.c_str(), program.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // "fake platform on http://127.0.0.1:<port> (...)"
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const auto start = line.find("http://");
    if (start != std::string::npos) url_ = line.substr(start, line.find(' ', start) - start);
  }
  ~PlatformProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& url() const { return url_; }
  void signal(int number) const { ::kill(pid_, number); }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

TEST_F(ChatFaults, ConcurrencyStoppedServerIsNoticedAndTheTaskReconnects) {
  PlatformProcess platform;
  ASSERT_FALSE(platform.url().empty());
  auto client = PelmoClient::create(platform.url());
  ASSERT_TRUE(client);
  const auto account = fake::FakePlatform::demo_account();
  ASSERT_TRUE(send_login_request(*client, account.email, account.password));
  const auto cookie = client->cookie_header();
  ASSERT_TRUE(cookie);
  hold_session(platform.url(), *cookie);

  // Connected, stopped, given up; on the back-off the server runs again and the
  // task reconnects; stopped once more, given up again: the loop ends on its second wait.
  StderrFile err;
  RecordedWaits recorded(2, [&](std::size_t count) {
    if (count == 1) platform.signal(SIGCONT);
  });
  std::promise<void> done;
  auto finished = done.get_future();
  std::jthread loop([&](std::stop_token stop) {
    chat_ws_loop(app, stop, recorded.clock());
    done.set_value();
  });
  ASSERT_TRUE(wait_until([&] { return err.count("connecté à") == 1; })) << err.text();
  platform.signal(SIGSTOP);
  ASSERT_TRUE(wait_until([&] { return err.count("connecté à") == 2; })) << err.text();
  platform.signal(SIGSTOP);
  ASSERT_EQ(finished.wait_for(wait_bound()), std::future_status::ready) << err.text();
  EXPECT_EQ(recorded.seconds(), (std::vector<std::chrono::seconds>{3s, 6s}));
  EXPECT_EQ(err.count("\n"), 4u) << err.text();  // two connections, each given up with a message
}

TEST_F(ChatFaults, ConcurrencyAStalledStepOfOpeningIsGivenUpAndTheNextAttemptRings) {
  fake::SilentPort silent;
  fake::SilentPort full(fake::SilentPort::Queue::Full);
  fake::FakePlatform platform;
  fake::ChatSocket chat(platform);
  platform.start();
  chat.script({{{R"({"event":"call-started","startedBy":"other","roomId":"r1","voiceOnly":true})"}},
               fake::ChatScript::End::Close});
  const std::string cookie = "oneSessionId=" + platform.open_session(fake::FakePlatform::demo_account());
  // Calls are not announced, so their expiries do not share the loop's recorded sleeps; the page still rings.
  UserPreferences prefs;
  prefs.notifications.videoconference = false;
  ASSERT_TRUE(write_preferences(prefs));

  struct Case {
    std::string label;
    std::string server_url;
    std::map<std::string, std::string> proxy_environment;
    std::string stalled_step;
  };
  const std::vector<Case> cases = {
      {"TCP connect", full.url("http"), {}, "connexion TCP à 127.0.0.1:"},
      {"TLS handshake", silent.url("https"), {}, "négociation TLS avec 127.0.0.1:"},
      {"WebSocket upgrade", silent.url("http"), {}, "négociation WebSocket avec ws://127.0.0.1:"},
      {"proxy's tunnel",
       platform.url(),
       {{"http_proxy", silent.url()}},
       "tunnel par le proxy " + silent.url()},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    set_chat_setup_limit(1s);
    std::optional<testing::ScopedProxyEnvironment> environment(std::in_place, c.proxy_environment);
    hold_session(c.server_url, cookie);
    // On the back-off the network is back: the platform answers, directly.
    RecordedWaits recorded(2, [&](std::size_t count) {
      if (count != 1) return;
      set_chat_setup_limit(default_chat_setup_limit);
      environment.reset();
      hold_session(platform.url(), cookie);
    });
    StderrFile err;
    run_loop(recorded.clock());

    EXPECT_EQ(recorded.seconds(), (std::vector<std::chrono::seconds>{3s, 3s})) << c.label;
    std::vector<std::string> lines;
    std::istringstream text(err.text());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << c.label << "\n" << err.text();
    EXPECT_EQ(lines[0].rfind("[chat-ws] " + c.stalled_step, 0), 0u) << c.label << ": " << lines[0];
    EXPECT_NE(lines[0].find(": pas de réponse en 1 s ("), std::string::npos) << c.label << ": " << lines[0];
    EXPECT_EQ(lines[1], "[chat-ws] connecté à ws://127.0.0.1:" + std::to_string(platform.port()) + "/chat/ws")
        << c.label;
    EXPECT_EQ(app->payloads_of("incoming-call").size(), i + 1) << c.label;
  }
}

}  // namespace
}  // namespace velmora
