#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/credential_pieces.hpp"
#include "../support/proxy_credential_forms.hpp"
#include "../support/scoped_proxy_environment.hpp"
#include "../support/wait.hpp"
#include "fake_platform.hpp"
#include "plugins/minisign.hpp"
#include "plugins/updater.hpp"
#include "test_ca.hpp"
#include "testing/fake_app.hpp"
#include "testing/plugin_harness.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::shell::plugins::install_update;
using velmora::shell::plugins::MinisignPublicKey;
using velmora::shell::plugins::UpdateInfo;
using velmora::shell::plugins::Updater;
using velmora::shell::plugins::UpdaterSettings;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string base64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A key pair of minisign, made as a release manager would.
void make_key_pair(const fs::path& dir, const std::string& name) {
  run("minisign -G -W -p " + (dir / (name + ".pub")).string() + " -s " + (dir / (name + ".key")).string() +
      " </dev/null");
}

// The trusted comment of a release: product, version and file name.
std::string release_comment(const std::string& version,
                            const std::string& file = "velmora-desktop-installer") {
  return "velmora-desktop " + version + " " + file;
}

// The signature file's text for `file`, made with the minisign tool; an empty
// comment leaves minisign's own.
std::string sign(const fs::path& dir, const std::string& key, const fs::path& file,
                 const std::string& comment, const std::string& extra = "") {
  fs::path out = file.string() + ".minisig";
  run("minisign -S " + extra + " -s " + (dir / (key + ".key")).string() + " -m " + file.string() + " -x " +
      out.string() + (comment.empty() ? "" : " -t '" + comment + "'") + " </dev/null");
  return read_file(out);
}

// The update endpoint and its download, served over TLS by the fake platform
// with a certificate authority made for the test.
class UpdateServer {
 public:
  explicit UpdateServer(const velmora::fake::TestCertificates& certificates)
      : platform_(velmora::fake::FakePlatformOptions{.tls = certificates.tls()}) {
    platform_.route("GET", "/discover/desktop/latest.json", [this](const velmora::fake::Request&) {
      std::lock_guard lock(mutex_);
      ++manifest_requests_;
      return velmora::fake::Response::json(200, manifest_);
    });
    platform_.route("GET", "/download/*", [this](const velmora::fake::Request&) {
      std::lock_guard lock(mutex_);
      return velmora::fake::Response{200, {{"Content-Type", "application/octet-stream"}}, artifact_};
    });
    // A server that streams without end, and one that never sends a byte.
    const auto empty = [](const velmora::fake::Request&) { return velmora::fake::Response::text(200, ""); };
    platform_.route("GET", "/endless", empty);
    platform_.script("GET", "/endless", {.misbehaviour = velmora::fake::Script::Misbehaviour::EndlessBody});
    platform_.route("GET", "/silent", empty);
    platform_.script("GET", "/silent", {.misbehaviour = velmora::fake::Script::Misbehaviour::Hang});
    platform_.start();
  }
  std::string url(const std::string& path) const { return platform_.url() + path; }
  void serve(std::string manifest, std::string artifact) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(manifest);
    artifact_ = std::move(artifact);
  }
  int manifest_requests() {
    std::lock_guard lock(mutex_);
    return manifest_requests_;
  }

 private:
  velmora::fake::FakePlatform platform_;
  std::mutex mutex_;
  std::string manifest_, artifact_;
  int manifest_requests_ = 0;
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("updater-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "downloads");
    certificates_ = velmora::fake::make_test_certificates(dir_.string());
    make_key_pair(dir_, "release");
    server_ = std::make_unique<UpdateServer>(certificates_);
    installer_ = dir_ / "velmora-desktop-installer";
    ran_marker_ = dir_ / "installer-ran";
    std::ofstream(installer_) << "#!/bin/sh\necho \"$0\" > '" << ran_marker_.string() << "'\n";
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  UpdaterSettings settings() const {
    return {{server_->url("/discover/desktop/latest.json")},
            base64(read_file(dir_ / "release.pub")),
            "0.1.2",
            "",
            certificates_.ca_file,
            dir_ / "downloads",
            "velmora-desktop"};
  }

  // The application's settings as the program gives them to the shell.
  velmora::shell::AppContext plugin_context() const {
    velmora::shell::AppContext context;
    context.config.identifier = "fr.velmora.desktop";
    context.package.name = "velmora-desktop";
    context.package.version = {0, 1, 2, "", ""};
    context.config.plugins = {{"updater",
                               {{"endpoints", {server_->url("/discover/desktop/latest.json")}},
                                {"pubkey", base64(read_file(dir_ / "release.pub"))}}}};
    return context;
  }

  std::string manifest(const std::string& version, const std::string& signature_file,
                       const std::string& file = "velmora-desktop-installer") const {
    nlohmann::json platforms;
    platforms[velmora::shell::plugins::default_target()] = {{"url", server_->url("/download/" + file)},
                                                            {"signature", base64(signature_file)}};
    platforms["windows-x86_64"] = {{"url", "https://127.0.0.1:1/other.msi"}, {"signature", "AAAA"}};
    return nlohmann::json{{"version", version},
                          {"notes", "Corrections et nouveautés"},
                          {"pub_date", "2026-12-01T10:00:00Z"},
                          {"platforms", platforms}}
        .dump();
  }

  UpdateInfo offered(const Updater& updater) {
    auto update = updater.check();
    EXPECT_TRUE(update) << update.error();
    EXPECT_TRUE(update && update->has_value());
    return update && *update ? **update : UpdateInfo{};
  }

  // The marker exists as soon as the shell opens it: wait for its whole line.
  ::testing::AssertionResult installer_ran() {
    return velmora::testing::wait_until([&] { return read_file(ran_marker_).ends_with('\n'); },
                                        "the installer to run");
  }

  // An installer the refused update started would have started before this program,
  // started the same way after it: once this one has run, the other would have too.
  void expect_no_installer_ran(const std::string& why) {
    const fs::path later = dir_ / "later-ran";
    const std::string script = "echo > '" + later.string() + "'";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                              nullptr, nullptr));
    ASSERT_TRUE(velmora::testing::wait_until([&] { return fs::exists(later); }, "a later program to run"));
    fs::remove(later);
    EXPECT_FALSE(fs::exists(ran_marker_)) << why;
  }

  void expect_refused(const std::string& artifact, const std::string& signature_file, const std::string& why,
                      const std::string& version = "0.2.0",
                      const std::string& file = "velmora-desktop-installer") {
    server_->serve(manifest(version, signature_file, file), artifact);
    Updater updater(settings());
    auto app = velmora::shell::testing::FakeApp::create();
    auto update = offered(updater);
    auto installed = install_update(*app, updater, update);
    ASSERT_FALSE(installed) << why;
    EXPECT_TRUE(installed.error().starts_with("update refused: ")) << why << ": " << installed.error();
    EXPECT_FALSE(app->exit_code()) << why;
    EXPECT_TRUE(fs::is_empty(dir_ / "downloads")) << why;  // nothing written, so nothing could run
    expect_no_installer_ran(why);
  }

  fs::path dir_, installer_, ran_marker_;
  velmora::fake::TestCertificates certificates_;
  std::unique_ptr<UpdateServer> server_;
};

TEST_F(UpdaterTest, OffersOnlyANewerVersion) {
  std::string signature = sign(dir_, "release", installer_, release_comment("0.2.0"));
  struct Case {
    const char* version;
    bool offered;
  };
  for (auto [version, expected] : std::initializer_list<Case>{{"0.2.0", true},
                                                              {"0.1.3", true},
                                                              {"1.0.0-beta.1", true},
                                                              {"0.1.2", false},
                                                              {"0.1.2+build.7", false},
                                                              {"0.1.2-rc.1", false},
                                                              {"0.1.1", false},
                                                              {"0.0.9", false}}) {
    server_->serve(manifest(version, signature), read_file(installer_));
    auto update = Updater(settings()).check();
    ASSERT_TRUE(update) << version << ": " << update.error();
    EXPECT_EQ(update->has_value(), expected) << version;
    if (*update) {
      EXPECT_EQ((*update)->to_page_json(), (nlohmann::json{{"version", version},
                                                           {"currentVersion", "0.1.2"},
                                                           {"notes", "Corrections et nouveautés"},
                                                           {"date", "2026-12-01T10:00:00Z"}}));
    }
  }
}

TEST_F(UpdaterTest, BadManifestsAndUntrustedServersFailTheCheck) {
  for (const std::string& body : {std::string("not json"), std::string(R"({"version":"v0.2"})"),
                                  std::string(R"({"version":"0.3.0","platforms":{"windows-x86_64":{}}})")}) {
    server_->serve(body, "");
    EXPECT_FALSE(Updater(settings()).check()) << body;
  }
  server_->serve(manifest("0.2.0", sign(dir_, "release", installer_, release_comment("0.2.0"))),
                 read_file(installer_));
  auto system_roots_only = settings();
  system_roots_only.ca_file.clear();  // the test CA is not trusted: the server is refused
  EXPECT_FALSE(Updater(system_roots_only).check());
}

TEST_F(UpdaterTest, AGoodUpdateRunsTheInstallerAndEndsWithExitCodeZero) {
  server_->serve(manifest("0.2.0", sign(dir_, "release", installer_, release_comment("0.2.0"))),
                 read_file(installer_));
  Updater updater(settings());
  auto app = velmora::shell::testing::FakeApp::create();
  auto installed = install_update(*app, updater, offered(updater));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(app->exit_code(), 0);
  ASSERT_TRUE(installer_ran());
  // The program that ran is the verified download, not anything the manifest named.
  EXPECT_TRUE(read_file(ran_marker_).starts_with((dir_ / "downloads").string()));
}

TEST_F(UpdaterTest, TheLegacySignatureFormIsAcceptedToo) {
  server_->serve(manifest("0.2.0", sign(dir_, "release", installer_, release_comment("0.2.0"), "-l")),
                 read_file(installer_));
  Updater updater(settings());
  auto app = velmora::shell::testing::FakeApp::create();
  ASSERT_TRUE(install_update(*app, updater, offered(updater)));
  EXPECT_TRUE(installer_ran());
}

TEST_F(UpdaterTest, TamperedArtifactOrSignatureIsRefusedAndNothingRuns) {
  std::string artifact = read_file(installer_);
  std::string signature = sign(dir_, "release", installer_, release_comment("0.2.0"));

  expect_refused(artifact + "\nrm -rf ~\n", signature, "artifact changed after signing");

  make_key_pair(dir_, "intruder");
  expect_refused(artifact, sign(dir_, "intruder", installer_, release_comment("0.2.0")),
                 "signed with another key");

  std::string comment_changed = signature;
  comment_changed.replace(comment_changed.find("velmora-desktop 0.2.0"), 21, "velmora-desktop 9.9.9");
  expect_refused(artifact, comment_changed, "trusted comment changed");

  std::string sig_changed = signature;
  auto line = sig_changed.find('\n') + 20;
  sig_changed[line] = sig_changed[line] == 'A' ? 'B' : 'A';
  expect_refused(artifact, sig_changed, "signature bytes changed");
}

// A genuine release signed with the release key, offered under another version
// or file name than it was signed for (a rollback), is refused.
TEST_F(UpdaterTest, ASignatureMustNameTheOfferedVersionAndFile) {
  const std::string older = "velmora-desktop-0.2.0-x86_64";
  fs::copy_file(installer_, dir_ / older);
  const std::string artifact = read_file(dir_ / older);
  const std::string older_signature = sign(dir_, "release", dir_ / older, release_comment("0.2.0", older));

  struct Case {
    std::string signature, version, file, why;
  };
  const std::vector<Case> cases = {
      {older_signature, "9.9.9", older, "the older release offered as a newer version"},
      {older_signature, "0.2.0", "velmora-desktop-0.3.0-x86_64", "the older release under a newer file name"},
      {sign(dir_, "release", dir_ / older, ""), "0.2.0", older, "minisign's own trusted comment"},
      {sign(dir_, "release", dir_ / older, "other-app 0.2.0 " + older), "0.2.0", older, "another product"},
      {sign(dir_, "release", dir_ / older, release_comment("0.2.0", older) + " "), "0.2.0", older,
       "a trailing space"},
  };
  for (const auto& c : cases) {
    expect_refused(artifact, c.signature, c.why, c.version, c.file);
    fs::remove_all(dir_ / "downloads");
    fs::create_directories(dir_ / "downloads");
  }

  // Signed for what it is: installed, also when the address has a query.
  server_->serve(manifest("0.2.0", older_signature, older + "?channel=stable"), artifact);
  Updater updater(settings());
  auto app = velmora::shell::testing::FakeApp::create();
  auto installed = install_update(*app, updater, offered(updater));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_TRUE(installer_ran());
}

// The page's operations, with the endpoint and key taken from the application's settings.
TEST_F(UpdaterTest, PageOperationsCheckThenInstall) {
  auto app = velmora::shell::testing::FakeApp::create();
  velmora::shell::testing::FakePluginHost host(app, plugin_context());
  velmora::shell::plugins::UpdaterPlugin plugin(certificates_.ca_file);
  ASSERT_TRUE(plugin.setup(host));

  server_->serve(manifest("0.1.2", sign(dir_, "release", installer_, release_comment("0.1.2"))),
                 read_file(installer_));
  auto none = host.invoke(plugin, "check", nlohmann::json::object())->wait();
  ASSERT_TRUE(none && none->ok);
  EXPECT_EQ(none->json_text, "null");

  server_->serve(manifest("0.3.0", sign(dir_, "release", installer_, release_comment("0.3.0"))),
                 read_file(installer_));
  auto found = host.invoke(plugin, "check", nlohmann::json::object())->wait();
  ASSERT_TRUE(found && found->ok);
  EXPECT_EQ(nlohmann::json::parse(found->json_text)["version"], "0.3.0");

  host.invoke(plugin, "download_and_install", nlohmann::json::object());
  ASSERT_TRUE(app->wait_for([&] { return app->exit_code().has_value(); }, velmora::testing::wait_bound()));
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_TRUE(installer_ran());
}

// Proxy addresses whose name and password libcurl reads elsewhere than meant, or quotes: the
// check's message, as the page and the log get it, says what went wrong with no piece of them,
// and nothing reaches the server.
TEST_F(UpdaterTest, NoPieceOfTheProxysCredentialsInTheChecksMessage) {
  auto app = velmora::shell::testing::FakeApp::create();
  velmora::shell::testing::FakePluginHost host(app, plugin_context());
  velmora::shell::plugins::UpdaterPlugin plugin(certificates_.ca_file);
  ASSERT_TRUE(plugin.setup(host));
  server_->serve(manifest("0.3.0", sign(dir_, "release", installer_, release_comment("0.3.0"))),
                 read_file(installer_));
  velmora::fake::RefusingPort closed;
  const std::string port = closed.url().substr(closed.url().rfind(':') + 1);
  for (const auto& form : velmora::testing::proxy_credential_forms()) {
    const auto c = velmora::testing::with_closed_port(form, port);
    const velmora::testing::ScopedProxyEnvironment environment(c.environment);
    const auto checked = host.invoke(plugin, "check", nlohmann::json::object())->wait();
    ASSERT_TRUE(checked) << c.label;
    EXPECT_FALSE(checked->ok) << c.label;
    const std::string message = nlohmann::json::parse(checked->json_text);
    EXPECT_TRUE(message.starts_with("update check failed: " + server_->url("/discover/desktop/latest.json") +
                                    ": " + c.https_failure))
        << c.label << ": " << message;
    EXPECT_EQ(velmora::testing::credential_pieces_in(checked->json_text, c.secrets),
              std::vector<std::string>())
        << c.label;
  }
  EXPECT_EQ(server_->manifest_requests(), 0);
}

// The banner's record is installed when a check found that version, even if a later
// check found nothing; a version the plug-in did not find makes it check again.
TEST_F(UpdaterTest, PageInstallTakesTheShownVersionWhenACheckFoundIt) {
  struct Case {
    const char* name;
    bool later_check_finds_nothing;
    const char* shown;
    const char* manifest_at_install;
    int checks_by_install;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"found, then a check found nothing", true, "0.2.0", "0.1.2", 0},
           {"the page shows a newer version than the one found", false, "0.3.0", "0.3.0", 1},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove(ran_marker_);
    auto app = velmora::shell::testing::FakeApp::create();
    velmora::shell::testing::FakePluginHost host(app, plugin_context());
    velmora::shell::plugins::UpdaterPlugin plugin(certificates_.ca_file);
    ASSERT_TRUE(plugin.setup(host));
    const auto signature = [&](const std::string& version) {
      return sign(dir_, "release", installer_, release_comment(version));
    };

    server_->serve(manifest("0.2.0", signature("0.2.0")), read_file(installer_));
    auto found = host.invoke(plugin, "check", nlohmann::json::object())->wait();
    ASSERT_TRUE(found && found->ok);
    if (c.later_check_finds_nothing) {
      server_->serve(manifest("0.1.2", signature("0.1.2")), read_file(installer_));
      auto nothing = host.invoke(plugin, "check", nlohmann::json::object())->wait();
      ASSERT_TRUE(nothing && nothing->ok);
      EXPECT_EQ(nothing->json_text, "null");
    }

    server_->serve(manifest(c.manifest_at_install, signature(c.manifest_at_install)), read_file(installer_));
    const int checks = server_->manifest_requests();
    const nlohmann::json shown = {
        {"version", c.shown}, {"currentVersion", "0.1.2"}, {"notes", ""}, {"date", ""}};
    host.invoke(plugin, "download_and_install", {{"update", shown}});
    ASSERT_TRUE(app->wait_for([&] { return app->exit_code().has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(app->exit_code(), 0);
    EXPECT_TRUE(installer_ran());
    EXPECT_EQ(server_->manifest_requests() - checks, c.checks_by_install);
  }
}

TEST_F(UpdaterTest, PageInstallOfATamperedUpdateFailsAndTheProgramGoesOn) {
  auto app = velmora::shell::testing::FakeApp::create();
  velmora::shell::testing::FakePluginHost host(app, plugin_context());
  velmora::shell::plugins::UpdaterPlugin plugin(certificates_.ca_file);
  ASSERT_TRUE(plugin.setup(host));
  server_->serve(manifest("0.3.0", sign(dir_, "release", installer_, release_comment("0.3.0"))),
                 read_file(installer_) + "#");
  auto failed = host.invoke(plugin, "download_and_install", nlohmann::json::object())->wait();
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_NE(failed->json_text.find("update refused"), std::string::npos) << failed->json_text;
  EXPECT_FALSE(app->exit_code());
  expect_no_installer_ran("tampered update from the page");
}

// Neither the manifest nor the download can hold the updater without end or
// grow its memory past a cap; the next check and install work.
TEST_F(UpdaterTest, EndlessOrSilentAnswersFailAndAGoodUpdateStillInstalls) {
  using namespace std::chrono_literals;
  server_->serve(manifest("0.2.0", sign(dir_, "release", installer_, release_comment("0.2.0"))),
                 read_file(installer_));
  auto limited = settings();
  limited.manifest_limits = {.connect_timeout = 10s, .silence_limit = 2s, .max_body_bytes = 64 * 1024};
  limited.artifact_limits = {.connect_timeout = 10s, .silence_limit = 2s, .max_body_bytes = 128 * 1024};
  struct Case {
    const char* endpoint;
    std::string why;
  };
  for (const auto& c : {Case{"/endless", "réponse trop volumineuse (plus de 64 Kio)"},
                        Case{"/silent", "aucune donnée reçue depuis 2 s"}}) {
    auto failing = limited;
    failing.endpoints = {server_->url(c.endpoint)};
    auto checked = Updater(failing).check();
    ASSERT_FALSE(checked) << c.endpoint;
    EXPECT_NE(checked.error().find(c.why), std::string::npos) << checked.error();
  }

  Updater updater(limited);
  auto update = offered(updater);
  auto app = velmora::shell::testing::FakeApp::create();
  for (const auto& c : {Case{"/endless", "réponse trop volumineuse (plus de 128 Kio)"},
                        Case{"/silent", "aucune donnée reçue depuis 2 s"}}) {
    auto endless = update;
    endless.url = server_->url(c.endpoint);
    auto installed = install_update(*app, updater, endless);
    ASSERT_FALSE(installed) << c.endpoint;
    EXPECT_TRUE(installed.error().starts_with("update download failed: ")) << installed.error();
    EXPECT_NE(installed.error().find(c.why), std::string::npos) << installed.error();
    EXPECT_FALSE(app->exit_code());
    EXPECT_TRUE(fs::is_empty(dir_ / "downloads"));
  }

  ASSERT_TRUE(install_update(*app, updater, offered(updater)));
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_TRUE(installer_ran());
}

TEST(Minisign, PublicKeyReadsTheFileOrTheKeyLine) {
  auto dir = fs::temp_directory_path() / ("minisign-" + std::to_string(getpid()));
  fs::create_directories(dir);
  make_key_pair(dir, "k");
  std::string file = read_file(dir / "k.pub");
  auto from_file = MinisignPublicKey::parse(file);
  auto from_line = MinisignPublicKey::parse(file.substr(file.find('\n') + 1));
  ASSERT_TRUE(from_file);
  ASSERT_TRUE(from_line);
  EXPECT_EQ(from_file->key, from_line->key);
  EXPECT_EQ(from_file->key_id, from_line->key_id);
  EXPECT_FALSE(MinisignPublicKey::parse("untrusted comment: x\nnot base64!\n"));
  EXPECT_FALSE(MinisignPublicKey::parse("untrusted comment: x\nRWQ=\n"));
  fs::remove_all(dir);
}

}  // namespace
