// The native search outside Python, for ThreadSanitizer: runs the engine on
// a problem dumped by tests/test_parallel_pricing.py, in several threads at
// once, with the pool the environment gives (COST_THREADS,
// COST_PARALLEL_MIN), and prints the closed set's order and costs.
//
//   search_driver PROBLEM THREADS [STOP_AFTER]
//
// STOP_AFTER: the control says stop at that question, with the pool's
// threads still at work on the expansion.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "native_search/search_engine.h"

namespace ns = cost::native_search;

namespace {

// Reads through a long long because that is what %lld writes to. fscanf skips spaces and line
// breaks alike, so the items may be spread over lines. On a missing or malformed number it gives
// false, with the earlier items already written.
bool read_items(std::FILE* in, std::int64_t* out, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) {
    long long value;
    if (std::fscanf(in, "%lld", &value) != 1) return false;
    out[n] = value;
  }
  return true;
}

// "name count item..." lines, in the order read below.
class Reader {
 public:
  explicit Reader(std::FILE* in) : in_(in) {}

  // Reads the next entry and insists on its name, so a dump whose order differs from
  // read_problem's ends the program with status 2 instead of filling the wrong field.
  std::vector<std::int64_t> next(const char* name) {
    char seen[64];
    long long count;
    // The width 63 leaves room for the terminating null in seen[64].
    if (std::fscanf(in_, "%63s %lld", seen, &count) != 2 || std::strcmp(seen, name) != 0) {
      std::fprintf(stderr, "expected %s\n", name);
      std::exit(2);
    }
    std::vector<std::int64_t> items(static_cast<std::size_t>(count));
    if (!read_items(in_, items.data(), items.size())) std::exit(2);
    return items;
  }
  // at(0) throws when the entry has a count of 0, where [0] would read past the end.
  std::int64_t one(const char* name) { return next(name).at(0); }
  template <class T>
  void into(const char* name, ns::Buffer<T>* out) {
    std::vector<std::int64_t> items = next(name);
    if (!out->resize(items.size())) std::exit(2);
    for (std::size_t n = 0; n < items.size(); ++n) (*out)[n] = static_cast<T>(items[n]);
  }

 private:
  std::FILE* in_;
};

// Costs and coefficients are dumped as the bits of a float, so no decimal rounding gets in:
// 1065353216 (0x3F800000) gives 1.0. The cast keeps the low 32 bits, so a dump of signed numbers
// works as well.
float float_of_bits(std::int64_t bits) {
  std::uint32_t word = static_cast<std::uint32_t>(bits);
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

// The calls must follow the dump's order, since Reader only moves forward. The first entry decides
// how much follows: without fct_cout the problem ends after block_count.
void read_problem(std::FILE* in, ns::SearchProblem* p) {
  Reader r(in);
  p->priced_by_fct_cout = r.one("fct_cout") != 0;
  p->n1 = static_cast<std::int32_t>(r.one("n1"));
  p->n2 = static_cast<std::int32_t>(r.one("n2"));
  p->text1_is_list = r.one("text1_is_list") != 0;
  p->text2_is_list = r.one("text2_is_list") != 0;
  r.into("first_slot", &p->first_slot);
  r.into("slot_position", &p->slot_position);
  r.into("slot_node", &p->slot_node);
  r.into("positions_ascending", &p->positions_ascending);
  r.into("node_i", &p->node_i);
  r.into("node_j", &p->node_j);
  r.into("t1r", &p->t1r.shifted);
  r.into("t2r", &p->t2r.shifted);
  if (!p->priced_by_fct_cout) {
    r.into("remaining", &p->remaining);
    r.into("block_count", &p->block_count);
    return;
  }
  std::vector<std::int64_t> diff = r.next("diff");
  // The dump is flat, with kDiffSymSize numbers for each symbol: n / kDiffSymSize picks the symbol
  // and n % kDiffSymSize the place inside it.
  if (!p->diff.resize(diff.size() / cost::kDiffSymSize)) std::exit(2);
  for (std::size_t n = 0; n < diff.size(); ++n) {
    p->diff[n / cost::kDiffSymSize].items[n % cost::kDiffSymSize] = static_cast<std::int32_t>(diff[n]);
  }
  r.into("t1n", &p->t1n.shifted);
  r.into("t2n", &p->t2n.shifted);
  for (auto [name, table] : {std::pair{"min_max1", &p->min_max1}, std::pair{"min_max2", &p->min_max2}}) {
    std::vector<std::int64_t> items = r.next(name);
    // Two numbers make one entry, so 5 9 2 7 becomes {5, 9} and {2, 7}.
    if (!table->resize(items.size() / 2)) std::exit(2);
    for (std::size_t n = 0; n < items.size() / 2; ++n) {
      (*table)[n] = ns::MinMaxItems{static_cast<std::int32_t>(items[2 * n]),
                                    static_cast<std::int32_t>(items[2 * n + 1])};
    }
  }
  for (auto [name, repet] : {std::pair{"repet1", &p->repet1}, std::pair{"repet2", &p->repet2}}) {
    ns::Buffer<std::int64_t> values;
    r.into(name, &values);
    if (!repet->build(values)) std::exit(2);
  }
  p->coeffX = float_of_bits(r.one("coeffX"));
  p->coeffY = float_of_bits(r.one("coeffY"));
  p->coeffZ = float_of_bits(r.one("coeffZ"));
  p->l_texte1 = static_cast<std::int32_t>(r.one("l_texte1"));
  p->l_texte2 = static_cast<std::int32_t>(r.one("l_texte2"));
  p->zero_score_known = r.one("zero_score_known") != 0;
  p->zero_score = float_of_bits(r.one("zero_score"));
}

struct StopAfter {
  long long questions;
};

// A negative count means no limit and is never decremented. Starting from 2, the first two
// questions get true and the third gets false.
bool keep_going(void* context) noexcept {
  auto* stop = static_cast<StopAfter*>(context);
  return stop->questions < 0 || stop->questions-- > 0;
}

std::uint32_t bits_of(float cost) {
  std::uint32_t bits;
  std::memcpy(&bits, &cost, sizeof bits);
  return bits;
}

template <class Pricing>
std::string search(const ns::SearchProblem& p, long long stop_after) {
  ns::SearchEngine<Pricing> engine(p);
  // Local to this search, so searches running at once each count their own questions and share no
  // counter.
  StopAfter stop{stop_after};
  ns::Outcome outcome = engine.run(ns::Control{keep_going, &stop});
  if (outcome == ns::Outcome::interrupted) return "interrupted\n";
  if (outcome == ns::Outcome::unreproducible) return "unreproducible\n";
  std::string out = "closed " + std::to_string(engine.closed_order().size()) + "\n";
  // Nodes are written in closing order, so two searches that close the same nodes in another order
  // give different strings.
  for (std::size_t n = 0; n < engine.closed_order().size(); ++n) {
    std::int32_t node = engine.closed_order()[n];
    long long cost;
    if constexpr (std::is_same_v<Pricing, ns::BasicPricing>) {
      cost = engine.cost(node);
    } else {
      cost = bits_of(engine.value(node).cost);
    }
    out += std::to_string(p.node_i[node]) + " " + std::to_string(p.node_j[node]) + " " +
           std::to_string(cost) + "\n";
  }
  // A negative node means that no goal was reached.
  std::int32_t best = engine.best_goal();
  out += best < 0 ? std::string("best none\n")
                  : "best " + std::to_string(p.node_i[best]) + " " + std::to_string(p.node_j[best]) +
                        "\n";
  return out;
}

// The lambda's argument is used only for its type, which names the Pricing to instantiate search
// with.
std::string search_any(const ns::SearchProblem& p, long long stop_after) {
  return ns::with_pricing_of(p, [&](auto priced_by) {
    return search<typename decltype(priced_by)::Pricing>(p, stop_after);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROBLEM THREADS [STOP_AFTER]\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "r");
  if (!in) return 2;
  ns::SearchProblem problem;
  read_problem(in, &problem);
  std::fclose(in);
  int threads = std::atoi(argv[2]);
  // Without STOP_AFTER, -1 lets the search run to its end.
  long long stop_after = argc > 3 ? std::atoll(argv[3]) : -1;

  // The pool is started by one caller, as the module starts it under the GIL.
  std::string first = search_any(problem, stop_after);
  // Sized before any thread starts, so the vector never reallocates and each thread writes its own
  // slot without a lock. The problem is shared, but search takes it as const.
  std::vector<std::string> outputs(static_cast<std::size_t>(threads));
  std::vector<std::thread> running;
  for (int n = 0; n < threads; ++n) {
    // n is captured by value because the loop goes on changing it while the threads run.
    running.emplace_back([&, n] { outputs[static_cast<std::size_t>(n)] = search_any(problem, stop_after); });
  }
  // Every thread must be joined before its output is read and before the locals it refers to go
  // away.
  for (std::thread& thread : running) thread.join();
  for (const std::string& output : outputs) {
    // The first search is the reference. An interrupted search is compared like any other, so with
    // STOP_AFTER all must be interrupted, or none.
    if (output != first) {
      std::fprintf(stderr, "a thread's search differs\n");
      return 1;
    }
  }
  std::fputs(first.c_str(), stdout);
  return 0;
}
