#pragma once

// The updater: reads the update manifest, offers a newer version, downloads it,
// verifies its minisign signature and starts the installer.
//
// Manifest (JSON): {"version": "1.2.3", "notes": "...", "pub_date": "...",
//   "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig file>"}}}

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <memory>
#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"
#include "shell/transfer_limits.hpp"

namespace velmora::shell::plugins {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // HTTPS addresses of the manifest, tried in order
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string current_version;
  std::string target;                     // the manifest's platform key; default_target() when empty
  std::string ca_file;                    // trust these roots instead of the system's (tests)
  std::filesystem::path download_folder;  // where the verified installer is written
  std::string product;                    // the package name that opens every trusted comment
  TransferLimits manifest_limits{.duration_limit = std::chrono::minutes(5), .max_body_bytes = 1024 * 1024};
  TransferLimits artifact_limits{.max_body_bytes = 512 * 1024 * 1024};
};

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the signature file

  // What the page receives: version, currentVersion, notes, date.
  nlohmann::json to_page_json() const;
};

// "linux-" and the processor of this build, e.g. "linux-x86_64".
std::string default_target();

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  // The offered update, or nothing when the manifest's version is not newer.
  std::expected<std::optional<UpdateInfo>, std::string> check() const;
  // Downloads the artifact and verifies it against the public key before a byte
  // of it is written; answers the path of the installer, ready to run. The
  // signature's trusted comment must be exactly "<product> <version> <file>":
  // the offered version and the last segment of the download's path, so a
  // release signed for one version cannot be offered as another.
  std::expected<std::filesystem::path, std::string> download(const UpdateInfo& update) const;
  // Starts the installer as a process of its own (no shell).
  static std::expected<void, std::string> launch(const std::filesystem::path& installer);

 private:
  std::expected<std::optional<UpdateInfo>, std::string> read_manifest(const std::string& text) const;
  std::expected<std::string, std::string> fetch(const std::string& url, const TransferLimits& limits) const;
  UpdaterSettings settings_;
};

// Downloads and verifies the update, starts its installer, then ends the
// application with exit code 0. On any failure nothing is run and the
// application goes on.
ShellResult install_update(AppHandle& app, const Updater& updater, const UpdateInfo& update);

// Module "updater": check (the update for the page, or null) and
// download_and_install, which installs the update a check found when its version
// is that of the page's `update` record, and otherwise checks again and installs
// what that finds. Its endpoints and key are the context's "updater" plug-in
// settings; the version compared is the package's.
class UpdaterPlugin final : public Plugin {
 public:
  // ca_file: trust these roots instead of the system's (tests only).
  explicit UpdaterPlugin(std::string ca_file = {}) : ca_file_(std::move(ca_file)) {}
  std::string_view name() const override { return "updater"; }
  ShellResult setup(PluginHost& host) override;
  bool handle(std::string_view operation, Invocation& call) override;

 private:
  struct Shared;
  std::string ca_file_;
  std::shared_ptr<Shared> shared_;  // shared with the running checks and installs
};

}  // namespace velmora::shell::plugins
