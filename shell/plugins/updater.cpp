/*
 * Finds, downloads, verifies and starts application updates. check fetches the manifest over HTTPS
 * from the configured endpoints and turns it into an UpdateInfo when its version is newer than the
 * package's. download fetches the artifact and checks its minisign signature and trusted comment
 * before writing a fresh temporary file. install_update then starts that file and exits.
 * UpdaterPlugin builds the settings in setup and hands each page request to the app's spawn as a
 * task; the tasks share the last update found under a mutex.
 */
#include "updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <glib.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "minisign.hpp"
#include "semver.hpp"

namespace velmora::shell::plugins {
namespace {

// Collects one response body; the guard applies the transfer limits passed to fetch.
struct Download {
  explicit Download(const TransferLimits& limits) : guard(limits) {}
  std::string body;
  TransferGuard guard;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& download = *static_cast<Download*>(user);
  // Returning fewer bytes than curl offered makes it abort the transfer with a write error, which
  // is how an over-limit body stops.
  return download.guard.append(download.body, data, size * count) ? size * count : 0;
}

std::string text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What the signature of this update must vouch for.
std::expected<std::string, std::string> expected_trusted_comment(const std::string& product,
                                                                 const UpdateInfo& update) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(update.url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    std::string message = error ? error->message : "invalid address";
    g_clear_error(&error);
    return std::unexpected("update address " + update.url + ": " + message);
  }
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  // Takes the text after the last slash of the path; a path with no slash is used whole, since
  // npos plus one is zero. For product "velmora", version "1.2.0" and path
  // "/releases/velmora-1.2.0.run", the comment must be "velmora 1.2.0 velmora-1.2.0.run". A path
  // ending in a slash is refused.
  std::string file = path.substr(path.rfind('/') + 1);
  if (file.empty()) return std::unexpected("update address " + update.url + " names no file");
  return product + " " + update.version + " " + file;
}

}  // namespace

// Chosen at compile time from the compiler's architecture macros.
std::string default_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

nlohmann::json UpdateInfo::to_page_json() const {
  return {{"version", version}, {"currentVersion", current_version}, {"notes", notes}, {"date", pub_date}};
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {
  if (settings_.target.empty()) settings_.target = default_target();
}

std::expected<std::string, std::string> Updater::fetch(const std::string& url,
                                                       const TransferLimits& limits) const {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string("cannot start an HTTP request"));
  Download download(limits);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Updates come over verified HTTPS only, redirects included.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, ("velmora-desktop/" + settings_.current_version).c_str());
  // Keeps curl from using signals for its timeouts, which matters because fetch runs inside
  // spawned tasks.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  if (!settings_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
  download.guard.attach(curl);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // A transport failure is reported before the status, worded by the guard for the curl code.
  // After redirects, any status other than exactly 200 is an error.
  if (code != CURLE_OK) return std::unexpected(url + ": " + download.guard.failure(code));
  if (status != 200) return std::unexpected(url + ": HTTP status " + std::to_string(status));
  return std::move(download.body);
}

std::expected<std::optional<UpdateInfo>, std::string> Updater::read_manifest(const std::string& text) const {
  auto manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return std::unexpected(std::string("manifest is not JSON"));
  auto offered = parse_semver(text_member(manifest, "version"));
  if (!offered) return std::unexpected(std::string("manifest has no valid version"));
  auto current = parse_semver(settings_.current_version);
  if (!current) return std::unexpected("invalid current version " + settings_.current_version);
  // An offer that is not newer is an empty answer, not an error, and it is decided before the
  // platforms are read. So a manifest missing this platform only fails when it offers something
  // newer. For example, 1.2.0 offered against 1.2.0 compares to 0 and answers nothing.
  if (compare_semver(*offered, *current) <= 0) return std::optional<UpdateInfo>();

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(settings_.target) ||
      !(*platforms)[settings_.target].is_object()) {
    return std::unexpected("manifest has no update for " + settings_.target);
  }
  const auto& platform = (*platforms)[settings_.target];
  // The version kept is the manifest's own text, because the trusted comment and the page's shown
  // version are compared against it exactly.
  UpdateInfo info{text_member(manifest, "version"), settings_.current_version,
                  text_member(manifest, "notes"),   text_member(manifest, "pub_date"),
                  text_member(platform, "url"),     text_member(platform, "signature")};
  if (info.url.empty() || info.signature.empty()) {
    return std::unexpected("manifest entry for " + settings_.target + " lacks its url or signature");
  }
  return info;
}

// Stops at the first endpoint that returns a body; that manifest decides the answer even when
// read_manifest rejects it. Later endpoints are tried only after a fetch fails, and the failure
// messages are joined with "; ".
std::expected<std::optional<UpdateInfo>, std::string> Updater::check() const {
  std::string failures;
  for (const auto& endpoint : settings_.endpoints) {
    auto text = fetch(endpoint, settings_.manifest_limits);
    if (text) return read_manifest(*text);
    failures += (failures.empty() ? "" : "; ") + text.error();
  }
  return std::unexpected("update check failed: " +
                         (failures.empty() ? std::string("no endpoint") : failures));
}

std::expected<std::filesystem::path, std::string> Updater::download(const UpdateInfo& update) const {
  // The key, the signature and the expected comment are all prepared before any network use, so a
  // bad configuration fails without downloading anything.
  auto key_file = base64_decode(settings_.pubkey);
  if (!key_file) return std::unexpected("update public key: " + key_file.error());
  auto key = MinisignPublicKey::parse(*key_file);
  if (!key) return std::unexpected("update public key: " + key.error());
  auto signature = base64_decode(update.signature);
  if (!signature) return std::unexpected("update signature: " + signature.error());
  auto expected_comment = expected_trusted_comment(settings_.product, update);
  if (!expected_comment) return std::unexpected(expected_comment.error());

  auto artifact = fetch(update.url, settings_.artifact_limits);
  if (!artifact) return std::unexpected("update download failed: " + artifact.error());
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(artifact->data()), artifact->size());
  auto comment = verify_minisign(*key, bytes, *signature);
  if (!comment) return std::unexpected("update refused: " + comment.error());
  // A genuine release offered under another version or file name (a rollback) stops here.
  if (*comment != *expected_comment) {
    return std::unexpected("update refused: the signature is for \"" + *comment + "\", not \"" +
                           *expected_comment + "\"");
  }

  std::error_code ec;
  std::filesystem::create_directories(settings_.download_folder, ec);
  // g_mkstemp_full replaces the six X's with a unique suffix in place, which is why path must be a
  // mutable string. Mode 0700 lets only the owner read, write and run the installer.
  std::string path = (settings_.download_folder / "velmora-desktop-installer-XXXXXX").string();
  int fd = g_mkstemp_full(path.data(), O_WRONLY | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected("cannot write the installer in " + settings_.download_folder.string());
  std::size_t written = 0;
  while (written < artifact->size()) {
    ssize_t n = ::write(fd, artifact->data() + written, artifact->size() - written);
    // A failed or zero-length write ends the loop; the short count then fails the check below.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The fsync comes before close so the installer's bytes are on disk before it is run.
  bool ok = written == artifact->size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    // A partial installer is removed; any error from the removal is ignored.
    std::filesystem::remove(path, ec);
    return std::unexpected("cannot write the installer " + path);
  }
  return std::filesystem::path(path);
}

std::expected<void, std::string> Updater::launch(const std::filesystem::path& installer) {
  std::string program = installer.string();
  // argv[0] is the installer's full path. Without G_SPAWN_SEARCH_PATH, GLib runs it directly, in
  // the inherited working directory and environment.
  gchar* argv[] = {program.data(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::string message = error ? error->message : "unknown failure";
    g_clear_error(&error);
    return std::unexpected("cannot start the installer: " + message);
  }
  return {};
}

ShellResult install_update(AppHandle& app, const Updater& updater, const UpdateInfo& update) {
  auto installer = updater.download(update);
  if (!installer) return std::unexpected(installer.error());
  if (auto started = Updater::launch(*installer); !started) return std::unexpected(started.error());
  // Exit is requested only after the installer process has started.
  app.exit(0);
  return {};
}

struct UpdaterPlugin::Shared {
  explicit Shared(UpdaterSettings settings) : updater(std::move(settings)) {}
  // check and download are const, so workers use the updater without the mutex; the mutex guards
  // found only.
  const Updater updater;
  std::mutex mutex;
  // The last update a check found. A later check that finds none leaves it, as the
  // page keeps offering it: installing what the page shows must still work.
  std::optional<UpdateInfo> found;
};

ShellResult UpdaterPlugin::setup(PluginHost& host) {
  const auto& context = host.context();
  UpdaterSettings settings;
  // With no "updater" entry, an empty object is used, leaving no endpoints and no key, so every
  // check fails with "no endpoint".
  const auto& config = context.config.plugins.contains("updater") ? context.config.plugins["updater"]
                                                                  : nlohmann::json::object();
  if (auto endpoints = config.find("endpoints"); endpoints != config.end() && endpoints->is_array()) {
    for (const auto& endpoint : *endpoints) {
      if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  settings.pubkey = text_member(config, "pubkey");
  settings.current_version = to_string(context.package.version);
  settings.product = context.package.name;
  // target is left empty, so the Updater constructor fills in default_target().
  settings.ca_file = ca_file_;
  settings.download_folder =
      std::filesystem::path(g_get_user_cache_dir()) / context.config.identifier / "updates";
  shared_ = std::make_shared<Shared>(std::move(settings));
  return {};
}

bool UpdaterPlugin::handle(std::string_view operation, Invocation& call) {
  bool install = operation == "download_and_install";
  if (operation != "check" && !install) return false;
  // The version of the record the page shows, if it passed one.
  std::optional<std::string> shown;
  // A missing or malformed update argument just leaves shown empty, which forces a fresh check.
  if (auto update = arg<nlohmann::json>(call, "update"); update && update->is_object()) {
    if (auto version = update->find("version"); version != update->end() && version->is_string())
      shown = version->get<std::string>();
  }
  // Network work: on a worker, never on the main thread.
  auto task = [shared = shared_, app = call.app, responder = call.responder, install,
               shown = std::move(shown)](std::stop_token) {
    std::optional<UpdateInfo> update;
    // An install reuses the remembered update only when its version equals the one the page shows.
    // A mismatch, or a plain check, goes to the network.
    if (install && shown) {
      std::lock_guard lock(shared->mutex);
      if (shared->found && shared->found->version == *shown) update = shared->found;
    }
    if (!update) {
      auto checked = shared->updater.check();
      if (!checked) {
        spdlog::warn("{}", checked.error());
        return responder->reject_text(checked.error());
      }
      update = *checked;
      std::lock_guard lock(shared->mutex);
      if (update) shared->found = update;
    }
    // A check resolves with the update's page JSON, or the text null when nothing newer is
    // offered.
    if (!install) return responder->resolve(update ? update->to_page_json().dump() : "null");
    if (!update) return responder->reject_text("updater.download_and_install: no update available");
    spdlog::info("installing update {}", update->version);
    // On success the application ends: the page gets no answer, so its restart
    // request that would follow never runs.
    if (auto installed = install_update(*app, shared->updater, *update); !installed) {
      spdlog::warn("{}", installed.error());
      responder->reject_text(installed.error());
    }
  };
  // The task holds its own copy of shared_, so the updater state stays alive while it runs. If the
  // task cannot be started, the page is answered here, and the operation still counts as handled.
  if (auto started = call.app->spawn(std::move(task)); !started)
    call.responder->reject_text("updater." + std::string(operation) + ": " + started.error());
  return true;
}

}  // namespace velmora::shell::plugins
