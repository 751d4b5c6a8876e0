#include "core/units/text_pool.h"

namespace blockalign::units {

TextPool::TextPool() : offsets_{0}, slots_(64, -1) {}

std::uint64_t TextPool::hash(std::u32string_view text) noexcept {
  // FNV-1a over the code points, then mixed so that the low bits, which
  // pick the slot, depend on all of them.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char32_t c : text) h = (h ^ c) * 0x100000001b3ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

std::size_t TextPool::slot_of(std::u32string_view text, std::uint64_t h) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
    const std::int32_t id = slots_[slot];
    if (id < 0 || (hashes_[id] == h && this->text(id) == text)) return slot;
  }
}

std::int32_t TextPool::find(std::u32string_view text) const noexcept {
  return slots_[slot_of(text, hash(text))];
}

std::int32_t TextPool::intern(std::u32string_view text) {
  const std::uint64_t h = hash(text);
  std::size_t slot = slot_of(text, h);
  if (slots_[slot] >= 0) return slots_[slot];
  if (2 * (size() + 1) > slots_.size()) {
    grow();
    slot = slot_of(text, h);
  }
  const auto id = static_cast<std::int32_t>(size());
  chars_.append(text);
  offsets_.push_back(chars_.size());
  hashes_.push_back(h);
  slots_[slot] = id;
  return id;
}

void TextPool::grow() {
  std::vector<std::int32_t> slots(slots_.size() * 2, -1);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t id = 0; id < size(); ++id) {
    std::size_t slot = hashes_[id] & mask;
    while (slots[slot] >= 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::int32_t>(id);
  }
  slots_.swap(slots);
}

}  // namespace blockalign::units
