// Largest item of any slice of a fixed array in constant time: a sparse
// table of the maxima of every aligned power-of-two run, built once.
#pragma once

#include <cstdint>

#include "cost_arithmetic/native_numbers.h"
#include "native_search/buffer.h"

namespace cost::native_search {

class RangeMax {
 public:
  // `values` are the array's items; false when out of memory.
  bool build(const Buffer<std::int64_t>& values) noexcept {
    size_ = static_cast<std::int64_t>(values.size());
    levels_ = 1;
    while ((std::int64_t{1} << levels_) <= size_) ++levels_;
    // A row's items from size - 2^level + 1 on are never read: left unset.
    if (!table_.resize(static_cast<std::size_t>(levels_ * size_))) return false;
    for (std::int64_t n = 0; n < size_; ++n) table_[n] = values[n];
    for (int level = 1; level < levels_; ++level) {
      std::int64_t half = std::int64_t{1} << (level - 1);
      const std::int64_t* below = &table_[(level - 1) * size_];
      std::int64_t* row = &table_[level * size_];
      for (std::int64_t n = 0; n + 2 * half <= size_; ++n) {
        row[n] = below[n] > below[n + half] ? below[n] : below[n + half];
      }
    }
    return true;
  }

  std::int64_t size() const noexcept { return size_; }
  // Whether every item lies within [-bound, bound].
  bool all_within(std::int64_t bound) const noexcept {
    for (std::int64_t n = 0; n < size_; ++n) {
      if (table_[n] > bound || table_[n] < -bound) return false;
    }
    return true;
  }
  std::int64_t at(std::int64_t index) const noexcept { return table_[index]; }

  // The largest of items[first:stop], the bounds clamped as slicing clamps
  // them (both are never negative here); false when the slice is empty or
  // its largest item is outside the 32-bit range.
  //
  // kChecked false: the caller knows the slice is not empty, lies within the
  // array, and that every item is a 32-bit int.
  template <bool kChecked = true>
  bool max_of(std::int64_t first, std::int64_t stop, std::int32_t* out) const noexcept {
    if constexpr (kChecked) {
      if (stop > size_) stop = size_;
      if (first >= stop) return false;
    }
    std::int64_t length = stop - first;
    int level = 63 - __builtin_clzll(static_cast<unsigned long long>(length));
    const std::int64_t* row = &table_[level * size_];
    std::int64_t a = row[first];
    std::int64_t b = row[stop - (std::int64_t{1} << level)];
    std::int64_t best = a > b ? a : b;
    if (kChecked && !fits_int32(best)) return false;
    *out = static_cast<std::int32_t>(best);
    return true;
  }

 private:
  Buffer<std::int64_t> table_;
  std::int64_t size_ = 0;
  int levels_ = 0;
};

}  // namespace cost::native_search
