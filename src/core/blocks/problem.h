// The search's inputs as the engine takes them: the SearchProblem that the
// module reads from the same inputs built as host objects
// (pairing_search/native_inputs.cpp), filled here from the native figures,
// value for value, so that the engine gives the same bits.
#pragma once

#include "core/blocks/inputs.h"
#include "native_search/search_problem.h"

namespace blockalign::blocks {

// 1.0 / sys.maxsize, the score that stands for a zero one, in single
// precision: sys.maxsize is 2**63 - 1 here, which is 2**63 as a double.
float zero_score() noexcept;

// Fills `problem` for a search with candidates.  False when a figure is
// beyond what the engine takes (a 32-bit int), where the module would run
// its search on host objects instead; also when memory runs out.
bool fill_problem(const SearchInputs& inputs, cost::native_search::SearchProblem* problem);

}  // namespace blockalign::blocks
