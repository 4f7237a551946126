/*
 * Keeps a cache of JSON-object files from one folder and serves the page's store operations on it.
 * Each public KeyValueStore method takes the mutex first. All of them except load go through open,
 * which checks the name, reads the file on first use and returns a pointer into the cached map.
 * Changes stay in memory until save writes them. StorePlugin makes the store under the user data
 * folder in setup, and handle answers each call with JSON text or an error message.
 */
#include "store.hpp"

#include <glib.h>
#include <algorithm>
#include <fstream>
#include <sstream>

namespace velmora::shell::plugins {
namespace {

// Allows letters, digits, dot, dash and underscore, up to 128 characters, with no leading dot. So
// a name cannot hold a separator or be "..", and it cannot match the hidden ".name.tmp" files that
// save writes.
bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

}  // namespace

KeyValueStore::KeyValueStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::expected<nlohmann::json, std::string> KeyValueStore::read(const std::string& file) const {
  std::ifstream in(folder_ / file, std::ios::binary);
  if (!in) return nlohmann::json::object();  // a new store
  std::stringstream text;
  text << in.rdbuf();
  // Parsing does not throw: malformed text yields a discarded value, which is reported the same
  // way as valid JSON that is not an object, such as an array.
  auto value = nlohmann::json::parse(text.str(), nullptr, false);
  if (value.is_discarded() || !value.is_object())
    return std::unexpected("store: " + file + " is not a JSON object");
  return value;
}

// Callers must already hold the mutex. A failed read caches nothing, so the next call tries the
// disk again.
std::expected<nlohmann::json*, std::string> KeyValueStore::open(const std::string& file) {
  if (!is_plain_file_name(file)) return std::unexpected("store: invalid file name: " + file);
  auto it = files_.find(file);
  if (it == files_.end()) {
    auto value = read(file);
    if (!value) return std::unexpected(value.error());
    it = files_.emplace(file, std::move(*value)).first;
  }
  return &it->second;
}

std::expected<void, std::string> KeyValueStore::load(const std::string& file) {
  if (!is_plain_file_name(file)) return std::unexpected("store: invalid file name: " + file);
  std::lock_guard lock(mutex_);
  auto value = read(file);
  if (!value) return std::unexpected(value.error());
  // Replaces any cached copy, dropping changes that were never saved.
  files_[file] = std::move(*value);
  return {};
}

std::expected<nlohmann::json, std::string> KeyValueStore::get(const std::string& file,
                                                              const std::string& key) {
  std::lock_guard lock(mutex_);
  auto data = open(file);
  if (!data) return std::unexpected(data.error());
  auto it = (*data)->find(key);
  // A missing key answers JSON null, so a stored null and an absent key look the same to the page.
  return it == (*data)->end() ? nlohmann::json() : *it;
}

std::expected<void, std::string> KeyValueStore::set(const std::string& file, const std::string& key,
                                                    nlohmann::json value) {
  std::lock_guard lock(mutex_);
  auto data = open(file);
  if (!data) return std::unexpected(data.error());
  (**data)[key] = std::move(value);
  return {};
}

std::expected<bool, std::string> KeyValueStore::remove(const std::string& file, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto data = open(file);
  if (!data) return std::unexpected(data.error());
  return (*data)->erase(key) > 0;
}

std::expected<void, std::string> KeyValueStore::save(const std::string& file) {
  std::lock_guard lock(mutex_);
  auto data = open(file);
  if (!data) return std::unexpected(data.error());
  // Written beside and renamed over, so a crash never leaves half a file.
  std::error_code ec;
  // A failure here is ignored; it surfaces as the write error below.
  std::filesystem::create_directories(folder_, ec);
  auto target = folder_ / file;
  auto temporary = folder_ / ("." + file + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // Compact output. Strings with invalid UTF-8 get replacement characters instead of making dump
    // throw.
    out << (*data)->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!out.flush()) return std::unexpected("store: cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) return std::unexpected("store: cannot write " + target.string() + ": " + ec.message());
  return {};
}

ShellResult StorePlugin::setup(PluginHost& host) {
  // The folder is the user data directory joined with the app identifier. Nothing is created on
  // disk until a save.
  store_ = std::make_shared<KeyValueStore>(std::filesystem::path(g_get_user_data_dir()) /
                                           host.context().config.identifier);
  return {};
}

namespace {

using Answer = std::expected<nlohmann::json, std::string>;

Answer null_or_error(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return nlohmann::json();
}

// Every operation needs a string path; load and save need nothing more. The rest also need a key,
// and anything past get and delete is treated as set, since handle has already narrowed the names.
// For example, set {path: "settings.json", key: "theme", value: "dark"} stores the value and
// answers null.
Answer run_operation(KeyValueStore& store, std::string_view operation, const Invocation& call) {
  auto path = arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  if (operation == "load") return null_or_error(store.load(*path));
  if (operation == "save") return null_or_error(store.save(*path));
  auto key = arg<std::string>(call, "key");
  if (!key) return std::unexpected(key.error());
  if (operation == "get") return store.get(*path, *key);
  if (operation == "delete") {
    auto was_there = store.remove(*path, *key);
    if (!was_there) return std::unexpected(was_there.error());
    return nlohmann::json(*was_there);
  }
  auto value = arg<nlohmann::json>(call, "value");
  if (!value) return std::unexpected(value.error());
  return null_or_error(store.set(*path, *key, *value));
}

}  // namespace

// Returns false, without answering, for any other operation name. For the five known ones it
// answers through the responder on both success and failure and returns true.
bool StorePlugin::handle(std::string_view operation, Invocation& call) {
  if (operation != "load" && operation != "get" && operation != "set" && operation != "delete" &&
      operation != "save") {
    return false;
  }
  auto answer = run_operation(*store_, operation, call);
  if (answer) {
    call.responder->resolve(answer->dump());
  } else {
    call.responder->reject_text(answer.error());
  }
  return true;
}

}  // namespace velmora::shell::plugins
