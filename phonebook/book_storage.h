// Memory for the phone book's arrays, which can reach a hundred megabytes.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace phonebook {

// Hands out large blocks straight from the kernel, aligned to 2 MiB and
// marked for transparent huge pages where the system offers them: filling
// fresh memory is bound by page faults, and a huge page is one fault for
// 512 small ones. Smaller blocks, and any block where the kernel says no to
// the marking, are plain memory. Either way a block is untouched until used.
void* AllocateBookBlock(std::size_t bytes);
void FreeBookBlock(void* block, std::size_t bytes) noexcept;

// A standard allocator on those blocks that leaves new elements
// uninitialised on resize, so that the load reads the file straight into
// storage without first zeroing it. For trivially copyable elements only.
template <class T>
struct BookAllocator {
  using value_type = T;

  BookAllocator() = default;
  template <class U>
  BookAllocator(const BookAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateBookBlock(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeBookBlock(p, n * sizeof(T)); }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const BookAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace phonebook
