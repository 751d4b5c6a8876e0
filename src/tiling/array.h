// Growable arrays of plain values whose allocation failure is reported, not
// fatal: the module is built without exceptions, and running out of memory
// on long texts should come back to Python as MemoryError.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace tiling {

template <class T>
class Array {
  static_assert(std::is_trivially_copyable_v<T>, "items are moved with realloc");

 public:
  Array() noexcept = default;
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  Array(Array&& other) noexcept { swap(other); }
  Array& operator=(Array&& other) noexcept {
    swap(other);
    return *this;
  }
  ~Array() { std::free(items_); }

  bool reserve(std::size_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(items_, capacity * sizeof(T));
    if (!grown) return false;
    items_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return true;
  }

  // Sets the size, leaving new items unset; false when out of memory.
  bool resize(std::size_t size) noexcept {
    if (!reserve(size)) return false;
    size_ = size;
    return true;
  }

  bool assign(std::size_t size, const T& fill) noexcept {
    if (!resize(size)) return false;
    for (std::size_t n = 0; n < size; ++n) items_[n] = fill;
    return true;
  }

  bool push_back(const T& item) noexcept {
    if (size_ == capacity_ && !reserve(capacity_ < 8 ? 8 : capacity_ * 2)) return false;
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
  T* data() noexcept { return items_; }
  const T* data() const noexcept { return items_; }
  T* begin() noexcept { return items_; }
  T* end() noexcept { return items_ + size_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

  void swap(Array& other) noexcept {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  T* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tiling
