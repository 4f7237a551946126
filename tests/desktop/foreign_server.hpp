#pragma once

// A web server of another origin on 127.0.0.1 (port 0) that answers every
// request with one fixed HTML page.

#include <string>

#include <gio/gio.h>

namespace velmora::testing {

class ForeignServer {
 public:
  explicit ForeignServer(std::string html);
  ~ForeignServer();
  ForeignServer(const ForeignServer&) = delete;
  ForeignServer& operator=(const ForeignServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::string html_;
  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
};

}  // namespace velmora::testing
