#pragma once

// Every operator new and delete of this test program is counted, per thread, so
// that a test can state how much heap an operation on its own thread may take.

#include <cstddef>

namespace velmora::testing {

// Counts the heap used by the current thread from construction on (memory it
// frees that was taken before counts as given back). One at a time per thread.
class HeapWatch {
 public:
  HeapWatch();
  ~HeapWatch();
  HeapWatch(const HeapWatch&) = delete;
  HeapWatch& operator=(const HeapWatch&) = delete;

  // Bytes taken and not given back since construction; the most that ever were.
  std::ptrdiff_t in_use() const;
  std::ptrdiff_t peak() const;
};

}  // namespace velmora::testing
