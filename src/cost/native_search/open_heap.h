// The open set as a priority queue: one entry per open node, ordered by
// cost and then by the node's place in the open set's insertion order, so
// that the minimum is exactly what a scan of the open set in order, taking
// only strictly cheaper nodes, would choose.  A cheaper value for an open
// node lowers its entry in place (it keeps its place in the order).
#pragma once

#include <cstdint>

#include "native_search/buffer.h"

namespace cost::native_search {

template <class Cost>
class OpenHeap {
 public:
  bool init(std::size_t node_count) noexcept {
    return entries_.reserve(node_count) && slot_.assign(node_count, kAbsent);
  }

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }

  void push(std::int32_t node, Cost cost, std::uint64_t order) noexcept {
    // Capacity for every node was reserved: this never allocates.
    entries_.push_back(Entry{cost, order, node});
    sift_up(entries_.size() - 1);
  }

  // The node's cost fell; its order stays.
  void lower(std::int32_t node, Cost cost) noexcept {
    std::size_t at = slot_[node];
    entries_[at].cost = cost;
    sift_up(at);
  }

  std::int32_t pop() noexcept {
    std::int32_t node = entries_[0].node;
    slot_[node] = kAbsent;
    Entry last = entries_.back();
    entries_.pop_back();
    if (!entries_.empty()) {
      entries_[0] = last;
      slot_[last.node] = 0;
      sift_down(0);
    }
    return node;
  }

  std::size_t bytes() const noexcept { return entries_.bytes() + slot_.bytes(); }

 private:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  struct Entry {
    Cost cost;
    std::uint64_t order;
    std::int32_t node;
  };

  static bool before(const Entry& a, const Entry& b) noexcept {
    return a.cost < b.cost || (!(b.cost < a.cost) && a.order < b.order);
  }

  void place(std::size_t at, const Entry& entry) noexcept {
    entries_[at] = entry;
    slot_[entry.node] = static_cast<std::uint32_t>(at);
  }

  void sift_up(std::size_t at) noexcept {
    Entry moving = entries_[at];
    while (at > 0) {
      std::size_t parent = (at - 1) / 2;
      if (!before(moving, entries_[parent])) break;
      place(at, entries_[parent]);
      at = parent;
    }
    place(at, moving);
  }

  void sift_down(std::size_t at) noexcept {
    Entry moving = entries_[at];
    std::size_t size = entries_.size();
    for (;;) {
      std::size_t child = 2 * at + 1;
      if (child >= size) break;
      if (child + 1 < size && before(entries_[child + 1], entries_[child])) ++child;
      if (!before(entries_[child], moving)) break;
      place(at, entries_[child]);
      at = child;
    }
    place(at, moving);
  }

  Buffer<Entry> entries_;
  Buffer<std::uint32_t> slot_;  // where each node's entry is, kAbsent when not open
};

}  // namespace cost::native_search
