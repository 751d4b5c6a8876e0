// The open set as a priority queue: one entry per open node, ordered by
// cost and then by the node's place in the open set's insertion order, so
// that the minimum is exactly what a scan of the open set in order, taking
// only strictly cheaper nodes, would choose.  A cheaper value for an open
// node lowers its entry in place (it keeps its place in the order).
//
// An expansion often lowers most open nodes at once.  Past a few lowered
// entries per selection, each sifted into place as it comes, the rest of an
// expansion's changes are only written in place, and the heap is rebuilt in
// linear time before the next selection.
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

  void push(std::int32_t node, Cost cost, std::uint64_t order) noexcept {
    // Capacity for every node was reserved: this never allocates.
    entries_.push_back(Entry{cost, order, node});
    std::size_t at = entries_.size() - 1;
    if (rebuild_) {
      slot_[node] = static_cast<std::uint32_t>(at);
    } else {
      sift_up(at);
    }
  }

  // The node's cost fell; its order stays.
  void lower(std::int32_t node, Cost cost) noexcept {
    std::uint32_t at = slot_[node];
    entries_[at].cost = cost;
    if (rebuild_) return;
    if (++lowered_ > lowering_budget_) {
      rebuild_ = true;
      return;
    }
    sift_up(at);
  }

  std::int32_t pop() noexcept {
    if (rebuild_) {
      for (std::size_t at = entries_.size() / 2; at-- > 0;) sift_down(at);
      rebuild_ = false;
    }
    lowered_ = 0;
    // Sifting each lowered entry costs about the heap's depth; rebuilding
    // the heap about twice its size.
    std::size_t depth = 1;
    while ((std::size_t{1} << depth) < entries_.size()) ++depth;
    lowering_budget_ = 2 * entries_.size() / depth;
    std::int32_t node = entries_[0].node;
    slot_[node] = kAbsent;
    Entry last = entries_.back();
    entries_.pop_back();
    if (!entries_.empty()) {
      place(0, last);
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
  std::size_t lowered_ = 0;          // entries lowered since the last selection
  std::size_t lowering_budget_ = 0;  // how many are sifted one by one
  bool rebuild_ = false;             // the rest were only written in place
};

}  // namespace cost::native_search
