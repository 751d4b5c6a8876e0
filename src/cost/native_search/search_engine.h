// The best-first search over the tree of pairings, run on a SearchProblem:
// the same expansions, evaluations, merges, selections and goal tests as
// the search on host objects, in the same order, touching no host object.
//
// The candidate pairings are cut into chunks, fixed runs of whole blocks
// of text 1.  A node's candidates all lie in its block, so an expansion's
// chunks can be priced and merged apart: each reads and writes only the
// values of its own nodes, and keeps the best of its open nodes; a node
// entering the open set takes its place in the insertion order from the
// expansion and its slot, which no other chunk needs to know.  The
// search's thread then counts the nodes that entered, and selects the best
// of the chunks' best.  A large expansion shares its chunks with a WorkerPool;
// which thread merged a chunk changes nothing.
#pragma once

#include <cstdint>
#include <numeric>

#include "native_search/buffer.h"
#include "native_search/pricing.h"
#include "native_search/search_problem.h"
#include "native_search/worker_pool.h"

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

  // Made by one thread at a time (the module holds the GIL): the first
  // search large enough to share starts the process's pool.  The root's
  // expansion is the largest: it prices every slot.
  explicit SearchEngine(const SearchProblem& problem) noexcept
      : p_(problem),
        pricing_(problem),
        helpers_(WorkerPool::for_search(problem.slot_position.size(), &shared_from_)) {}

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

  // An open node by its place in the selection order: by cost, then by its
  // place in the open set's insertion order, so that the best is exactly
  // what a scan of the open set in order, taking only strictly cheaper
  // nodes, would choose.  A cheaper value keeps the node's place; a node
  // reopened takes a new one at the end.
  struct Ranked {
    Cost cost;
    std::uint64_t order;
    std::int32_t node;  // -1: none

    bool before(const Ranked& other) const noexcept {
      return other.node < 0 ||
             (node >= 0 && (cost < other.cost || (!(other.cost < cost) && order < other.order)));
    }
  };
  // A node's place in the insertion order, given where it enters the open
  // set: the expansion's number, then the candidate's slot.  A node enters
  // at most once in an expansion, and an expansion's candidates come in
  // slot order, so that these places are in the order in which the nodes
  // entered, without the chunks counting them together.
  static std::uint64_t entering_order(std::uint64_t expansion, std::size_t slot) noexcept {
    return expansion << 32 | slot;
  }
  // Expansions beyond this number cannot give their places so.
  static constexpr std::uint64_t kMostExpansions = UINT32_MAX;

  // A candidate priced, for a merge in the same order.
  struct Priced {
    Value value;
    Cost cost;
    std::int32_t node;
    std::uint32_t slot;
  };

  // What the chunks of one expansion share.
  struct alignas(64) Expansion {
    SearchEngine* engine;
    typename Pricing::Parent parent;
    Value template_value;
    std::int32_t l;
    std::int32_t first_block;  // k + 1
    // The expanded node's chunk, the first: the node just left the open
    // set, so the chunk looks for its best open node again.
    std::size_t first_chunk;
    std::uint64_t number;
    // Whether helpers take part.  Chunks priced by one thread, one after
    // the other, share one place for their priced candidates, which stays
    // in that processor's cache.
    bool helped;
    // The search's thread prices it alone and keeps the table of costs.
    bool keep_costs;
  };

  // What a chunk's task leaves for the search's thread, alone on its cache
  // line.  `expansion` is written last, with an atomic operation.
  struct alignas(64) ChunkResult {
    std::uint64_t expansion;  // the number of the expansion it is the result of
    std::uint32_t entered;    // how many of its nodes entered the open set, or kUnpriced
    Ranked best;              // its best open node
  };
  static constexpr std::uint32_t kUnpriced = UINT32_MAX;  // unreproducible

  // One chunk's merges.
  struct ChunkMerge {
    Ranked best;
    std::uint64_t expansion;
    std::uint32_t entered;
  };

  bool allocate() noexcept;
  bool cut_chunks() noexcept;
  Outcome expand(std::int32_t parent, const Control& control) noexcept;
  static void price_task(void* expansion, std::size_t task) noexcept;

  std::uint32_t price_chunk(const Expansion& e, std::size_t chunk, Ranked* best) noexcept;
  bool replaces(std::int32_t node, Cost cost) const noexcept {
    return where_[node] == kUnseen || costs_[node] > cost;
  }
  void enter(std::int32_t node, std::size_t slot, Cost cost, ChunkMerge* m) noexcept;
  void merge(std::int32_t node, std::size_t slot, Cost cost, const Value& candidate,
             ChunkMerge* m) noexcept;
  std::int32_t select() noexcept;
  // Works the rest of the node's value out where its record was deferred.
  void complete_value(std::int32_t node) noexcept;
  Ranked best_open_node(std::size_t chunk) const noexcept;
  std::size_t chunk_slot(std::size_t chunk) const noexcept {
    return static_cast<std::size_t>(p_.first_slot[chunk_first_block_[chunk]]);
  }
  // 1 when the node just selected is a goal, 0 when not, -1 when the test
  // cannot be reproduced.
  int is_goal(std::int32_t node) const noexcept;
  void record_goal(std::int32_t node) noexcept;
  // `work`: the candidates and selections since the last call.
  bool poll(const Control& control, std::uint32_t work) noexcept;

  const SearchProblem& p_;
  Pricing pricing_;
  // Expansions of this many candidate slots or more are shared with the
  // helpers, when there are any.
  std::size_t shared_from_ = Pricing::kSharedFrom;
  WorkerPool* helpers_;

  // What the chunks write, by node or by slot, starts on a cache line, and
  // with helpers a chunk starts where it can at a node and a slot whose
  // items start lines of their own: threads pricing neighbouring chunks
  // then write no line in common (the search 3 to 5 % faster at 1,000 and
  // 5,000 lines).  where_, written only as a node enters or leaves the open
  // set, would need runs of 64 nodes, and is left out.
  template <class T>
  using Lines = Buffer<T, kCacheLine>;
  static constexpr std::size_t items_filling_lines(std::size_t size) noexcept {
    return kCacheLine / std::gcd(kCacheLine, size);
  }
  static constexpr std::size_t kNodesFillingLines =
      std::lcm(std::lcm(items_filling_lines(sizeof(Cost)), items_filling_lines(sizeof(Value))),
               std::lcm(items_filling_lines(sizeof(std::uint64_t)),
                        items_filling_lines(sizeof(std::uint32_t))));
  static constexpr std::size_t kSlotsFillingLines =
      Pricing::kBatched ? items_filling_lines(sizeof(Priced)) : 1;

  Lines<std::uint8_t> where_;
  Lines<Cost> costs_;  // the cost of each node's value, apart for the merges' sake
  Lines<std::uint64_t> order_;  // each open node's place in the insertion order
  Lines<std::uint32_t> generation_;
  Buffer<std::uint32_t> last_selection_;
  Lines<Value> values_;
  // Chunk c is blocks chunk_first_block_[c] .. chunk_first_block_[c + 1] - 1,
  // and its own places in priced_ start at its first slot.
  Buffer<std::int32_t> chunk_first_block_;
  Buffer<std::uint32_t> chunk_of_block_;
  Buffer<ChunkResult> chunk_results_;
  Buffer<Ranked> best_of_chunk_;  // the search's thread's copy of each chunk's best
  Lines<Priced> priced_;
  // Written by the search's thread as it goes, on cache lines of their own:
  // the helpers read the members above at every chunk.
  alignas(64) std::size_t open_count_ = 0;
  std::uint64_t expansions_ = 0;
  Buffer<std::int32_t> selections_;
  Buffer<std::int32_t> closed_order_;
  Goal goals_[5];
  int goal_count_ = 0;
  std::int32_t best_goal_ = -1;
  std::uint32_t best_goal_generation_ = 0;
  std::uint32_t work_until_poll_ = 0;
  // Whether expansions priced alone keep the table of costs: not while the
  // search shares its large expansions, which leave the table unfilled.
  bool costs_kept_ = true;
};

extern template class SearchEngine<FctCoutPricing<true, true>>;
extern template class SearchEngine<FctCoutPricing<true, false>>;
extern template class SearchEngine<FctCoutPricing<false, true>>;
extern template class SearchEngine<FctCoutPricing<false, false>>;
extern template class SearchEngine<BasicPricing>;

template <class P>
struct PricedBy {
  using Pricing = P;
};

// visit(PricedBy<Pricing>{}) with the pricing of the problem's cost: a score
// whose weight is zero needs only its checks.
template <class Visit>
auto with_pricing_of(const SearchProblem& p, Visit&& visit) {
  if (!p.priced_by_fct_cout) return visit(PricedBy<BasicPricing>{});
  bool y = p.coeffY != 0.0f, z = p.coeffZ != 0.0f;
  if (y && z) return visit(PricedBy<FctCoutPricing<true, true>>{});
  if (y) return visit(PricedBy<FctCoutPricing<true, false>>{});
  if (z) return visit(PricedBy<FctCoutPricing<false, true>>{});
  return visit(PricedBy<FctCoutPricing<false, false>>{});
}

}  // namespace cost::native_search
