#include "counting_heap.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Plain values, so using them inside operator new needs no initialisation of their own.
thread_local bool watching = false;
thread_local std::ptrdiff_t bytes_in_use = 0;
thread_local std::ptrdiff_t bytes_peak = 0;

void* counted(void* memory) {
  if (memory != nullptr && watching) {
    bytes_in_use += static_cast<std::ptrdiff_t>(malloc_usable_size(memory));
    bytes_peak = std::max(bytes_peak, bytes_in_use);
  }
  return memory;
}

void give_back(void* memory) noexcept {
  if (memory == nullptr) return;
  if (watching) bytes_in_use -= static_cast<std::ptrdiff_t>(malloc_usable_size(memory));
  std::free(memory);
}

void* take(std::size_t size) noexcept { return counted(std::malloc(size == 0 ? 1 : size)); }

void* take_aligned(std::size_t size, std::align_val_t alignment) noexcept {
  void* memory = nullptr;
  const auto wanted = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  if (posix_memalign(&memory, wanted, size == 0 ? 1 : size) != 0) return nullptr;
  return counted(memory);
}

void* or_throw(void* memory) {
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

namespace velmora::testing {

HeapWatch::HeapWatch() {
  watching = true;
  bytes_in_use = 0;
  bytes_peak = 0;
}
HeapWatch::~HeapWatch() { watching = false; }
std::ptrdiff_t HeapWatch::in_use() const { return bytes_in_use; }
std::ptrdiff_t HeapWatch::peak() const { return bytes_peak; }

}  // namespace velmora::testing

void* operator new(std::size_t size) { return or_throw(take(size)); }
void* operator new[](std::size_t size) { return or_throw(take(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return or_throw(take_aligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return or_throw(take_aligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return take_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return take_aligned(size, alignment);
}

void operator delete(void* memory) noexcept { give_back(memory); }
void operator delete[](void* memory) noexcept { give_back(memory); }
void operator delete(void* memory, std::size_t) noexcept { give_back(memory); }
void operator delete[](void* memory, std::size_t) noexcept { give_back(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { give_back(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { give_back(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { give_back(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { give_back(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { give_back(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { give_back(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { give_back(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { give_back(memory); }
