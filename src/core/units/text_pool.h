// The distinct texts of one text's units, each kept once and numbered in
// the order first met: a word-level comparison holds one unit per word, and
// most words recur.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace blockalign::units {

class TextPool {
 public:
  TextPool();

  // The number of `text`, added if it is new.
  std::int32_t intern(std::u32string_view text);
  // The number of `text`, or -1 if it is not in the pool.
  std::int32_t find(std::u32string_view text) const noexcept;

  std::u32string_view text(std::int32_t id) const noexcept {
    return std::u32string_view(chars_.data() + offsets_[id], length(id));
  }
  std::size_t length(std::int32_t id) const noexcept { return offsets_[id + 1] - offsets_[id]; }
  std::size_t size() const noexcept { return offsets_.size() - 1; }

 private:
  static std::uint64_t hash(std::u32string_view text) noexcept;
  std::size_t slot_of(std::u32string_view text, std::uint64_t hash) const noexcept;
  void grow();

  std::u32string chars_;              // every text, one after the other
  std::vector<std::size_t> offsets_;  // text n is chars_[offsets_[n], offsets_[n + 1])
  std::vector<std::uint64_t> hashes_;
  std::vector<std::int32_t> slots_;   // open addressing; -1 for an empty slot
};

}  // namespace blockalign::units
