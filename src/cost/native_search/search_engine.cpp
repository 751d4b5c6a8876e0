#include "native_search/search_engine.h"

#include <algorithm>

namespace cost::native_search {

namespace {

constexpr int kGoalLimit = 5;
// Candidates and selections between two questions to the control.
constexpr std::uint32_t kWorkBetweenPolls = 2048;
constexpr std::ptrdiff_t kShortPositionList = 8;

}  // namespace

template <class Pricing>
bool SearchEngine<Pricing>::allocate() noexcept {
  std::size_t nodes = p_.node_count();
  return where_.assign(nodes, kUnseen) && costs_.assign(nodes, Cost{}) &&
         generation_.assign(nodes, 0) &&
         last_selection_.assign(nodes, 0) && values_.assign(nodes, Pricing::root_value()) &&
         open_.init(nodes) && selections_.reserve(nodes) &&
         (!Pricing::kBatched || batch_.assign(kBatchSize, Priced{})) && pricing_.prepare();
}

template <class Pricing>
bool SearchEngine<Pricing>::poll(const Control& control) noexcept {
  if (work_until_poll_ > 0) {
    --work_until_poll_;
    return true;
  }
  work_until_poll_ = kWorkBetweenPolls;
  return control.keep_going(control.context);
}

template <class Pricing>
Outcome SearchEngine<Pricing>::run(const Control& control) noexcept {
  if (!allocate()) return Outcome::unreproducible;
  // No candidate pairing: the root's expansion reads no running total (none
  // was copied) and leaves nothing to select.
  if (p_.node_count() == 0) {
    best_goal_ = -1;
    return Outcome::done;
  }
  std::int32_t expanded = -1;  // the root first
  for (;;) {
    if (Outcome outcome = expand(expanded, control); outcome != Outcome::done) return outcome;
    if (open_.empty()) {
      // Only the root can leave nothing to select: any later selection that
      // empties the open set is a goal that ends the search.
      if (expanded != -1) return Outcome::unreproducible;
      best_goal_ = -1;
      return Outcome::done;
    }
    std::int32_t node = open_.pop();
    where_[node] = kClosed;
    last_selection_[node] = static_cast<std::uint32_t>(selections_.size());
    if (!selections_.push_back(node)) return Outcome::unreproducible;
    if (!poll(control)) return Outcome::interrupted;
    int goal = is_goal(node);
    if (goal < 0) return Outcome::unreproducible;
    if (goal) {
      record_goal(node);
      if (open_.empty() || goal_count_ == kGoalLimit) break;
    }
    expanded = node;
  }

  // The cheapest goal, the first recorded among equals.
  const Goal* best = &goals_[0];
  for (int n = 1; n < goal_count_; ++n) {
    if (goals_[n].cost < best->cost) best = &goals_[n];
  }
  best_goal_ = best->node;
  best_goal_generation_ = best->generation;

  // A node reopened and selected again closes at its last selection.
  if (!closed_order_.reserve(selections_.size())) return Outcome::unreproducible;
  for (std::size_t n = 0; n < selections_.size(); ++n) {
    std::int32_t closed = selections_[n];
    if (where_[closed] == kClosed && last_selection_[closed] == n) closed_order_.push_back(closed);
  }
  return Outcome::done;
}

template <class Pricing>
Outcome SearchEngine<Pricing>::expand(std::int32_t expanded, const Control& control) noexcept {
  const SearchProblem& p = p_;
  std::int32_t k = expanded < 0 ? -1 : p.node_i[expanded];
  std::int32_t l = expanded < 0 ? -1 : p.node_j[expanded];
  // A copy: merging may replace the values of other nodes, never this one's
  // (every candidate lies after it in both texts).
  const Value expanded_value = expanded < 0 ? Pricing::root_value() : values_[expanded];
  typename Pricing::Parent parent;
  if (!pricing_.parent(expanded, k, l, expanded_value, expanded < 0 ? Cost{} : costs_[expanded],
                       &parent)) {
    return Outcome::unreproducible;
  }
  Value template_value = Pricing::root_value();
  template_value.parent = expanded;
  template_value.parent_generation = expanded < 0 ? 0 : generation_[expanded];

  std::size_t batched = 0;
  for (std::int32_t i = k + 1; i < p.n1; ++i) {
    const std::int32_t* first = &p.slot_position[p.first_slot[i]];
    const std::int32_t* last = &p.slot_position[p.first_slot[i + 1]];
    // Positions up to the parent's j are skipped: in a long ascending list,
    // found by bisection.
    const std::int32_t* slot = first;
    if (last - first > kShortPositionList && p.positions_ascending[i]) {
      slot = std::upper_bound(first, last, l);
    }
    bool block_ready = false;
    typename Pricing::Block block;
    for (; slot != last; ++slot) {
      std::int32_t j = *slot;
      if (j <= l) continue;
      // What depends on the block alone is worked out at its first
      // candidate: a block whose positions are all skipped reads nothing.
      if (!block_ready) {
        if (!pricing_.block(parent, i, &block)) return Outcome::unreproducible;
        block_ready = true;
      }
      const std::size_t slot_index = static_cast<std::size_t>(slot - p.slot_position.data());
      const std::int32_t node = p.slot_node[slot_index];
      if constexpr (Pricing::kBatched) {
        Priced& priced = batch_[batched];
        priced.node = node;
        priced.value = template_value;
        if (!pricing_.price(parent, block, j, node, &priced.value)) {
          return Outcome::unreproducible;
        }
        if (++batched == kBatchSize) {
          merge_batch(batched);
          batched = 0;
        }
      } else {
        merge(node, pricing_.price(parent, block, slot_index), template_value);
      }
      if (!poll(control)) return Outcome::interrupted;
    }
  }
  if constexpr (Pricing::kBatched) merge_batch(batched);
  return Outcome::done;
}

template <class Pricing>
void SearchEngine<Pricing>::merge_batch(std::size_t count) noexcept {
  if constexpr (Pricing::kBatched) {
    for (std::size_t n = 0; n < count; ++n) {
      merge(batch_[n].node, Pricing::cost_of(batch_[n].value), batch_[n].value);
    }
  }
}

// Only a strictly lower cost replaces a known node; a closed node reached
// more cheaply is reopened at the end of the open set's order.
template <class Pricing>
void SearchEngine<Pricing>::merge(std::int32_t node, Cost cost, const Value& candidate) noexcept {
  std::uint8_t where = where_[node];
  if (where != kUnseen && !(costs_[node] > cost)) return;
  values_[node] = candidate;
  costs_[node] = cost;
  if (where == kOpen) {
    open_.lower(node, cost);
    return;
  }
  where_[node] = kOpen;
  ++generation_[node];
  open_.push(node, cost, next_order_++);
}

template <class Pricing>
int SearchEngine<Pricing>::is_goal(std::int32_t node) const noexcept {
  const SearchProblem& p = p_;
  std::int64_t i = p.node_i[node], j = p.node_j[node];
  // L1Static[i + 1:] and L2Static[j + 1:] equal an empty list only as
  // empty lists.
  if (p.text1_is_list && i + 1 >= p.n1) return 1;
  if (p.text2_is_list && j + 1 >= p.n2) return 1;
  std::int64_t left = std::max<std::int64_t>(0, p.n1 - i - 1) +
                      std::max<std::int64_t>(0, p.n2 - j - 1);
  std::int64_t blocks = Pricing::block_count(p, node);
  if (blocks == SearchProblem::kNoBlockCount) return -1;
  if (left == blocks) return 1;
  return open_.empty() ? 1 : 0;
}

template <class Pricing>
void SearchEngine<Pricing>::record_goal(std::int32_t node) noexcept {
  Cost cost = costs_[node];
  for (int n = 0; n < goal_count_; ++n) {
    if (goals_[n].node == node) {
      // Recorded again: the entry keeps its key and its place.
      goals_[n].cost = cost;
      return;
    }
  }
  goals_[goal_count_++] = Goal{node, generation_[node], cost};
}

template <class Pricing>
std::size_t SearchEngine<Pricing>::bytes() const noexcept {
  return where_.bytes() + costs_.bytes() + generation_.bytes() + last_selection_.bytes() + values_.bytes() +
         open_.bytes() + selections_.bytes() + closed_order_.bytes();
}

template class SearchEngine<FctCoutPricing<true, true>>;
template class SearchEngine<FctCoutPricing<true, false>>;
template class SearchEngine<FctCoutPricing<false, true>>;
template class SearchEngine<FctCoutPricing<false, false>>;
template class SearchEngine<BasicPricing>;

}  // namespace cost::native_search
