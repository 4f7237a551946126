#include "logging.hpp"

#include <glib.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <string_view>

#include "shell/text_encoding.hpp"

namespace velmora::shell::plugins {
namespace {

// Passes each record on with its text as `bounded_text` makes it (UTF-8, without proxy
// credentials, at most `bound` bytes with the count of any left out): the one place
// every record goes through, whichever call wrote it.
class BoundedSink final : public spdlog::sinks::sink {
 public:
  BoundedSink(std::shared_ptr<spdlog::sinks::sink> target, std::size_t bound)
      : target_(std::move(target)), bound_(bound) {}

  void log(const spdlog::details::log_msg& msg) override {
    const std::string text = bounded_text({std::string_view(msg.payload.data(), msg.payload.size())}, bound_);
    spdlog::details::log_msg written = msg;
    written.payload = spdlog::string_view_t(text.data(), text.size());
    target_->log(written);
  }
  void flush() override { target_->flush(); }
  void set_pattern(const std::string& pattern) override { target_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    target_->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> target_;
  std::size_t bound_;
};

}  // namespace

std::filesystem::path default_log_folder(const std::string& identifier) {
  return std::filesystem::path(g_get_user_data_dir()) / identifier / "logs";
}

ShellResult init_logging(const LogSettings& settings) {
  try {
    std::filesystem::create_directories(settings.folder);
    // A record of the file holds at most half of one, so that no file ever passes the limit.
    auto file = std::make_shared<BoundedSink>(
        std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (settings.folder / settings.file_name).string(), settings.max_file_bytes, settings.max_files),
        std::min(kLineBound, settings.max_file_bytes / 2));
    auto out = std::make_shared<BoundedSink>(std::make_shared<spdlog::sinks::stdout_sink_mt>(), kLineBound);
    auto logger = std::make_shared<spdlog::logger>("velmora", spdlog::sinks_init_list{out, file});
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::warn);
    spdlog::set_default_logger(logger);
    return {};
  } catch (const std::exception& e) {  // spdlog_ex and filesystem_error
    return std::unexpected(std::string("Logging: ") + e.what());
  }
}

ShellResult LoggingPlugin::setup(PluginHost& host) {
  LogSettings settings;
  settings.folder = default_log_folder(host.context().config.identifier);
  return init_logging(settings);
}

}  // namespace velmora::shell::plugins
