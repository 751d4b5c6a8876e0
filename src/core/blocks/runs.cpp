#include "core/blocks/runs.h"

#include <algorithm>
#include <new>
#include <numeric>
#include <unordered_map>

namespace blockalign::blocks {

namespace {

// Counts each key's blocks in both texts.
void count_keys(Blocks& blocks) {
  blocks.key_count1.assign(blocks.key_count(), 0);
  blocks.key_count2.assign(blocks.key_count(), 0);
  for (std::int32_t key : blocks.keys1) ++blocks.key_count1[key];
  for (std::int32_t key : blocks.keys2) ++blocks.key_count2[key];
}

// Runs as the key of their units' codes in text 1: equal code sequences,
// one key.
class RunKeys {
 public:
  explicit RunKeys(const std::vector<std::int32_t>& codes)
      : keys_(16, Hash{&codes}, Equal{&codes}) {}

  // The key of the run of `length` codes from `start`, new keys numbered
  // from 0; `fresh` says whether it is new.
  std::int32_t key(std::int32_t start, std::int32_t length, bool* fresh) {
    const auto [found, added] =
        keys_.try_emplace(Span{start, length}, static_cast<std::int32_t>(keys_.size()));
    *fresh = added;
    return found->second;
  }

 private:
  struct Span {
    std::int32_t start, length;
  };
  struct Hash {
    const std::vector<std::int32_t>* codes;
    std::size_t operator()(const Span& s) const noexcept {
      std::uint64_t h = 0xcbf29ce484222325ull ^ static_cast<std::uint32_t>(s.length);
      for (std::int32_t k = 0; k < s.length; ++k)
        h = (h ^ static_cast<std::uint32_t>((*codes)[s.start + k])) * 0x100000001b3ull;
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };
  struct Equal {
    const std::vector<std::int32_t>* codes;
    bool operator()(const Span& a, const Span& b) const noexcept {
      return a.length == b.length &&
             std::equal(codes->begin() + a.start, codes->begin() + a.start + a.length,
                        codes->begin() + b.start);
    }
  };
  std::unordered_map<Span, std::int32_t, Hash, Equal> keys_;
};

}  // namespace

UnitCodes codes(const units::Units& text1, const units::Units& text2) {
  UnitCodes result;
  result.first = text1.texts;
  // Text 2's texts in the order it meets them: text 1's code, or the next.
  auto next = static_cast<std::int32_t>(text1.pool.size());
  std::vector<std::int32_t> code_of(text2.pool.size());
  for (std::size_t id = 0; id < text2.pool.size(); ++id) {
    const std::int32_t known = text1.pool.find(text2.pool, static_cast<std::int32_t>(id));
    code_of[id] = known >= 0 ? known : next++;
  }
  result.second.reserve(text2.texts.size());
  for (std::int32_t id : text2.texts) result.second.push_back(code_of[id]);
  result.count = next;
  return result;
}

Blocks unit_blocks(const UnitCodes& codes, const units::Units& text1) {
  // Text 1's codes are those below the size of its pool.
  const std::size_t count1 = text1.pool.size();
  std::vector<bool> in_text2(count1, false);
  for (std::int32_t code : codes.second)
    if (static_cast<std::size_t>(code) < count1) in_text2[code] = true;
  Blocks blocks;
  for (std::size_t u = 0; u < codes.first.size(); ++u) {
    if (!in_text2[codes.first[u]]) continue;
    blocks.starts1.push_back(static_cast<std::int32_t>(u));
    blocks.keys1.push_back(codes.first[u]);
  }
  for (std::size_t u = 0; u < codes.second.size(); ++u) {
    const std::int32_t code = codes.second[u];
    if (static_cast<std::size_t>(code) >= count1) continue;
    blocks.starts2.push_back(static_cast<std::int32_t>(u));
    blocks.keys2.push_back(code);
  }
  blocks.lengths1.assign(blocks.starts1.size(), 1);
  blocks.lengths2.assign(blocks.starts2.size(), 1);
  blocks.key_lengths.resize(count1);
  for (std::size_t code = 0; code < count1; ++code)
    blocks.key_lengths[code] =
        static_cast<std::int64_t>(text1.pool.length(static_cast<std::int32_t>(code)));
  count_keys(blocks);
  return blocks;
}

std::vector<Run> tile_runs(const UnitCodes& codes, std::int64_t minimum) {
  const std::size_t n1 = codes.first.size(), n2 = codes.second.size();
  // Both texts in one array, the separator's place between them.
  Buffer<std::int32_t> joined;
  Buffer<Run> runs;
  if (!joined.resize(n1 + 1 + n2)) throw std::bad_alloc();
  std::copy(codes.first.begin(), codes.first.end(), joined.data());
  joined[n1] = 0;
  std::copy(codes.second.begin(), codes.second.end(), joined.data() + n1 + 1);
  if (!tile(joined, static_cast<std::int32_t>(n1), minimum, runs)) throw std::bad_alloc();
  return std::vector<Run>(runs.begin(), runs.end());
}

Blocks run_blocks(const std::vector<Run>& runs, const UnitCodes& codes, const units::Units& text1,
                  std::int64_t minimum) {
  std::vector<std::size_t> by_text1(runs.size()), by_text2(runs.size());
  std::iota(by_text1.begin(), by_text1.end(), 0);
  std::iota(by_text2.begin(), by_text2.end(), 0);
  // Runs never overlap: no two start at one place.
  std::sort(by_text1.begin(), by_text1.end(),
            [&](std::size_t a, std::size_t b) { return runs[a].start1 < runs[b].start1; });
  std::sort(by_text2.begin(), by_text2.end(),
            [&](std::size_t a, std::size_t b) { return runs[a].start2 < runs[b].start2; });
  Blocks blocks;
  blocks.minimum = minimum;
  RunKeys keys(codes.first);
  std::vector<std::int32_t> key_of(runs.size());
  for (std::size_t r : by_text1) {
    const Run& run = runs[r];
    bool fresh;
    key_of[r] = keys.key(run.start1, run.length, &fresh);
    if (fresh) {
      std::int64_t length = run.length - 1;  // the joiners
      for (std::int32_t u = run.start1; u < run.start1 + run.length; ++u)
        length += static_cast<std::int64_t>(text1.length(static_cast<std::size_t>(u)));
      blocks.key_lengths.push_back(length);
    }
    blocks.starts1.push_back(run.start1);
    blocks.lengths1.push_back(run.length);
    blocks.keys1.push_back(key_of[r]);
  }
  for (std::size_t r : by_text2) {
    blocks.starts2.push_back(runs[r].start2);
    blocks.lengths2.push_back(runs[r].length);
    blocks.keys2.push_back(key_of[r]);
  }
  count_keys(blocks);
  return blocks;
}

std::int64_t pairings(const Blocks& blocks) noexcept {
  std::int64_t total = 0;
  for (std::size_t key = 0; key < blocks.key_count(); ++key)
    total += std::int64_t{blocks.key_count1[key]} * blocks.key_count2[key];
  return total;
}

Bounded bounded(const Blocks& blocks, std::int64_t limit) {
  Bounded result{blocks, Blocks{}};
  Blocks& held = result.held_out;
  held.minimum = blocks.minimum;
  held.key_lengths = blocks.key_lengths;
  const auto brought = [&](std::int32_t key) {
    return std::int64_t{blocks.key_count1[key]} * blocks.key_count2[key];
  };
  if (pairings(blocks) <= limit) {
    held.key_count1.assign(blocks.key_count(), 0);
    held.key_count2.assign(blocks.key_count(), 0);
    return result;
  }
  // The keys in the order text 1 first holds them, then rarest first, the
  // longer first among equally rare ones.
  std::vector<std::int32_t> order;
  std::vector<bool> seen(blocks.key_count(), false), taken(blocks.key_count(), false);
  for (std::int32_t key : blocks.keys1) {
    if (!seen[key]) order.push_back(key);
    seen[key] = true;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    if (brought(a) != brought(b)) return brought(a) < brought(b);
    return blocks.key_lengths[a] > blocks.key_lengths[b];
  });
  std::int64_t total = 0;
  for (std::int32_t key : order) {
    total += brought(key);
    if (total > limit) break;
    taken[key] = true;
  }
  Blocks& searched = result.searched;
  for (int side = 0; side < 2; ++side) {
    const auto& starts = side == 0 ? blocks.starts1 : blocks.starts2;
    const auto& lengths = side == 0 ? blocks.lengths1 : blocks.lengths2;
    const auto& keys = side == 0 ? blocks.keys1 : blocks.keys2;
    auto& kept_starts = side == 0 ? searched.starts1 : searched.starts2;
    auto& kept_lengths = side == 0 ? searched.lengths1 : searched.lengths2;
    auto& kept_keys = side == 0 ? searched.keys1 : searched.keys2;
    auto& held_starts = side == 0 ? held.starts1 : held.starts2;
    auto& held_lengths = side == 0 ? held.lengths1 : held.lengths2;
    auto& held_keys = side == 0 ? held.keys1 : held.keys2;
    kept_starts.clear();
    kept_lengths.clear();
    kept_keys.clear();
    for (std::size_t b = 0; b < keys.size(); ++b) {
      const bool keep = taken[keys[b]];
      (keep ? kept_starts : held_starts).push_back(starts[b]);
      (keep ? kept_lengths : held_lengths).push_back(lengths[b]);
      (keep ? kept_keys : held_keys).push_back(keys[b]);
    }
  }
  count_keys(searched);
  count_keys(held);
  return result;
}

}  // namespace blockalign::blocks
