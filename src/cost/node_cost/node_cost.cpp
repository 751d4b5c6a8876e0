/*
 * Runs the two halves of the node cost in order: account_edits fills an EditAccounting,
 * weighted_cost reads it, and the cost, parent pairing and child record become one Python tuple.
 * Both halves and the tuple building share `line`, so the single failure exit can add a traceback
 * entry for whichever step failed.
 */
#include "node_cost/node_cost.h"

#include "host/owned.h"
#include "host/module_state.h"
#include "host/traceback.h"
#include "node_cost/node_cost_steps.h"

namespace cost {

namespace {

// (cost, (k, l), record) as new objects.
PyObject* build_node_value(float cost, std::int32_t k, std::int32_t l,
                           const std::int32_t* record, int* line) noexcept {
  *line = 227;
  Owned cost_obj = Owned::steal(PyFloat_FromDouble(static_cast<double>(cost)));
  if (!cost_obj) return nullptr;
  Owned predecessor = Owned::steal(Py_BuildValue("(ii)", k, l));
  if (!predecessor) return nullptr;
  Owned record_tuple = Owned::steal(PyTuple_New(kRecordSize));
  if (!record_tuple) return nullptr;
  for (int field = 0; field < kRecordSize; ++field) {
    *line = field < kNbINV ? 227 : 228;
    PyObject* item = PyLong_FromLong(record[field]);
    if (!item) return nullptr;
    // The tuple takes over the reference to `item`, which is why it has no Owned of its own.
    PyTuple_SET_ITEM(record_tuple.get(), field, item);
  }
  *line = 227;
  // PyTuple_Pack takes its own references, so the three Owned objects still release theirs.
  return PyTuple_Pack(3, cost_obj.get(), predecessor.get(), record_tuple.get());
}

}  // namespace

PyObject* fct_cout_impl(const NodeCostArgs& args) noexcept {
  EditAccounting accounting;
  float cost = 0.0f;
  int line = 0;
  PyObject* result = nullptr;
  if (account_edits(args, &accounting, &line) && weighted_cost(args, accounting, &cost, &line)) {
    result = build_node_value(cost, args.k, args.l, accounting.child, &line);
  }
  if (!result) add_traceback_entry(kFctCoutQualname, line);
  return result;
}

}  // namespace cost
