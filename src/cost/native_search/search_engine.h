// The best-first search over the tree of pairings, run on a SearchProblem:
// the same expansions, evaluations, merges, selections and goal tests as
// the search on host objects, in the same order, touching no host object.
#pragma once

#include <cstdint>

#include "native_search/buffer.h"
#include "native_search/open_heap.h"
#include "native_search/pricing.h"
#include "native_search/search_problem.h"

namespace cost::native_search {

enum class Outcome {
  done,
  // The search met what it cannot reproduce exactly (an error the host
  // would raise, a NaN cost, memory exhausted): its work is to be dropped.
  unreproducible,
  interrupted,  // the control said stop
};

// Asked now and then whether to go on, so that the caller can attend to
// signals while the search runs.
struct Control {
  bool (*keep_going)(void* context) noexcept;
  void* context;
};

template <class Pricing>
class SearchEngine {
 public:
  using Value = typename Pricing::Value;
  using Cost = typename Pricing::Cost;

  explicit SearchEngine(const SearchProblem& problem) noexcept
      : p_(problem), pricing_(problem) {}

  Outcome run(const Control& control) noexcept;

  // After a run that is done.
  //
  // The closed set's nodes in its order: by their last selection.
  const Buffer<std::int32_t>& closed_order() const noexcept { return closed_order_; }
  // The best goal and the generation of the key it was first recorded
  // under; -1 when no pairing was possible.
  std::int32_t best_goal() const noexcept { return best_goal_; }
  std::uint32_t best_goal_generation() const noexcept { return best_goal_generation_; }
  const Value& value(std::int32_t node) const noexcept { return values_[node]; }
  Cost cost(std::int32_t node) const noexcept { return costs_[node]; }
  const Pricing& pricing() const noexcept { return pricing_; }
  // How many times the node entered the open set as a new key.
  std::uint32_t generation(std::int32_t node) const noexcept { return generation_[node]; }
  std::size_t bytes() const noexcept;

 private:
  enum : std::uint8_t { kUnseen, kOpen, kClosed };

  struct Goal {
    std::int32_t node;
    std::uint32_t generation;
    Cost cost;  // the value's cost when it was last recorded
  };

  struct Priced {
    std::int32_t node;
    Value value;
  };
  static constexpr std::size_t kBatchSize = 256;

  bool allocate() noexcept;
  void merge_batch(std::size_t count) noexcept;
  Outcome expand(std::int32_t parent, const Control& control) noexcept;
  void merge(std::int32_t node, Cost cost, const Value& candidate) noexcept;
  // 1 when the node just selected is a goal, 0 when not, -1 when the test
  // cannot be reproduced.
  int is_goal(std::int32_t node) const noexcept;
  void record_goal(std::int32_t node) noexcept;
  bool poll(const Control& control) noexcept;

  const SearchProblem& p_;
  Pricing pricing_;
  Buffer<std::uint8_t> where_;
  Buffer<Cost> costs_;  // the cost of each node's value, apart for the merges' sake
  Buffer<std::uint32_t> generation_;
  Buffer<std::uint32_t> last_selection_;
  Buffer<Value> values_;
  OpenHeap<Cost> open_;
  std::uint64_t next_order_ = 0;
  Buffer<Priced> batch_;
  Buffer<std::int32_t> selections_;
  Buffer<std::int32_t> closed_order_;
  Goal goals_[5];
  int goal_count_ = 0;
  std::int32_t best_goal_ = -1;
  std::uint32_t best_goal_generation_ = 0;
  std::uint32_t work_until_poll_ = 0;
};

extern template class SearchEngine<FctCoutPricing<true, true>>;
extern template class SearchEngine<FctCoutPricing<true, false>>;
extern template class SearchEngine<FctCoutPricing<false, true>>;
extern template class SearchEngine<FctCoutPricing<false, false>>;
extern template class SearchEngine<BasicPricing>;

}  // namespace cost::native_search
