/*
 * Turns Python calls of the two functions into calls of their C++ bodies. A tuple call is reduced
 * to an item pointer and a count, which bind_arguments matches with the keywords against the
 * parameter names in the module state. The bound references stay in local Owned arrays while the
 * body works on borrowed pointers. A failed binding or conversion adds a traceback entry and
 * returns null before the body runs.
 */
#include "module/entry_points.h"

#include "host/owned.h"
#include "module/argument_binding.h"
#include "host/conversions.h"
#include "host/module_state.h"
#include "host/traceback.h"
#include "node_cost/node_cost.h"
#include "pairing_search/pairing_search.h"

namespace cost {

namespace {

// Line numbers given to the traceback entries, chosen by the step that failed.
constexpr int kFctCoutBindingLine = 12;
constexpr int kFctCoutLateConversionLine = 15;
constexpr int kSearchBindingLine = 232;

// Borrowed pointer into the tuple's own storage, valid only while the tuple lives; the interpreter
// holds args for the whole call.
PyObject* const* tuple_items(PyObject* tuple) noexcept {
  return reinterpret_cast<PyTupleObject*>(tuple)->ob_item;
}

PyObject* fct_cout_binding(PyObject* /*self*/, PyObject* args, PyObject* kwargs) {
  return fct_cout_from_vector(tuple_items(args), PyTuple_GET_SIZE(args), kwargs);
}

PyObject* search_binding(PyObject* /*self*/, PyObject* args, PyObject* kwargs) {
  Signature signature{"deplacements_pond_Astar", state().search_parameters, 5,
                      kSearchParameterCount};
  Owned values[kSearchParameterCount];
  // Defaults go in before binding, so a parameter the caller omits keeps its value here; None must
  // come first, as the next line overrides one slot.
  for (Owned& value : values) value = Owned::borrow(Py_None);
  values[11] = Owned::borrow(Py_False);  // MO
  if (!bind_arguments(signature, tuple_items(args), PyTuple_GET_SIZE(args), kwargs, values)) {
    add_traceback_entry(kSearchQualname, kSearchBindingLine);
    return nullptr;
  }
  SearchArgs bound{values[0].get(),  values[1].get(),  values[2].get(),  values[3].get(),
                   values[4].get(),  values[5].get(),  values[6].get(),  values[7].get(),
                   values[8].get(),  values[9].get(),  values[10].get(), values[11].get(),
                   values[12].get(), values[13].get(), values[14].get()};
  return deplacements_pond_Astar_impl(bound);
}

// The flags must match the three-argument binding: without METH_KEYWORDS the interpreter would not
// pass kwargs.
PyMethodDef fct_cout_def = {
    "fct_cout", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fct_cout_binding)),
    METH_VARARGS | METH_KEYWORDS, " calcul du cout d'un noeud "};

PyMethodDef search_def = {
    "deplacements_pond_Astar",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(search_binding)),
    METH_VARARGS | METH_KEYWORDS,
    " impl\xc3\xa9mentation de A* pour rechercher le meilleur chemin dans l'arbre des "
    "appariement entre blocs \n        Renvoie le noeud du dernier appariement "};

}  // namespace

// Function objects keep this pointer rather than a copy, so the definitions have static storage.
PyMethodDef* fct_cout_method_def() noexcept { return &fct_cout_def; }
PyMethodDef* search_method_def() noexcept { return &search_def; }

PyObject* fct_cout_from_vector(PyObject* const* args, Py_ssize_t nargs, PyObject* kwargs) noexcept {
  Signature signature{"fct_cout", state().fct_cout_parameters, kFctCoutParameterCount,
                      kFctCoutParameterCount};
  Owned values[kFctCoutParameterCount];
  if (!bind_arguments(signature, args, nargs, kwargs, values)) {
    add_traceback_entry(kFctCoutQualname, kFctCoutBindingLine);
    return nullptr;
  }
  NodeCostArgs bound;
  bool converted = to_int32(values[0].get(), &bound.k) && to_int32(values[1].get(), &bound.l) &&
                   to_int32(values[2].get(), &bound.i) && to_int32(values[3].get(), &bound.j);
  if (!converted) {
    add_traceback_entry(kFctCoutQualname, kFctCoutBindingLine);
    return nullptr;
  }
  converted = to_single(values[16].get(), &bound.coeffX) &&
              to_single(values[17].get(), &bound.coeffY) &&
              to_single(values[18].get(), &bound.coeffZ) &&
              to_int32(values[19].get(), &bound.l_texte1) &&
              to_int32(values[20].get(), &bound.l_texte2);
  if (!converted) {
    add_traceback_entry(kFctCoutQualname, kFctCoutLateConversionLine);
    return nullptr;
  }
  // These stay Python objects, borrowed from values, which must outlive the call below.
  bound.diffSym = values[4].get();
  bound.coutFixeRepeteT1 = values[5].get();
  bound.coutFixeNonRepeteT1 = values[6].get();
  bound.coutFixeRepeteT2 = values[7].get();
  bound.coutFixeNonRepeteT2 = values[8].get();
  bound.bestValue = values[9].get();
  bound.dicoMinMax1 = values[10].get();
  bound.dicoMinMax2 = values[11].get();
  bound.lSuppression = values[12].get();
  bound.lInsertion = values[13].get();
  bound.arrayRepetT1 = values[14].get();
  bound.arrayRepetT2 = values[15].get();
  return fct_cout_impl(bound);
}

}  // namespace cost
