#include "logging.hpp"

#include <glib.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace velmora::shell::plugins {
namespace {

// The rotating file, with records that could not fit in one file cut short, so
// that no file ever passes the limit.
class BoundedRotatingSink final : public spdlog::sinks::sink {
 public:
  BoundedRotatingSink(const std::string& path, std::size_t max_bytes, std::size_t max_files)
      : file_(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, max_bytes, max_files)),
        max_payload_(max_bytes / 2) {}

  void log(const spdlog::details::log_msg& msg) override {
    if (msg.payload.size() <= max_payload_) return file_->log(msg);
    spdlog::details::log_msg cut = msg;
    cut.payload = spdlog::string_view_t(msg.payload.data(), max_payload_);
    file_->log(cut);
  }
  void flush() override { file_->flush(); }
  void set_pattern(const std::string& pattern) override { file_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    file_->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file_;
  std::size_t max_payload_;
};

}  // namespace

std::filesystem::path default_log_folder(const std::string& identifier) {
  return std::filesystem::path(g_get_user_data_dir()) / identifier / "logs";
}

ShellResult init_logging(const LogSettings& settings) {
  try {
    std::filesystem::create_directories(settings.folder);
    auto file = std::make_shared<BoundedRotatingSink>((settings.folder / settings.file_name).string(),
                                                      settings.max_file_bytes, settings.max_files);
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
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
