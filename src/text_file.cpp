#include "text_file.hpp"

#include "shell/text_encoding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

AppError not_regular(const std::filesystem::path& path) {
  return AppError::config(path.string() + ": n'est pas un fichier ordinaire");
}

AppError too_large(const std::filesystem::path& path) {
  return AppError::config(fmt::format("{}: fichier de plus de {} octets", path.string(), kMaxTextFileSize));
}

// Where a save goes: the target of a symbolic link that leads to a regular file
// (a dotfile manager's link stays), otherwise the path itself.
std::filesystem::path replacement_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
  auto target = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(std::filesystem::status(target, ec))) return path;
  return target;
}

}  // namespace

Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status) || ec) return std::nullopt;
  // A device is not even opened; a directory fails on reading, with the system's word for it.
  if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status))
    return fail(not_regular(path));

  // Non-blocking, so a FIFO put in the file's place since the check cannot hold the caller.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(io_error(path, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(io_error(path, errno));
  if (S_ISDIR(info.st_mode)) return fail(io_error(path, EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(not_regular(path));
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxTextFileSize) return fail(too_large(path));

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
    // The file may grow while it is read.
    if (content.size() > kMaxTextFileSize) return fail(too_large(path));
  }
  if (!shell::is_utf8(content)) {
    return fail(AppError::from_io_error(path.string() + ": le contenu n'est pas de l'UTF-8 valide"));
  }
  return content;
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view content, OldContent old) {
  const std::filesystem::path target = replacement_target(path);
  struct stat existing {};
  const bool exists = ::lstat(target.c_str(), &existing) == 0;
  std::filesystem::path temporary;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 8 && raw_fd < 0; ++attempt) {
    temporary = temporary_sibling(target);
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
  if (exists && S_ISREG(existing.st_mode) && ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
    return give_up(errno);
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (fd.close() != 0) return give_up(errno);
  // A directory is never moved aside: the rename below refuses it.
  if (old == OldContent::keep_aside && exists && !S_ISDIR(existing.st_mode)) {
    const std::filesystem::path aside = target.string() + ".bak";
    if (::rename(target.c_str(), aside.c_str()) != 0 && errno != ENOENT) return give_up(errno);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) return give_up(errno);

  // Make the rename itself durable; the new content is in place either way.
  if (Descriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      folder.get() >= 0) {
    ::fsync(folder.get());
  }
  return {};
}

}  // namespace velmora
