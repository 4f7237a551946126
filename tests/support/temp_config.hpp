#pragma once

// Points the configuration folder at a fresh temporary folder for one test
// (each test runs in a process of its own).

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmora::testing {

class TempConfigHome {
 public:
  TempConfigHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
  }
  ~TempConfigHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempConfigHome(const TempConfigHome&) = delete;
  TempConfigHome& operator=(const TempConfigHome&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora::testing
