// The distinct texts of one text's units, each kept once (in UTF-8, with
// its length in characters) and numbered in the order first met: a
// word-level comparison holds one unit per word, and most words recur.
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

  // The number of `text` (of `length` characters), added if it is new.
  std::int32_t intern(std::string_view text, std::size_t length);
  // The number of `text`, or -1 if it is not in the pool.
  std::int32_t find(std::string_view text) const noexcept;
  // The number in this pool of text `id` of `other`, or -1.
  std::int32_t find(const TextPool& other, std::int32_t id) const noexcept;
  // Room for `texts` texts of `bytes` bytes in all.
  void reserve(std::size_t texts, std::size_t bytes);

  std::string_view text(std::int32_t id) const noexcept {
    return std::string_view(bytes_.data() + offsets_[id], offsets_[id + 1] - offsets_[id]);
  }
  // In characters: a unit's weight in every cost.
  std::size_t length(std::int32_t id) const noexcept { return lengths_[id]; }
  std::size_t size() const noexcept { return lengths_.size(); }

 private:
  static std::uint64_t hash(std::string_view text) noexcept;
  std::size_t slot_of(std::string_view text, std::uint64_t hash) const noexcept;
  void place_all(std::size_t slots);

  std::string bytes_;                 // every text, one after the other
  std::vector<std::size_t> offsets_;  // text n is bytes_[offsets_[n], offsets_[n + 1])
  std::vector<std::size_t> lengths_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::int32_t> slots_;  // open addressing; -1 for an empty slot
};

}  // namespace blockalign::units
