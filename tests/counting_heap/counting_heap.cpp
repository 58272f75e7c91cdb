/*
 * Replaces the program's global operator new and delete, in their plain, array, sized and nothrow
 * forms. The new forms meet in counted_allocate and the delete forms in counted_release, which
 * keep the shared totals in step. A block must come and go through this pair, because the release
 * finds its size just before the pointer.
 */
#include "counting_heap.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in a header of one max_align_t, so that the
// unsized operator delete can subtract it.
std::size_t live = 0;
std::size_t peak = 0;
std::size_t calls = 0;
// A whole alignment unit, so the pointer handed out stays as aligned as malloc's own.
constexpr std::size_t HEADER = alignof(std::max_align_t);

void* counted_allocate(std::size_t size) noexcept {
  void* block = std::malloc(HEADER + size);
  // Leaves before the totals change, so a failed request is not counted.
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  // Counts the bytes asked for, without the header: new char[100] adds 100.
  live += size;
  if (live > peak) peak = live;
  ++calls;
  return static_cast<unsigned char*>(block) + HEADER;
}

void counted_release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<unsigned char*>(pointer) - HEADER;
  // The size must be read before free gives up the header.
  live -= *static_cast<std::size_t*>(block);
  std::free(block);
}

void* allocate_or_throw(std::size_t size) {
  void* pointer = counted_allocate(size);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

}  // namespace

namespace counting_heap {

std::size_t live_bytes() { return live; }
std::size_t allocations() { return calls; }
void restart_peak() { peak = live; }
std::size_t peak_bytes() { return peak; }

}  // namespace counting_heap

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocate(size);
}
void operator delete(void* pointer) noexcept { counted_release(pointer); }
void operator delete[](void* pointer) noexcept { counted_release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  counted_release(pointer);
}
