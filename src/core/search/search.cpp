#include "core/search/search.h"

#include <algorithm>
#include <mutex>
#include <type_traits>

#include "core/blocks/problem.h"
#include "native_search/search_engine.h"

namespace blockalign::search {

namespace {

namespace engine = cost::native_search;

bool keep_going(void*) noexcept { return true; }

// The engine starts the process's pool of helpers with its first large
// search, and reads the environment then: one search at a time is made.
std::mutex making;

std::int64_t cost_of(const engine::SearchEngine<engine::BasicPricing>& e, std::int32_t node) {
  return e.cost(node);
}

template <bool kY, bool kZ>
double cost_of(const engine::SearchEngine<engine::FctCoutPricing<kY, kZ>>& e, std::int32_t node) {
  return static_cast<double>(e.value(node).cost);
}

template <class Pricing>
void read_result(const engine::SearchProblem& p, const engine::SearchEngine<Pricing>& e,
                 Outcome* out) {
  const auto& closed = e.closed_order();
  out->nodes_expanded = closed.size();
  const std::int32_t best = e.best_goal();
  if (best < 0) {
    out->status = Status::no_pairing;
    out->error = "the search found no pairing";
    return;
  }
  out->goal = Pairing{p.node_i[best], p.node_j[best]};
  if constexpr (std::is_same_v<Pricing, engine::BasicPricing>) {
    out->basic = true;
    out->basic_cost = cost_of(e, best);
    out->cost = static_cast<double>(out->basic_cost);
  } else {
    out->cost = cost_of(e, best);
  }
  // From the goal back to the root, through closed nodes only.
  std::vector<bool> is_closed(p.node_count(), false);
  for (std::size_t n = 0; n < closed.size(); ++n) is_closed[closed[n]] = true;
  const auto named = [&](std::int32_t node) {
    return "(" + std::to_string(p.node_i[node]) + ", " + std::to_string(p.node_j[node]) + ")";
  };
  for (std::int32_t node = best; node >= 0; node = e.value(node).parent) {
    if (out->chain.size() > closed.size()) {
      out->status = Status::broken_chain;
      out->error = "the predecessor links from " + named(best) + " run in a circle";
      return;
    }
    if (!is_closed[node]) {
      out->status = Status::broken_chain;
      out->error = "node " + named(node) + " on the way back from " + named(best) +
                   " is not in the closed set";
      return;
    }
    out->chain.push_back(Pairing{p.node_i[node], p.node_j[node]});
  }
  std::reverse(out->chain.begin(), out->chain.end());
}

}  // namespace

Outcome run(const blocks::SearchInputs& inputs, const Control& control) {
  Outcome out;
  out.basic = !inputs.mo;
  engine::SearchProblem problem;
  if (!blocks::fill_problem(inputs, &problem)) {
    out.status = Status::unreproducible;
    out.error = "the search's inputs are beyond what the native search takes";
    return out;
  }
  const engine::Control engine_control = control.keep_going
                                             ? engine::Control{control.keep_going, control.context}
                                             : engine::Control{keep_going, nullptr};
  engine::with_pricing_of(problem, [&](auto priced_by) {
    using Pricing = typename decltype(priced_by)::Pricing;
    std::unique_lock<std::mutex> lock(making);
    engine::SearchEngine<Pricing> search(problem);
    lock.unlock();
    switch (search.run(engine_control)) {
      case engine::Outcome::done: read_result(problem, search, &out); break;
      case engine::Outcome::interrupted:
        out.status = Status::interrupted;
        out.error = "interrupted";
        break;
      case engine::Outcome::unreproducible:
        out.status = Status::unreproducible;
        out.error = "the native search cannot reproduce this search exactly";
        break;
    }
    return 0;
  });
  return out;
}

}  // namespace blockalign::search
