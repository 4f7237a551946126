#pragma once

// Bounds of one libcurl transfer, so that no server can hold a request or the
// program's memory without end: the connection attempt (name, TCP, proxy
// tunnel, TLS) gives up after `connect_timeout`; once connected, the transfer
// ends when no byte at all moves for `silence_limit` (a server that keeps
// sending, however slowly, is never cut off); with a `duration_limit`, the
// whole transfer ends once it has lasted that long, so a server that trickles
// a byte now and then cannot hold it either; a body larger than
// `max_body_bytes` ends the transfer before it is held.

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "proxy_credentials.hpp"

namespace velmora::shell {

struct TransferLimits {
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds silence_limit{120};
  std::optional<std::chrono::seconds> duration_limit{};  // none: a large download may take its time
  std::size_t max_body_bytes = 0;
};

// Watches one transfer: attach it to the easy handle before curl_easy_perform and
// keep it alive until the transfer has ended. Its callbacks never throw.
class TransferGuard {
 public:
  explicit TransferGuard(const TransferLimits& limits) : limits_(limits) {}
  TransferGuard(const TransferGuard&) = delete;
  TransferGuard& operator=(const TransferGuard&) = delete;

  // Sets the connection time-out, the silence watch and the error buffer on `easy`.
  void attach(CURL* easy) {
    easy_ = easy;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_.data());
    started_ = last_activity_ = Clock::now();
    const auto connect_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.connect_timeout);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms.count()));
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TransferGuard::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }

  // For a write callback: appends a piece of the body unless the body would pass
  // the cap. false: the transfer must end (the callback returns 0).
  bool append(std::string& body, const char* data, std::size_t size) noexcept {
    if (size > limits_.max_body_bytes - body.size()) {
      stop_ = Stop::TooLarge;
      return false;
    }
    try {
      // Grown in steps that never pass the cap, so an answer near it is held once, not
      // twice (std::string's own growth, reserve included, doubles past it).
      if (size > body.capacity() - body.size()) {
        std::string larger;
        larger.reserve(std::min(std::max(2 * body.capacity(), body.size() + size), limits_.max_body_bytes));
        larger.append(body);
        body = std::move(larger);
      }
      body.append(data, size);
    } catch (const std::bad_alloc&) {
      stop_ = Stop::NoMemory;
      return false;
    }
    return true;
  }

  // Why the transfer ended with `code`: in French when this guard ended it, else libcurl's words,
  // which may quote a proxy address whole: its user information is left out.
  std::string failure(CURLcode code) const {
    switch (stop_) {
      case Stop::None:
        break;
      case Stop::Silence:
        return "aucune donnée reçue depuis " + std::to_string(limits_.silence_limit.count()) + " s";
      case Stop::TooLong:
        return "requête trop longue (plus de " + duration_text(*limits_.duration_limit) + ")";
      case Stop::TooLarge:
        return "réponse trop volumineuse (plus de " + size_text(limits_.max_body_bytes) + ")";
      case Stop::NoMemory:
        return "mémoire insuffisante pour la réponse";
    }
    return without_proxy_credentials(error_[0] != '\0' ? error_.data() : curl_easy_strerror(code));
  }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Stop { None, Silence, TooLong, TooLarge, NoMemory };

  static std::string duration_text(std::chrono::seconds duration) {
    if (duration.count() >= 60 && duration.count() % 60 == 0)
      return std::to_string(duration.count() / 60) + " min";
    return std::to_string(duration.count()) + " s";
  }

  static std::string size_text(std::size_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
      return std::to_string(bytes / (1024 * 1024)) + " Mio";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " Kio";
    return std::to_string(bytes) + " octets";
  }

  // libcurl calls this about once a second even while nothing moves.
  static int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t,
                         curl_off_t uploaded) noexcept {
    auto& guard = *static_cast<TransferGuard*>(user);
    const auto now = Clock::now();
    if (guard.limits_.duration_limit && now - guard.started_ >= *guard.limits_.duration_limit) {
      guard.stop_ = Stop::TooLong;
      return 1;
    }
    curl_off_t connected_at = 0;
    curl_easy_getinfo(guard.easy_, CURLINFO_PRETRANSFER_TIME_T, &connected_at);
    long header_bytes = 0;
    curl_easy_getinfo(guard.easy_, CURLINFO_HEADER_SIZE, &header_bytes);
    const curl_off_t moved = downloaded + uploaded + header_bytes;
    // Until the connection is made, the connection time-out is the only bound.
    if (connected_at == 0 || moved != guard.moved_) {
      guard.moved_ = moved;
      guard.last_activity_ = now;
      return 0;
    }
    if (now - guard.last_activity_ < guard.limits_.silence_limit) return 0;
    guard.stop_ = Stop::Silence;
    return 1;
  }

  TransferLimits limits_;
  CURL* easy_ = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_{};
  Clock::time_point started_{};
  Clock::time_point last_activity_{};
  curl_off_t moved_ = 0;
  Stop stop_ = Stop::None;
};

}  // namespace velmora::shell
