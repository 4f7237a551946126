#include "text_file.hpp"

#include "text_encoding.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace velmora {

namespace {

AppError io_error(const std::filesystem::path& path, int error_number) {
  return AppError::from_io_error(
      fmt::format("{}: {}", path.string(), std::system_category().message(error_number)));
}

// Closes a descriptor on every path out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so a failure of the close itself can be reported.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return path.parent_path() / fmt::format(".{}.{}-{}-{:x}.tmp", path.filename().string(), ::getpid(),
                                          counter.fetch_add(1), random());
}

}  // namespace

Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec) return std::nullopt;

  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(io_error(path, errno));
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(path, errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_utf8(content)) {
    return fail(AppError::from_io_error(path.string() + ": stream did not contain valid UTF-8"));
  }
  return content;
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path temporary;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 8 && raw_fd < 0; ++attempt) {
    temporary = temporary_sibling(path);
    raw_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw_fd < 0 && errno != EEXIST) break;
  }
  if (raw_fd < 0) return fail(io_error(path, errno));
  Descriptor fd(raw_fd);

  auto give_up = [&](int error_number) {
    ::unlink(temporary.c_str());
    return fail(io_error(path, error_number));
  };
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (fd.close() != 0) return give_up(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return give_up(errno);

  // Make the rename itself durable; the new content is in place either way.
  if (Descriptor folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      folder.get() >= 0) {
    ::fsync(folder.get());
  }
  return {};
}

}  // namespace velmora
