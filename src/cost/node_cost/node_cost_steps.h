// The two halves of the node cost and the working values they share.
#pragma once

#include <cstdint>

#include "cost_arithmetic/node_steps.h"
#include "node_cost/node_cost.h"

namespace cost {

struct EditAccounting {
  std::int32_t parent[kRecordSize];  // the parent's record, best_cumulINV ... best_mov_max
  std::int32_t child[kRecordSize];   // the child's record, cumulINV ... current_mov_max
  std::int32_t diff_sym[kDiffSymSize];
  std::int32_t nb_mov_added1, nb_mov_added2;
  std::int32_t max_mov_added1, max_mov_added2;
  float f_x;
  float f_yINV, f_yMOV;
};

// The child's record and the scores f_x, f_yINV and f_yMOV.  On failure,
// `line` holds the line of the failing statement.
bool account_edits(const NodeCostArgs& args, EditAccounting* acc, int* line) noexcept;

// The remaining scores and the cost f, from the accounting.
bool weighted_cost(const NodeCostArgs& args, const EditAccounting& acc, float* cost,
                   int* line) noexcept;

}  // namespace cost
