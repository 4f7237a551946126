#pragma once

// The process's threads as the kernel counts them, and a real failure to start one.

#include <pthread.h>

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace velmora::testing {

// Threads of this process now (/proc/self/task).
inline std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator{}));
}

// While alive, no thread of the process can start: the default stack of a new thread is
// larger than any address space can map, so pthread_create fails (EAGAIN) as it does when
// the system runs out of threads. Threads that give their own stack size are not affected.
class ThreadsCannotStart {
 public:
  ThreadsCannotStart() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~ThreadsCannotStart() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  ThreadsCannotStart(const ThreadsCannotStart&) = delete;
  ThreadsCannotStart& operator=(const ThreadsCannotStart&) = delete;

 private:
  pthread_attr_t saved_;
};

}  // namespace velmora::testing
