// The pairing search run on the engine, linked directly, and its result read
// back as alignment/search.py reads the module's: the chain of pairings from
// the goal back to the root, the goal's cost, and the nodes expanded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/blocks/inputs.h"

namespace blockalign::search {

struct Pairing {
  std::int32_t i, j;  // block i of text 1 with block j of text 2
};

enum class Status {
  done,
  interrupted,  // the caller said stop
  // The engine met what the module's native path leaves to the search on
  // host objects (a figure beyond 32 bits, a cost it cannot reproduce),
  // which there is no host to run here.
  unreproducible,
  no_pairing,    // a search with candidates found no goal
  broken_chain,  // the predecessor links do not lead back to the root
};

struct Outcome {
  Status status = Status::done;
  Pairing goal{-1, -1};
  // The goal's cost: fct_cout's float (as the module gives it, a double),
  // or the basic cost's integer.
  double cost = 0;
  std::int64_t basic_cost = 0;
  bool basic = false;
  std::vector<Pairing> chain;  // from the root's child to the goal
  std::size_t nodes_expanded = 0;
  std::string error;  // for a status other than done

  bool done() const noexcept { return status == Status::done; }
};

// Asked now and then whether to go on (Ctrl-C); may be null.
struct Control {
  bool (*keep_going)(void* context) noexcept = nullptr;
  void* context = nullptr;
};

// Runs the search on inputs that have candidates (no `skipped`).
Outcome run(const blocks::SearchInputs& inputs, const Control& control = {});

}  // namespace blockalign::search
