#include "native_search/search_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace cost::native_search {

namespace {

constexpr int kGoalLimit = 5;
// Candidates and selections between two questions to the control.
constexpr std::uint32_t kWorkBetweenPolls = 2048;
constexpr std::ptrdiff_t kShortPositionList = 8;
// Slots per chunk: enough to keep the divisions of several candidates in
// flight at once, few enough to share a large expansion among many
// threads, and to find a chunk's best again quickly.
constexpr std::size_t kChunkSlots = 64;
// How long the search's thread waits for another's chunk before it takes
// it, in pauses (a few microseconds).
constexpr unsigned kSpinsBeforeTaking = 64;
// A wait for another thread's chunk that, from this many pauses on, lasts
// longer than kStalled.
constexpr unsigned kSpinsBeforeTiming = 1024;
constexpr std::chrono::microseconds kStalled{200};
// An expansion of the smallest size shared has at least as many chunks as
// this: chunks of fewer slots where expansions are shared from fewer than
// 8 times kChunkSlots (48 with fct_cout's 384, 1 for the tests' 0).
constexpr std::size_t kChunksWhereShared = 8;

}  // namespace

template <class Pricing>
bool SearchEngine<Pricing>::allocate() noexcept {
  std::size_t nodes = p_.node_count(), slots = p_.slot_position.size();
  // A place in the insertion order holds its slot in 32 bits.
  if (slots > UINT32_MAX) return false;
  return where_.assign(nodes, kUnseen) && costs_.assign(nodes, Cost{}) &&
         order_.assign(nodes, 0) && generation_.assign(nodes, 0) &&
         last_selection_.assign(nodes, 0) && values_.assign(nodes, Pricing::root_value()) &&
         selections_.reserve(nodes) && cut_chunks() &&
         (!Pricing::kBatched || priced_.resize(slots)) && pricing_.prepare();
}

// Chunks of whole blocks, each (but the last) of at least `least` slots;
// with helpers, longer where the next chunk's nodes and slots would not
// start cache lines of their own, up to twice as long.
template <class Pricing>
bool SearchEngine<Pricing>::cut_chunks() noexcept {
  const SearchProblem& p = p_;
  std::size_t least = kChunkSlots;
  if (helpers_) least = std::max<std::size_t>(1, std::min(least, shared_from_ / kChunksWhereShared));
  if (!chunk_of_block_.resize(static_cast<std::size_t>(p.n1)) || !chunk_first_block_.push_back(0)) {
    return false;
  }
  // Nodes are numbered block after block: those of blocks 0 .. i.
  std::size_t nodes_so_far = 0;
  for (std::int32_t i = 0; i < p.n1; ++i) {
    chunk_of_block_[i] = static_cast<std::uint32_t>(chunk_first_block_.size() - 1);
    while (nodes_so_far < p.node_count() && p.node_i[nodes_so_far] <= i) ++nodes_so_far;
    const std::size_t slots_so_far = static_cast<std::size_t>(p.first_slot[i + 1]);
    const std::size_t chunk_slots =
        slots_so_far - static_cast<std::size_t>(p.first_slot[chunk_first_block_.back()]);
    const bool lines_apart = !helpers_ || chunk_slots >= 2 * least ||
                             (nodes_so_far % kNodesFillingLines == 0 &&
                              slots_so_far % kSlotsFillingLines == 0);
    if (chunk_slots >= least && lines_apart && i + 1 < p.n1 &&
        !chunk_first_block_.push_back(i + 1)) {
      return false;
    }
  }
  std::size_t chunks = chunk_first_block_.size();
  const Ranked none{Cost{}, 0, -1};
  return chunk_first_block_.push_back(p.n1) &&
         chunk_results_.assign(chunks, ChunkResult{0, 0, none}) &&
         best_of_chunk_.assign(chunks, none);
}

template <class Pricing>
bool SearchEngine<Pricing>::poll(const Control& control, std::uint32_t work) noexcept {
  if (work_until_poll_ >= work) {
    work_until_poll_ -= work;
    return true;
  }
  work_until_poll_ = kWorkBetweenPolls;
  return control.keep_going(control.context);
}

template <class Pricing>
Outcome SearchEngine<Pricing>::run(const Control& control) noexcept {
  WorkerPool::Search searching(helpers_);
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
    if (open_count_ == 0) {
      // Only the root can leave nothing to select: any later selection that
      // empties the open set is a goal that ends the search.
      if (expanded != -1) return Outcome::unreproducible;
      best_goal_ = -1;
      return Outcome::done;
    }
    std::int32_t node = select();
    last_selection_[node] = static_cast<std::uint32_t>(selections_.size());
    if (!selections_.push_back(node)) return Outcome::unreproducible;
    if (!poll(control, 1)) return Outcome::interrupted;
    int goal = is_goal(node);
    if (goal < 0) return Outcome::unreproducible;
    if (goal) {
      record_goal(node);
      if (open_count_ == 0 || goal_count_ == kGoalLimit) break;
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
    if (where_[closed] == kClosed && last_selection_[closed] == n) {
      complete_value(closed);
      closed_order_.push_back(closed);
    }
  }
  return Outcome::done;
}

template <class Pricing>
void SearchEngine<Pricing>::complete_value(std::int32_t node) noexcept {
  if constexpr (Pricing::kCostFirst) {
    Value& value = values_[node];
    if (!value.record_deferred) return;
    const std::int32_t parent = value.parent;
    const std::int32_t k = parent < 0 ? -1 : p_.node_i[parent];
    const std::int32_t l = parent < 0 ? -1 : p_.node_j[parent];
    pricing_.complete_record(k, l, p_.node_i[node], p_.node_j[node], &value);
  }
}

// The best of the chunks' best leaves the open set; the next expansion
// finds its chunk's best again.
template <class Pricing>
std::int32_t SearchEngine<Pricing>::select() noexcept {
  std::size_t best = 0;
  for (std::size_t chunk = 1; chunk < best_of_chunk_.size(); ++chunk) {
    if (best_of_chunk_[chunk].before(best_of_chunk_[best])) best = chunk;
  }
  std::int32_t node = best_of_chunk_[best].node;
  where_[node] = kClosed;
  --open_count_;
  return node;
}

template <class Pricing>
typename SearchEngine<Pricing>::Ranked SearchEngine<Pricing>::best_open_node(
    std::size_t chunk) const noexcept {
  Ranked best{Cost{}, 0, -1};
  const std::size_t end = chunk_slot(chunk + 1);
  for (std::size_t slot = chunk_slot(chunk); slot < end; ++slot) {
    std::int32_t node = p_.slot_node[slot];
    if (node < 0 || where_[node] != kOpen) continue;
    Ranked ranked{costs_[node], order_[node], node};
    if (ranked.before(best)) best = ranked;
  }
  return best;
}

template <class Pricing>
Outcome SearchEngine<Pricing>::expand(std::int32_t expanded, const Control& control) noexcept {
  const SearchProblem& p = p_;
  Expansion e;
  e.engine = this;
  std::int32_t k = expanded < 0 ? -1 : p.node_i[expanded];
  e.l = expanded < 0 ? -1 : p.node_j[expanded];
  // The parent keeps its own copy of what it reads of the value.
  if (expanded >= 0) complete_value(expanded);
  const Value root = Pricing::root_value();
  const Value& expanded_value = expanded < 0 ? root : values_[expanded];
  if (!pricing_.parent(expanded, k, e.l, expanded_value, expanded < 0 ? Cost{} : costs_[expanded],
                       &e.parent)) {
    return Outcome::unreproducible;
  }
  e.template_value = Pricing::root_value();
  e.template_value.parent = expanded;
  e.template_value.parent_generation = expanded < 0 ? 0 : generation_[expanded];
  if constexpr (Pricing::kCostFirst) {
    if (Pricing::cost_first(e.parent)) pricing_.defer_record(e.parent, &e.template_value);
  }
  e.first_block = k + 1;
  e.first_chunk = expanded < 0 ? 0 : chunk_of_block_[k];
  e.number = ++expansions_;
  if (e.number > kMostExpansions) return Outcome::unreproducible;
  const std::size_t chunks = chunk_results_.size() - e.first_chunk;

  const std::size_t slots = p.slot_position.size() - chunk_slot(e.first_chunk);
  const bool shared = helpers_ && slots >= shared_from_ && helpers_->share_next();
  // Set before the tasks are offered, and changed only where no helper was
  // free: helpers read the expansion from the post on.
  e.helped = shared;
  e.keep_costs = false;
  SharedTasks tasks(shared ? helpers_ : nullptr, Tasks{price_task, &e, chunks, e.first_chunk});
  if (!tasks.helped()) e.helped = false;
  if (helpers_ && slots >= shared_from_) costs_kept_ = !e.helped;
  if (!e.helped) e.keep_costs = costs_kept_;
  unsigned spins = 0;
  using Clock = std::chrono::steady_clock;
  Clock::time_point waiting_since;
  bool stalled = false;
  for (std::size_t done = 0; done < chunks;) {
    const std::size_t chunk = e.first_chunk + done;
    ChunkResult& result = chunk_results_[chunk];
    if (__atomic_load_n(&result.expansion, __ATOMIC_ACQUIRE) != e.number) {
      // Merged elsewhere, or not yet taken: the search's thread takes its
      // own chunks while it waits, and the others' once their threads are
      // late (taking them moves their nodes to this thread's cache).
      std::size_t task;
      if (tasks.take(spins >= kSpinsBeforeTaking, &task)) {
        price_task(&e, task);
        continue;
      }
      pause_briefly(&spins);
      // Waiting this long for a chunk means that its thread lost its
      // processor: the machine has more threads at work than processors.
      if (spins == kSpinsBeforeTiming) {
        waiting_since = Clock::now();
      } else if (spins > kSpinsBeforeTiming && spins % 64 == 0 && !stalled) {
        stalled = Clock::now() - waiting_since > kStalled;
      }
      continue;
    }
    if (result.entered == kUnpriced) return Outcome::unreproducible;
    open_count_ += result.entered;
    best_of_chunk_[chunk] = result.best;
    if (!poll(control, static_cast<std::uint32_t>(chunk_slot(chunk + 1) - chunk_slot(chunk)))) {
      return Outcome::interrupted;
    }
    ++done;
    spins = 0;
  }
  // Each chunk's result is its task's last use of the expansion.
  tasks.all_ran();
  if (shared) helpers_->sharing_stalled(stalled);
  return Outcome::done;
}

template <class Pricing>
void SearchEngine<Pricing>::price_task(void* expansion, std::size_t task) noexcept {
  const Expansion& e = *static_cast<const Expansion*>(expansion);
  const std::size_t chunk = e.first_chunk + task;
  ChunkResult& result = e.engine->chunk_results_[chunk];
  result.entered = e.engine->price_chunk(e, chunk, &result.best);
  __atomic_store_n(&result.expansion, e.number, __ATOMIC_RELEASE);
}

// Reads and writes the search's state only for the chunk's own nodes;
// `best` is the chunk's best open node before and after.
template <class Pricing>
std::uint32_t SearchEngine<Pricing>::price_chunk(const Expansion& e, std::size_t chunk,
                                                 Ranked* best) noexcept {
  const SearchProblem& p = p_;
  const std::int32_t l = e.l;
  const std::int32_t end = chunk_first_block_[chunk + 1];
  ChunkMerge m{*best, e.number, 0};
  if (chunk == e.first_chunk) m.best = best_open_node(chunk);
  // Read for every candidate: copies on this thread's stack, away from the
  // cache lines that the search's thread writes while it waits.
  const typename Pricing::Parent parent = e.parent;
  const Value template_value = e.template_value;
  Priced* priced = Pricing::kBatched ? &priced_[e.helped ? chunk_slot(chunk) : 0] : nullptr;
  bool cost_first = false;
  if constexpr (Pricing::kCostFirst) cost_first = Pricing::cost_first(parent);
  std::uint32_t count = 0;
  for (std::int32_t i = std::max(chunk_first_block_[chunk], e.first_block); i < end; ++i) {
    const std::int32_t* first = &p.slot_position[p.first_slot[i]];
    const std::int32_t* last = &p.slot_position[p.first_slot[i + 1]];
    // Positions up to the parent's j are skipped: in a long ascending list,
    // found by bisection.
    const std::int32_t* slot = first;
    if (last - first > kShortPositionList && p.positions_ascending[i]) {
      slot = std::upper_bound(first, last, l);
    }
    // What depends on the block alone is worked out at its first
    // candidate: a block whose positions are all skipped reads nothing.
    bool block_ready = false;
    typename Pricing::Block block;
    for (; slot != last; ++slot) {
      std::int32_t j = *slot;
      if (j <= l) continue;
      const std::size_t slot_index = static_cast<std::size_t>(slot - p.slot_position.data());
      const std::int32_t node = p.slot_node[slot_index];
      if constexpr (Pricing::kCostFirst) {
        if (cost_first) {
          if (!block_ready) pricing_.block_for_cost(parent, i, &block);
          block_ready = true;
          typename Pricing::CostFirst priced_first;
          Cost cost;
          if (!pricing_.price_cost(parent, block, j, node, e.keep_costs, &priced_first, &cost)) {
            return kUnpriced;
          }
          // Only a candidate that replaces its node's value needs a record,
          // left to be worked out when read: with no chains of divisions to
          // overlap, it is merged at once, in the node's place.
          if (!replaces(node, cost)) continue;
          Pricing::deferred_value(template_value, priced_first, &values_[node]);
          enter(node, slot_index, cost, &m);
          continue;
        }
      }
      if (!block_ready) {
        if (!pricing_.block(parent, i, &block)) return kUnpriced;
        block_ready = true;
      }
      if constexpr (Pricing::kBatched) {
        Priced& out = priced[count];
        out.value = template_value;
        out.node = node;
        out.slot = static_cast<std::uint32_t>(slot_index);
        if (!pricing_.price(parent, block, slot_index, j, node, e.keep_costs, &out.value,
                            &out.cost)) {
          return kUnpriced;
        }
        // A candidate no cheaper than the node's value before the
        // expansion cannot replace it (merges only lower a cost): the next
        // candidate overwrites it, without a branch hard to predict.
        count += replaces(node, out.cost);
      } else {
        Cost cost;
        pricing_.price(parent, block, slot_index, j, node, e.keep_costs, nullptr, &cost);
        merge(node, slot_index, cost, template_value, &m);
      }
    }
  }
  if constexpr (Pricing::kBatched) {
    for (std::uint32_t n = 0; n < count; ++n) {
      merge(priced[n].node, priced[n].slot, priced[n].cost, priced[n].value, &m);
    }
  }
  *best = m.best;
  return m.entered;
}

// Only a strictly lower cost replaces a known node; a closed node reached
// more cheaply is reopened, and enters the open set anew, as an unseen node
// does.
template <class Pricing>
void SearchEngine<Pricing>::merge(std::int32_t node, std::size_t slot, Cost cost,
                                  const Value& candidate, ChunkMerge* m) noexcept {
  if (!replaces(node, cost)) return;
  values_[node] = candidate;
  enter(node, slot, cost, m);
}

// The node's new value in place: its cost, and its place in the open set.
template <class Pricing>
void SearchEngine<Pricing>::enter(std::int32_t node, std::size_t slot, Cost cost,
                                  ChunkMerge* m) noexcept {
  const std::uint8_t where = where_[node];
  costs_[node] = cost;
  if (where != kOpen) {
    where_[node] = kOpen;
    ++generation_[node];
    order_[node] = entering_order(m->expansion, slot);
    ++m->entered;
  }
  Ranked ranked{cost, order_[node], node};
  if (ranked.before(m->best)) m->best = ranked;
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
  return open_count_ == 0 ? 1 : 0;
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
  return where_.bytes() + costs_.bytes() + order_.bytes() + generation_.bytes() +
         last_selection_.bytes() + values_.bytes() + chunk_first_block_.bytes() +
         chunk_of_block_.bytes() + chunk_results_.bytes() + best_of_chunk_.bytes() + priced_.bytes() +
         selections_.bytes() + closed_order_.bytes();
}

template class SearchEngine<FctCoutPricing<true, true>>;
template class SearchEngine<FctCoutPricing<true, false>>;
template class SearchEngine<FctCoutPricing<false, true>>;
template class SearchEngine<FctCoutPricing<false, false>>;
template class SearchEngine<BasicPricing>;

}  // namespace cost::native_search
