// Greedy tiling by a suffix array: see blockalign/blocks/runs.py for the method.
// Every step here follows the order in which runs are chosen exactly, so
// that the runs come out the same and in the same order whatever builds
// them.
#include "core/blocks/tiling.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace blockalign::blocks {
namespace {

// Ranks of the values, dense from 0, and the positions sorted by value
// (ties by position).  The value at `greatest` ranks last, alone.
bool first_ranks(const int32_t* values, int32_t n, int32_t greatest, int32_t* order,
                 int32_t* rank, int32_t& classes) noexcept {
  int64_t low = INT64_MAX, high = INT64_MIN;
  for (int32_t i = 0; i < n; ++i) {
    if (i == greatest) continue;
    low = std::min<int64_t>(low, values[i]);
    high = std::max<int64_t>(high, values[i]);
  }
  const int32_t others = greatest >= 0 ? n - 1 : n;
  classes = 0;
  if (others > 0 && high - low < int64_t{4} * n + 16) {
    // Codes are small ints in practice: counted, not sorted.
    Buffer<int32_t> count;
    const std::size_t span = static_cast<std::size_t>(high - low) + 1;
    if (!count.assign(span + 1, 0)) return false;
    for (int32_t i = 0; i < n; ++i)
      if (i != greatest) ++count[static_cast<std::size_t>(values[i] - low) + 1];
    // Dense rank of each value, then where its positions go.
    Buffer<int32_t> dense;
    if (!dense.resize(span)) return false;
    int32_t seen = 0;
    for (std::size_t v = 0; v < span; ++v) {
      dense[v] = seen;
      if (count[v + 1]) ++seen;
    }
    for (std::size_t v = 1; v <= span; ++v) count[v] += count[v - 1];
    for (int32_t i = 0; i < n; ++i) {
      if (i == greatest) continue;
      const std::size_t v = static_cast<std::size_t>(values[i] - low);
      rank[i] = dense[v];
      order[count[v]++] = i;
    }
    classes = seen;
  } else if (others > 0) {
    Buffer<uint64_t> keys;
    if (!keys.resize(static_cast<std::size_t>(others))) return false;
    std::size_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (i == greatest) continue;
      const uint64_t biased = static_cast<uint32_t>(values[i]) ^ 0x80000000u;
      keys[k++] = biased << 32 | static_cast<uint32_t>(i);
    }
    std::sort(keys.begin(), keys.end());
    uint64_t previous = 0;
    for (std::size_t j = 0; j < k; ++j) {
      const uint64_t value = keys[j] >> 32;
      const auto i = static_cast<int32_t>(keys[j] & 0xffffffffu);
      if (j == 0 || value != previous) ++classes;
      previous = value;
      rank[i] = classes - 1;
      order[j] = i;
    }
  }
  if (greatest >= 0) {
    rank[greatest] = classes++;
    order[n - 1] = greatest;
  }
  return true;
}

}  // namespace

bool suffix_array(const int32_t* values, int32_t n, int32_t greatest, Buffer<int32_t>& order,
                  Buffer<int32_t>& rank, Buffer<int32_t>& lcp) noexcept {
  const auto size = static_cast<std::size_t>(n);
  if (!order.resize(size) || !rank.resize(size) || !lcp.assign(size, 0)) return false;
  if (n == 0) return true;
  int32_t classes = 0;
  if (!first_ranks(values, n, greatest, order.data(), rank.data(), classes)) return false;
  // Prefix doubling, each step two counting sorts: by the rank `step` on
  // (the order so far gives it), then stably by the rank itself.
  Buffer<int32_t> spare, count;
  if (!spare.resize(size) || !count.resize(size + 1)) return false;
  int32_t* sa = order.data();
  int32_t* rk = rank.data();
  int32_t* tmp = spare.data();
  for (int64_t step = 1; classes < n; step *= 2) {
    std::size_t p = 0;
    for (int64_t i = std::max<int64_t>(0, n - step); i < n; ++i) tmp[p++] = static_cast<int32_t>(i);
    for (int32_t j = 0; j < n; ++j)
      if (sa[j] >= step) tmp[p++] = static_cast<int32_t>(sa[j] - step);
    std::fill(count.begin(), count.begin() + classes + 1, 0);
    for (int32_t i = 0; i < n; ++i) ++count[static_cast<std::size_t>(rk[i]) + 1];
    for (int32_t c = 1; c <= classes; ++c) count[c] += count[c - 1];
    for (int32_t j = 0; j < n; ++j) sa[count[rk[tmp[j]]]++] = tmp[j];
    // New ranks, into the spare array.
    auto ahead = [&](int32_t i) { return i + step < n ? rk[i + step] : -1; };
    tmp[sa[0]] = 0;
    classes = 1;
    for (int32_t j = 1; j < n; ++j) {
      const int32_t a = sa[j - 1], b = sa[j];
      if (rk[a] != rk[b] || ahead(a) != ahead(b)) ++classes;
      tmp[b] = classes - 1;
    }
    std::swap(rk, tmp);
  }
  if (rk != rank.data()) std::memcpy(rank.data(), rk, size * sizeof(int32_t));
  // Common prefixes of neighbours (Kasai): a suffix's falls by at most one
  // from the suffix one position before it.
  int32_t h = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = rank[i];
    if (r == 0) {
      h = 0;
      continue;
    }
    const int32_t j = order[r - 1];
    while (i + h < n && j + h < n && i + h != greatest && j + h != greatest &&
           values[i + h] == values[j + h])
      ++h;
    lcp[r] = h;
    if (h > 0) --h;
  }
  return true;
}

namespace {

// A min-heap of positions, kept in plain memory so that pairs of them move
// between classes by copying.
struct Heap {
  int32_t* items;
  std::size_t size;
  std::size_t capacity;
};

struct Pair {
  Heap side[2];  // text 1 positions, text 2 positions
};

// A stretch of set-aside positions before `start`, waiting for `level`.
struct Stretch {
  int64_t number;
  int32_t start;
  int32_t level;
};

// Highest level first, then in the order the stretches were made.
struct LaterStretch {
  bool operator()(const Stretch& a, const Stretch& b) const noexcept {
    return a.level != b.level ? a.level < b.level : a.number > b.number;
  }
};

class Tiler {
 public:
  Tiler(int32_t total, int32_t n1, int32_t minimum, Buffer<Run>& runs) noexcept
      : total_(total), n1_(n1), minimum_(minimum), runs_(runs) {}
  Tiler(const Tiler&) = delete;
  Tiler& operator=(const Tiler&) = delete;
  ~Tiler() {
    for (Pair& pair : pool_)
      for (Heap& heap : pair.side) std::free(heap.items);
  }

  bool run(Buffer<int32_t>& joined) noexcept;

 private:
  static constexpr std::size_t kKeptCapacity = 64;

  bool push(Heap& heap, int32_t p) noexcept {
    if (heap.size == heap.capacity) {
      const std::size_t capacity = heap.capacity < 4 ? 4 : heap.capacity * 2;
      void* grown = std::realloc(heap.items, capacity * sizeof(int32_t));
      if (!grown) return fail();
      heap.items = static_cast<int32_t*>(grown);
      heap.capacity = capacity;
    }
    heap.items[heap.size++] = p;
    std::push_heap(heap.items, heap.items + heap.size, std::greater<int32_t>());
    return true;
  }

  static void pop(Heap& heap) noexcept {
    std::pop_heap(heap.items, heap.items + heap.size, std::greater<int32_t>());
    --heap.size;
  }

  bool fail() noexcept {
    failed_ = true;
    return false;
  }

  // A new entry for class `x`, both heaps empty; -1 when out of memory.
  int32_t make_entry(int32_t x) noexcept {
    int32_t id;
    if (!free_.empty()) {
      id = free_[free_.size() - 1];
      free_.pop_back();
    } else {
      if (pool_.size() >= static_cast<std::size_t>(INT32_MAX) || !pool_.push_back(Pair{})) {
        fail();
        return -1;
      }
      id = static_cast<int32_t>(pool_.size() - 1);
    }
    entry_[x] = id;
    return id;
  }

  // Removes class `x`'s entry and returns it (-1 for none); its heaps stay
  // valid until `drop` or `make_entry` reuses them.
  int32_t take_entry(int32_t x) noexcept {
    const int32_t id = entry_[x];
    entry_[x] = -1;
    return id;
  }

  void drop(int32_t id) noexcept {
    for (Heap& heap : pool_[id].side) {
      heap.size = 0;
      if (heap.capacity > kKeptCapacity) {
        std::free(heap.items);
        heap = Heap{nullptr, 0, 0};
      }
    }
    if (!free_.push_back(id)) fail();
  }

  bool both_sides(int32_t id) noexcept {
    return pool_[id].side[0].size && pool_[id].side[1].size;
  }

  int side_of(int32_t p) const noexcept { return p < n1_ ? 0 : 1; }

  // The first taken position in [from, to), or -1; `to` is clipped to the
  // end marker, which counts as taken.
  int64_t find_taken(int64_t from, int64_t to) const noexcept {
    to = std::min<int64_t>(to, int64_t{total_} + 1);
    if (from >= to) return -1;
    const void* hit = std::memchr(taken_.data() + from, 1, static_cast<std::size_t>(to - from));
    return hit ? static_cast<const uint8_t*>(hit) - taken_.data() : -1;
  }

  int32_t root(int32_t s) noexcept {
    while (true) {
      const int32_t up = parent_[s];
      if (up < 0) return s;
      const int32_t above = parent_[up];
      if (above < 0) return up;
      parent_[s] = above;
      s = above;
    }
  }

  void wait(int64_t number, int32_t start, int32_t level) noexcept {
    if (!returns_.push_back(Stretch{number, start, level})) {
      fail();
      return;
    }
    std::push_heap(returns_.begin(), returns_.end(), LaterStretch());
  }

  void set_aside(int32_t start, int32_t level) noexcept {
    // The free positions before `start` now have fewer than `level` units
    // ahead of them: they wait for the level they have left.
    const int32_t from = std::max(0, start - level);
    int32_t taken_before = -1;
    for (int32_t i = start - 1; i >= from; --i)
      if (taken_[i]) {
        taken_before = i;
        break;
      }
    const int32_t farthest =
        std::min(level - 1, taken_before >= 0 ? start - 1 - taken_before : start);
    if (farthest >= minimum_) wait(++made_, start, farthest);
  }

  // The first position of `heap` with `level` free units ahead, dropping
  // the ones before it; -1 for none.
  int32_t first_free(Heap& heap, int32_t level) noexcept {
    while (heap.size) {
      const int32_t p = heap.items[0];
      if (find_taken(p, int64_t{p} + level) < 0) return p;
      pop(heap);
      queued_[p] = 0;
    }
    return -1;
  }

  void settle(int32_t x, int32_t level) noexcept {
    const int32_t id = entry_[x];
    if (id < 0) return;
    Pair& pair = pool_[id];
    while (pair.side[0].size && pair.side[1].size) {
      const int32_t p = first_free(pair.side[0], level);
      if (p < 0) return;
      const int32_t q = first_free(pair.side[1], level);
      if (q < 0) return;
      std::memset(taken_.data() + p, 1, static_cast<std::size_t>(level));
      std::memset(taken_.data() + q, 1, static_cast<std::size_t>(level));
      set_aside(p, level);
      set_aside(q, level);
      if (!runs_.push_back(Run{p, q - n1_ - 1, level})) {
        fail();
        return;
      }
    }
  }

  void join(int32_t k) noexcept;
  void merge_into(Heap& into, Heap& out) noexcept;
  void put_back(int32_t p);

  const int32_t total_, n1_, minimum_;
  Buffer<Run>& runs_;
  Buffer<int32_t> position_, place_, parent_, entry_, free_, touched_;
  Buffer<uint8_t> taken_, queued_;
  Buffer<Pair> pool_;
  Buffer<Stretch> returns_, due_;
  int64_t made_ = 0;
  bool failed_ = false;
};

void Tiler::merge_into(Heap& into, Heap& out) noexcept {
  if (into.size < out.size) std::swap(into, out);
  if (!out.size) return;
  // Taken positions are dropped on the way.
  std::size_t kept = 0;
  for (std::size_t n = 0; n < out.size; ++n)
    if (!taken_[out.items[n]]) out.items[kept++] = out.items[n];
  out.size = kept;
  if (kept * 16 >= into.size) {
    if (into.capacity < into.size + kept) {
      const std::size_t capacity = std::max(into.size + kept, into.capacity * 2);
      void* grown = std::realloc(into.items, capacity * sizeof(int32_t));
      if (!grown) {
        fail();
        return;
      }
      into.items = static_cast<int32_t*>(grown);
      into.capacity = capacity;
    }
    if (kept) std::memcpy(into.items + into.size, out.items, kept * sizeof(int32_t));
    into.size += kept;
    std::make_heap(into.items, into.items + into.size, std::greater<int32_t>());
  } else {
    for (std::size_t n = 0; n < kept; ++n)
      if (!push(into, out.items[n])) return;
  }
}

// The join at place k: the class that begins at k goes to the class that
// ends at k - 1.
void Tiler::join(int32_t k) noexcept {
  const int32_t s = root(k - 1);
  const int32_t size_s = -parent_[s], size_k = -parent_[k];
  parent_[s] = -(size_s + size_k);
  parent_[k] = s;
  if (size_s == 1 || size_k == 1) {
    if (size_s == size_k) {
      // Two lone positions, the commonest join at high levels: their class
      // is made at once.
      int32_t p = position_[s], q = position_[k];
      if (p > q) std::swap(p, q);
      if (taken_[p]) {
        if (taken_[q]) return;
        p = q;
      } else if (!taken_[q]) {
        queued_[p] = queued_[q] = 1;
        const int32_t id = make_entry(s);
        if (id < 0) return;
        Pair& pair = pool_[id];
        if (!push(pair.side[side_of(p)], p) || !push(pair.side[side_of(q)], q)) return;
        if (side_of(p) != side_of(q) && !touched_.push_back(s)) fail();
        return;
      }
      queued_[p] = 1;
      const int32_t id = make_entry(s);
      if (id >= 0) push(pool_[id].side[side_of(p)], p);
      return;
    }
    // A lone position joins a class: it goes into its heap.
    int32_t p, id;
    if (size_s == 1) {
      p = position_[s];
      id = take_entry(k);
    } else {
      p = position_[k];
      id = take_entry(s);
    }
    if (!taken_[p]) {
      queued_[p] = 1;
      if (id < 0) {
        id = make_entry(s);
        if (id < 0) return;
      }
      if (!push(pool_[id].side[side_of(p)], p)) return;
    } else if (id < 0) {
      return;
    }
    entry_[s] = id;
    if (both_sides(id) && !touched_.push_back(s)) fail();
    return;
  }
  const int32_t left = take_entry(s), right = take_entry(k);
  int32_t id;
  if (left < 0 || right < 0) {
    id = left >= 0 ? left : right;
    if (id < 0) return;
  } else {
    const int32_t big = size_s < size_k ? right : left;
    const int32_t small = size_s < size_k ? left : right;
    for (int side = 0; side < 2; ++side)
      merge_into(pool_[big].side[side], pool_[small].side[side]);
    drop(small);
    id = big;
  }
  entry_[s] = id;
  if (both_sides(id) && !touched_.push_back(s)) fail();
}

// A set-aside position that has `level` free units again goes back into
// its class.
void Tiler::put_back(int32_t p) {
  const int32_t x = root(place_[p]);
  int32_t id = entry_[x];
  if (id < 0) {
    if (parent_[x] == -1) return;  // alone in its class: nothing to pair with
    id = make_entry(x);
    if (id < 0) return;
  }
  if (!queued_[p]) {
    if (!push(pool_[id].side[side_of(p)], p)) return;
    queued_[p] = 1;
  }
  if (!touched_.push_back(x)) fail();
}

bool Tiler::run(Buffer<int32_t>& joined) noexcept {
  const auto total = static_cast<std::size_t>(total_);
  Buffer<int32_t> lcp;
  if (!suffix_array(joined.data(), total_, n1_, position_, place_, lcp)) return false;
  joined.release();

  // Joins of neighbouring suffixes, from the longest common prefix down and
  // in suffix order at each level: counted by level, then placed.
  int32_t top = 0;
  for (std::size_t k = 0; k < total; ++k) top = std::max(top, lcp[k]);
  Buffer<int32_t> starts;  // level -> where its joins begin, from the top down
  if (!starts.assign(static_cast<std::size_t>(top) + 2, 0)) return false;
  std::size_t count = 0;
  for (std::size_t k = 0; k < total; ++k)
    if (lcp[k] >= minimum_) {
      ++starts[static_cast<std::size_t>(top - lcp[k]) + 1];
      ++count;
    }
  for (std::size_t g = 1; g < starts.size(); ++g) starts[g] += starts[g - 1];
  Buffer<int32_t> joins;
  if (!joins.resize(count)) return false;
  {
    Buffer<int32_t> next;
    if (!next.resize(starts.size())) return false;
    std::memcpy(next.data(), starts.data(), starts.size() * sizeof(int32_t));
    for (std::size_t k = 0; k < total; ++k)
      if (lcp[k] >= minimum_) joins[next[static_cast<std::size_t>(top - lcp[k])]++] =
          static_cast<int32_t>(k);
  }
  lcp.release();

  if (!parent_.assign(total, -1) || !entry_.assign(total, -1) || !taken_.assign(total + 1, 0) ||
      !queued_.assign(total, 0))
    return false;
  taken_[static_cast<std::size_t>(n1_)] = taken_[total] = 1;

  // Levels that have joins, from the top down; -1 past the last.
  int32_t next_join = top >= minimum_ ? top : -1;
  auto skip_empty = [&]() {
    while (next_join >= minimum_ &&
           starts[static_cast<std::size_t>(top - next_join)] ==
               starts[static_cast<std::size_t>(top - next_join) + 1])
      --next_join;
    if (next_join < minimum_) next_join = -1;
  };
  skip_empty();
  while (!failed_) {
    int32_t level = next_join >= 0 ? next_join : 0;
    if (!returns_.empty() && returns_[0].level > level) level = returns_[0].level;
    if (level < minimum_) break;
    touched_.clear();
    if (next_join >= 0 && next_join == level) {
      const auto g = static_cast<std::size_t>(top - level);
      for (int32_t index = starts[g]; index < starts[g + 1] && !failed_; ++index)
        join(joins[static_cast<std::size_t>(index)]);
      --next_join;
      skip_empty();
    }
    if (!returns_.empty() && returns_[0].level == level) {
      due_.clear();
      while (!returns_.empty() && returns_[0].level == level) {
        std::pop_heap(returns_.begin(), returns_.end(), LaterStretch());
        if (!due_.push_back(returns_[returns_.size() - 1])) return false;
        returns_.pop_back();
      }
      for (const Stretch& stretch : due_) {
        if (level > minimum_) wait(stretch.number, stretch.start, level - 1);
        const int32_t p = stretch.start - level;
        // Taken since, or set aside again?
        if (find_taken(p, int64_t{p} + level + 1) != int64_t{p} + level) continue;
        put_back(p);
      }
    }
    for (std::size_t n = 0; n < touched_.size() && !failed_; ++n) settle(touched_[n], level);
  }
  return !failed_;
}

}  // namespace

bool tile(Buffer<int32_t>& joined, int32_t n1, int64_t minimum, Buffer<Run>& runs) noexcept {
  runs.clear();
  const auto total = static_cast<int32_t>(joined.size());
  if (n1 == 0 || total - n1 - 1 <= 0) return true;
  // No run is longer than the texts.
  const auto least = static_cast<int32_t>(std::min<int64_t>(minimum, total));
  Tiler tiler(total, n1, least, runs);
  return tiler.run(joined);
}

}  // namespace blockalign::blocks
