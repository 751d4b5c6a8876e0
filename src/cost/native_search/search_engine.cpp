#include "native_search/search_engine.h"

#include <algorithm>

namespace cost::native_search {

namespace {

constexpr int kGoalLimit = 5;
// Candidates and selections between two questions to the control.
constexpr std::uint32_t kWorkBetweenPolls = 2048;

}  // namespace

template <class Pricing>
bool SearchEngine<Pricing>::allocate() noexcept {
  std::size_t nodes = p_.node_count();
  return where_.assign(nodes, kUnseen) && generation_.assign(nodes, 0) &&
         last_selection_.assign(nodes, 0) && values_.assign(nodes, Pricing::root_value()) &&
         open_.init(nodes) && selections_.reserve(nodes);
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
Outcome SearchEngine<Pricing>::expand(std::int32_t parent, const Control& control) noexcept {
  const SearchProblem& p = p_;
  std::int32_t k = parent < 0 ? -1 : p.node_i[parent];
  std::int32_t l = parent < 0 ? -1 : p.node_j[parent];
  const Value parent_value = parent < 0 ? Pricing::root_value() : values_[parent];
  const std::uint32_t parent_generation = parent < 0 ? 0 : generation_[parent];
  Value candidate = Pricing::root_value();
  candidate.parent = parent;
  candidate.parent_generation = parent_generation;

  for (std::int32_t i = k + 1; i < p.n1; ++i) {
    const std::int32_t* first = &p.slot_position[p.first_slot[i]];
    const std::int32_t* last = &p.slot_position[p.first_slot[i + 1]];
    // Positions up to the parent's j are skipped.
    const std::int32_t* slot =
        p.positions_ascending[i] ? std::upper_bound(first, last, l) : first;
    for (; slot != last; ++slot) {
      std::int32_t j = *slot;
      if (j <= l) continue;
      std::int32_t node = p.slot_node[slot - p.slot_position.data()];
      if (!pricing_.price(k, l, parent_value, i, j, node, &candidate)) {
        return Outcome::unreproducible;
      }
      merge(node, candidate);
      if (!poll(control)) return Outcome::interrupted;
    }
  }
  return Outcome::done;
}

// Only a strictly lower cost replaces a known node; a closed node reached
// more cheaply is reopened at the end of the open set's order.
template <class Pricing>
void SearchEngine<Pricing>::merge(std::int32_t node, const Value& candidate) noexcept {
  Cost cost = Pricing::cost_of(candidate);
  switch (where_[node]) {
    case kUnseen:
    case kClosed:
      if (where_[node] == kClosed && !(Pricing::cost_of(values_[node]) > cost)) return;
      values_[node] = candidate;
      where_[node] = kOpen;
      ++generation_[node];
      open_.push(node, cost, next_order_++);
      return;
    case kOpen:
      if (!(Pricing::cost_of(values_[node]) > cost)) return;
      values_[node] = candidate;
      open_.lower(node, cost);
      return;
  }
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
  Cost cost = Pricing::cost_of(values_[node]);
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
  return where_.bytes() + generation_.bytes() + last_selection_.bytes() + values_.bytes() +
         open_.bytes() + selections_.bytes() + closed_order_.bytes();
}

template class SearchEngine<FctCoutPricing>;
template class SearchEngine<BasicPricing>;

}  // namespace cost::native_search
