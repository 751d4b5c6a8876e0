// A growable array of plain values whose allocation failure is reported,
// not fatal: the modules are built without exceptions.  A search that runs
// out of memory natively gives way to the general path instead; the front
// end's tiling reports MemoryError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace cost::native_search {

inline constexpr std::size_t kCacheLine = 64;

// The items start at a multiple of kAlignment.
template <class T, std::size_t kAlignment = alignof(T)>
class Buffer {
  static_assert(std::is_trivially_copyable_v<T>, "items are moved with realloc");
  static_assert(kAlignment >= alignof(T) && (kAlignment & (kAlignment - 1)) == 0);

 public:
  Buffer() noexcept = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept { swap(other); }
  Buffer& operator=(Buffer&& other) noexcept {
    swap(other);
    return *this;
  }
  ~Buffer() { std::free(items_); }

  // Sets the size to `size`, every item a copy of `fill`; false when out of memory.
  bool assign(std::size_t size, const T& fill) noexcept {
    if (!reserve(size)) return false;
    for (std::size_t n = 0; n < size; ++n) items_[n] = fill;
    size_ = size;
    return true;
  }

  // Sets the size to `size`, new items left unset; false when out of memory.
  bool resize(std::size_t size) noexcept {
    if (!reserve(size)) return false;
    size_ = size;
    return true;
  }

  bool reserve(std::size_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    if (capacity > (SIZE_MAX - kAlignment) / sizeof(T)) return false;
    void* grown;
    if constexpr (kAlignment > alignof(std::max_align_t)) {
      // realloc does not align; aligned_alloc takes whole multiples.
      std::size_t bytes = (capacity * sizeof(T) + kAlignment - 1) / kAlignment * kAlignment;
      grown = std::aligned_alloc(kAlignment, bytes);
      if (grown && items_) std::memcpy(grown, items_, size_ * sizeof(T));
      if (grown) std::free(items_);
    } else {
      grown = std::realloc(items_, capacity * sizeof(T));
    }
    if (!grown) return false;
    items_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return true;
  }

  bool push_back(const T& item) noexcept {
    if (size_ == capacity_ && !reserve(capacity_ < 16 ? 16 : capacity_ * 2)) return false;
    items_[size_++] = item;
    return true;
  }

  void pop_back() noexcept { --size_; }
  void clear() noexcept { size_ = 0; }
  // Gives the memory back, not just the items.
  void release() noexcept {
    std::free(items_);
    items_ = nullptr;
    size_ = capacity_ = 0;
  }

  T& operator[](std::size_t n) noexcept { return items_[n]; }
  const T& operator[](std::size_t n) const noexcept { return items_[n]; }
  T& back() noexcept { return items_[size_ - 1]; }
  T* data() noexcept { return items_; }
  const T* data() const noexcept { return items_; }
  T* begin() noexcept { return items_; }
  T* end() noexcept { return items_ + size_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t bytes() const noexcept { return capacity_ * sizeof(T); }

 private:
  void swap(Buffer& other) noexcept {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  T* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace cost::native_search
