#pragma once

// The page's key-value store: JSON files in the application's data folder, one
// object of keys each, kept in memory and written on save.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include <memory>
#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace velmora::shell::plugins {

class KeyValueStore {
 public:
  explicit KeyValueStore(std::filesystem::path folder);

  // `file` is a plain file name inside the folder ("settings.json"); anything
  // that could reach another folder is refused. A file is read on first use.
  std::expected<void, std::string> load(const std::string& file);
  std::expected<nlohmann::json, std::string> get(const std::string& file,
                                                 const std::string& key);  // null if absent
  std::expected<void, std::string> set(const std::string& file, const std::string& key, nlohmann::json value);
  std::expected<bool, std::string> remove(const std::string& file,
                                          const std::string& key);  // true if it was there
  std::expected<void, std::string> save(const std::string& file);

 private:
  std::expected<nlohmann::json*, std::string> open(const std::string& file);
  std::expected<nlohmann::json, std::string> read(const std::string& file) const;

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, nlohmann::json> files_;
};

// Module "store": load {path}, get {path, key}, set {path, key, value},
// delete {path, key}, save {path}; files in the application's data folder.
class StorePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "store"; }
  ShellResult setup(PluginHost& host) override;
  bool handle(std::string_view operation, Invocation& call) override;

 private:
  std::shared_ptr<KeyValueStore> store_;
};

}  // namespace velmora::shell::plugins
