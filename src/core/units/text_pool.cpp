#include "core/units/text_pool.h"

#include <cstring>

namespace blockalign::units {

TextPool::TextPool() : offsets_{0}, slots_(64, -1) {}

std::uint64_t TextPool::hash(std::string_view text) noexcept {
  // Eight bytes at a time, multiplied in, then mixed so that the low bits,
  // which pick the slot, depend on all of them.
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ text.size();
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0xff51afd7ed558ccdull;
    h ^= h >> 29;
  }
  if (n) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (h ^ word) * 0xc4ceb9fe1a85ec53ull;
  }
  h ^= h >> 32;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 29;
  return h;
}

std::size_t TextPool::slot_of(std::string_view text, std::uint64_t h) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
    const std::int32_t id = slots_[slot];
    if (id < 0 || (hashes_[id] == h && this->text(id) == text)) return slot;
  }
}

std::int32_t TextPool::find(std::string_view text) const noexcept {
  return slots_[slot_of(text, hash(text))];
}

std::int32_t TextPool::find(const TextPool& other, std::int32_t id) const noexcept {
  return slots_[slot_of(other.text(id), other.hashes_[id])];
}

std::int32_t TextPool::intern(std::string_view text, std::size_t length) {
  const std::uint64_t h = hash(text);
  std::size_t slot = slot_of(text, h);
  if (slots_[slot] >= 0) return slots_[slot];
  if (2 * (size() + 1) > slots_.size()) {
    place_all(slots_.size() * 2);
    slot = slot_of(text, h);
  }
  const auto id = static_cast<std::int32_t>(size());
  bytes_.append(text);
  offsets_.push_back(bytes_.size());
  lengths_.push_back(length);
  hashes_.push_back(h);
  slots_[slot] = id;
  return id;
}

void TextPool::reserve(std::size_t texts, std::size_t bytes) {
  bytes_.reserve(bytes);
  offsets_.reserve(texts + 1);
  lengths_.reserve(texts);
  hashes_.reserve(texts);
  std::size_t slots = slots_.size();
  while (slots < 2 * texts) slots *= 2;
  if (slots > slots_.size()) place_all(slots);
}

void TextPool::place_all(std::size_t slots) {
  slots_.assign(slots, -1);
  const std::size_t mask = slots - 1;
  for (std::size_t id = 0; id < size(); ++id) {
    std::size_t slot = hashes_[id] & mask;
    while (slots_[slot] >= 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::int32_t>(id);
  }
}

}  // namespace blockalign::units
