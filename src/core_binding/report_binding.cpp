// The native views (src/core/views/) run from Python: the Python pipeline's
// report model (blockalign.alignment.model's Alignment and Summary, with
// their texts) converted into the core's (core/report/model.h) and
// rendered natively, for the tests that compare the views' bytes with the
// Python views' and for the benchmarks.  Also the model's helpers, the
// quoting of names and Python's number formats, for their own tests.
//
// A view writes to `out`, a callable that takes each block of bytes as it
// is made, or, without one, into the bytes returned.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/output/numbers.h"
#include "core/output/sink.h"
#include "core/quoting/categories.h"
#include "core/quoting/quoting.h"
#include "core/report/model.h"
#include "core/report/runs.h"
#include "core/units/line_compare.h"
#include "core/views/in_place/in_place.h"
#include "core/views/json_report.h"
#include "core/views/page.h"
#include "core/views/summary.h"
#include "core_binding/kept_report.h"
#include "host/owned.h"

namespace {

using cost::Owned;
using namespace blockalign;

// A Python exception is set: unwinds to the function the binding exposes.
struct PythonError {};

Owned attribute(PyObject* object, const char* name) {
  Owned value = Owned::steal(PyObject_GetAttrString(object, name));
  if (!value) throw PythonError{};
  return value;
}

long long as_integer(PyObject* value) {
  const long long n = PyLong_AsLongLong(value);
  if (n == -1 && PyErr_Occurred()) throw PythonError{};
  return n;
}

long long integer_attribute(PyObject* object, const char* name) {
  return as_integer(attribute(object, name).get());
}

bool truth(PyObject* value) {
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) throw PythonError{};
  return truth;
}

std::string utf8_of(PyObject* text) {
  Py_ssize_t size;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (!data) throw PythonError{};
  return std::string(data, static_cast<std::size_t>(size));
}

// A name as given: its bytes, as os.fsencode gives them back.
std::string name_bytes(PyObject* name) {
  Owned bytes = Owned::steal(PyUnicode_AsEncodedString(name, "utf-8", "surrogateescape"));
  if (!bytes) throw PythonError{};
  return std::string(PyBytes_AS_STRING(bytes.get()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

[[noreturn]] void fail(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw PythonError{};
}

// The ints of a sequence (an array('i'), a list, ...).
std::vector<std::int32_t> int_column(PyObject* sequence) {
  std::vector<std::int32_t> out;
  if (PyObject_CheckBuffer(sequence)) {
    Py_buffer view;
    if (PyObject_GetBuffer(sequence, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) == 0) {
      const bool ints = view.itemsize == 4 && view.format &&
                        (std::strcmp(view.format, "i") == 0 || std::strcmp(view.format, "=i") == 0);
      if (ints) {
        out.resize(static_cast<std::size_t>(view.len / 4));
        if (!out.empty()) std::memcpy(out.data(), view.buf, static_cast<std::size_t>(view.len));
      }
      PyBuffer_Release(&view);
      if (ints) return out;
    } else {
      PyErr_Clear();
    }
  }
  Owned items = Owned::steal(PySequence_Fast(sequence, "expected a sequence of unit indices"));
  if (!items) throw PythonError{};
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t k = 0; k < n; ++k)
    out.push_back(static_cast<std::int32_t>(as_integer(PySequence_Fast_GET_ITEM(items.get(), k))));
  return out;
}

// Pairs (u1, u2): a UnitPairs' two columns, or a sequence of pairs.
report::UnitPairs pairs_of(PyObject* pairs) {
  report::UnitPairs out;
  if (PyObject_HasAttrString(pairs, "first") && PyObject_HasAttrString(pairs, "second")) {
    out.first = int_column(attribute(pairs, "first").get());
    out.second = int_column(attribute(pairs, "second").get());
    return out;
  }
  Owned items = Owned::steal(PySequence_Fast(pairs, "expected a sequence of pairs"));
  if (!items) throw PythonError{};
  for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(items.get()); ++k) {
    PyObject* pair = PySequence_Fast_GET_ITEM(items.get(), k);
    Owned u1 = Owned::steal(PySequence_GetItem(pair, 0));
    Owned u2 = Owned::steal(PySequence_GetItem(pair, 1));
    if (!u1 || !u2) throw PythonError{};
    out.first.push_back(static_cast<std::int32_t>(as_integer(u1.get())));
    out.second.push_back(static_cast<std::int32_t>(as_integer(u2.get())));
  }
  return out;
}

report::Status status_named(PyObject* name) {
  const std::string text = utf8_of(name);
  if (text == "paired") return report::Status::paired;
  if (text == "moved") return report::Status::moved;
  if (text == "deleted") return report::Status::deleted;
  if (text == "inserted") return report::Status::inserted;
  fail(PyExc_ValueError, "unknown status");
}

// Every unit's status: a Statuses' codes (in the model's order), or a
// sequence of names.
std::vector<report::Status> statuses_of(PyObject* statuses) {
  std::vector<report::Status> out;
  if (PyObject_HasAttrString(statuses, "_codes")) {
    Owned codes = attribute(statuses, "_codes");
    Py_buffer view;
    if (PyObject_GetBuffer(codes.get(), &view, PyBUF_SIMPLE) < 0) throw PythonError{};
    const auto* bytes = static_cast<const unsigned char*>(view.buf);
    for (Py_ssize_t k = 0; k < view.len; ++k) out.push_back(static_cast<report::Status>(bytes[k]));
    PyBuffer_Release(&view);
    return out;
  }
  Owned items = Owned::steal(PySequence_Fast(statuses, "expected a sequence of statuses"));
  if (!items) throw PythonError{};
  for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(items.get()); ++k)
    out.push_back(status_named(PySequence_Fast_GET_ITEM(items.get(), k)));
  return out;
}

units::Kind kind_named(PyObject* kind) {
  const std::string name = utf8_of(kind);
  if (name == "lines") return units::Kind::lines;
  if (name == "sentences") return units::Kind::sentences;
  if (name == "words") return units::Kind::words;
  fail(PyExc_ValueError, "unknown unit");
}

// A Python Text, cut again by the core (whose cutting is held to Python's
// by tests/test_native_core.py); its units checked to start where Python's do.
units::Text text_of(PyObject* text) {
  const units::Kind kind = kind_named(attribute(text, "kind").get());
  std::string source = utf8_of(attribute(text, "bom").get()) + utf8_of(attribute(text, "source").get());
  units::Text cut = units::cut(name_bytes(attribute(text, "name").get()), std::move(source), kind);
  Owned python_units = attribute(text, "units");
  const Py_ssize_t count = PyObject_Length(python_units.get());
  if (count < 0) throw PythonError{};
  if (static_cast<std::size_t>(count) != cut.units.size() ||
      static_cast<long long>(cut.line_count) != integer_attribute(text, "line_count"))
    fail(PyExc_ValueError, "the core cuts the text into other units");
  // Starts in characters, against Python's.
  Owned starts = attribute(python_units.get(), "starts");
  Owned items = Owned::steal(PySequence_Fast(starts.get(), "expected the units' starts"));
  if (!items) throw PythonError{};
  std::size_t byte = 0, characters = 0;
  for (std::size_t u = 0; u < cut.units.size(); ++u) {
    for (; byte < cut.units.starts[u]; ++byte)
      characters += (static_cast<unsigned char>(cut.source[byte]) & 0xC0) != 0x80;
    if (static_cast<long long>(characters) !=
        as_integer(PySequence_Fast_GET_ITEM(items.get(), static_cast<Py_ssize_t>(u))))
      fail(PyExc_ValueError, "the core's units start elsewhere");
  }
  return cut;
}

std::optional<std::int64_t> optional_integer(PyObject* object, const char* name) {
  Owned value = attribute(object, name);
  if (value.get() == Py_None) return std::nullopt;
  return as_integer(value.get());
}

std::optional<std::string> optional_text(PyObject* object, const char* name, bool as_name) {
  Owned value = attribute(object, name);
  if (value.get() == Py_None) return std::nullopt;
  return as_name ? name_bytes(value.get()) : utf8_of(value.get());
}

// The alignment points at the texts beside it: filled in place, never
// copied or moved.
struct Report {
  units::Text text1, text2;
  report::Alignment alignment;
  report::Summary summary;

  Report() = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;
};

void alignment_into(PyObject* alignment, Report& r) {
  r.text1 = text_of(attribute(alignment, "text1").get());
  r.text2 = text_of(attribute(alignment, "text2").get());
  report::Alignment& a = r.alignment;
  a.text1 = &r.text1;
  a.text2 = &r.text2;
  a.pairs = pairs_of(attribute(alignment, "pairs").get());
  a.moved = pairs_of(attribute(alignment, "moved").get());
  a.deleted = int_column(attribute(alignment, "deleted").get());
  a.inserted = int_column(attribute(alignment, "inserted").get());
  a.status1 = statuses_of(attribute(alignment, "status1").get());
  a.status2 = statuses_of(attribute(alignment, "status2").get());
  if (a.status1.size() != r.text1.units.size() || a.status2.size() != r.text2.units.size())
    fail(PyExc_ValueError, "a status for every unit");
  a.block_count1 = integer_attribute(alignment, "block_count1");
  a.block_count2 = integer_attribute(alignment, "block_count2");
  Owned whitespace = attribute(alignment, "whitespace");
  a.whitespace.all_space = truth(attribute(whitespace.get(), "all_space").get());
  a.whitespace.space_change = truth(attribute(whitespace.get(), "space_change").get());
  a.whitespace.space_at_eol = truth(attribute(whitespace.get(), "space_at_eol").get());
  a.whitespace.cr_at_eol = truth(attribute(whitespace.get(), "cr_at_eol").get());
}

void summary_into(PyObject* summary, Report& r) {
  report::Summary& s = r.summary;
  s.mo = truth(attribute(summary, "mo").get());
  Owned cost = attribute(summary, "cost");
  if (cost.get() != Py_None) {
    // The basic cost is an integer, fct_cout's a float: the JSON tells them
    // apart by MO.
    if (s.mo ? !PyFloat_Check(cost.get()) : !PyLong_Check(cost.get()))
      fail(PyExc_TypeError, "the cost is a float by fct_cout, an int by the basic cost");
    s.cost = PyFloat_AsDouble(cost.get());
    if (PyErr_Occurred()) throw PythonError{};
  }
  Owned goal = attribute(summary, "goal");
  if (goal.get() != Py_None) {
    Owned i = Owned::steal(PySequence_GetItem(goal.get(), 0));
    Owned j = Owned::steal(PySequence_GetItem(goal.get(), 1));
    if (!i || !j) throw PythonError{};
    s.goal = std::make_pair(as_integer(i.get()), as_integer(j.get()));
  }
  Owned coeff = attribute(summary, "coeff");
  for (Py_ssize_t k = 0; k < 3; ++k) {
    Owned c = Owned::steal(PySequence_GetItem(coeff.get(), k));
    if (!c) throw PythonError{};
    s.coeff[k] = PyFloat_AsDouble(c.get());
    if (PyErr_Occurred()) throw PythonError{};
  }
  s.nodes_expanded = integer_attribute(summary, "nodes_expanded");
  s.selections = optional_integer(summary, "selections");
  s.candidates_evaluated = optional_integer(summary, "candidates_evaluated");
  s.candidate_pairings = integer_attribute(summary, "candidate_pairings");
  Owned timings = attribute(summary, "timings");
  PyObject *phase, *seconds;
  Py_ssize_t at = 0;
  if (!PyDict_Check(timings.get())) fail(PyExc_TypeError, "timings: a dict");
  while (PyDict_Next(timings.get(), &at, &phase, &seconds)) {
    const double value = PyFloat_AsDouble(seconds);
    if (PyErr_Occurred()) throw PythonError{};
    s.timings.emplace_back(utf8_of(phase), value);
  }
  s.html = optional_text(summary, "html", true);
  s.minimum_run = optional_integer(summary, "minimum_run");
  s.skipped = optional_text(summary, "skipped", false);
  s.held_out = integer_attribute(summary, "held_out");
  s.minimum_move = integer_attribute(summary, "minimum_move");
}

// Runs `work` (which throws PythonError with an exception set) with C++'s
// memory failures as MemoryError.
template <class Work>
PyObject* guarded(Work&& work) {
  try {
    return work();
  } catch (const PythonError&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

// Renders into `out` (a callable taking bytes) or into the bytes returned,
// grown in place (a large block grows without being copied).  A writer
// that raises stops the view, its exception returned.
template <class Render>
PyObject* rendered(PyObject* out, Render&& render) {
  Owned whole;
  std::size_t size = 0;
  output::Sink::Writer writer;
  if (out == Py_None) {
    whole = Owned::steal(PyBytes_FromStringAndSize(nullptr, output::Sink::kBlock));
    if (!whole) throw PythonError{};
    writer = [&whole, &size](std::string_view block) {
      const auto room = static_cast<std::size_t>(PyBytes_GET_SIZE(whole.get()));
      if (size + block.size() > room) {
        PyObject* grown = whole.release();
        if (_PyBytes_Resize(&grown, static_cast<Py_ssize_t>(std::max(2 * room, size + block.size()))) < 0)
          return false;
        whole.reset(grown);
      }
      std::memcpy(PyBytes_AS_STRING(whole.get()) + size, block.data(), block.size());
      size += block.size();
      return true;
    };
  } else {
    writer = [out](std::string_view block) {
      Owned done = Owned::steal(
          PyObject_CallFunction(out, "y#", block.data(), static_cast<Py_ssize_t>(block.size())));
      return static_cast<bool>(done);
    };
  }
  output::Sink sink(writer);
  render(sink);
  sink.flush();
  if (sink.failed()) return nullptr;  // the writer's exception is set
  if (out != Py_None) Py_RETURN_NONE;
  PyObject* done = whole.release();
  if (_PyBytes_Resize(&done, static_cast<Py_ssize_t>(size)) < 0) return nullptr;
  return done;
}

constexpr const char* kConverted = "blockalign.core.report";

void fill(Report& r, PyObject* alignment, PyObject* summary) {
  alignment_into(alignment, r);
  if (summary != Py_None) summary_into(summary, r);
}

// The report the views render: converted here, or by converted() before,
// or made by the core itself (compare(..., keep=True)); `alignment` is then
// the capsule, and `summary` is not looked at.
class Converted {
 public:
  Converted(PyObject* alignment, PyObject* summary) {
    if (PyCapsule_IsValid(alignment, kConverted)) {
      const auto* found = static_cast<const Report*>(PyCapsule_GetPointer(alignment, kConverted));
      alignment_ = &found->alignment;
      summary_ = &found->summary;
    } else if (PyCapsule_IsValid(alignment, binding::kKeptComparison)) {
      const auto* found =
          static_cast<const Comparison*>(PyCapsule_GetPointer(alignment, binding::kKeptComparison));
      alignment_ = &found->alignment;
      summary_ = &found->summary;
    } else {
      fill(own_, alignment, summary);
      alignment_ = &own_.alignment;
      summary_ = &own_.summary;
    }
  }
  const report::Alignment& alignment() const noexcept { return *alignment_; }
  const report::Summary& summary() const noexcept { return *summary_; }

 private:
  Report own_;
  const report::Alignment* alignment_;
  const report::Summary* summary_;
};

void release_report(PyObject* capsule) {
  delete static_cast<Report*>(PyCapsule_GetPointer(capsule, kConverted));
}

PyObject* py_converted(PyObject*, PyObject* args) {
  PyObject *alignment, *summary;
  if (!PyArg_ParseTuple(args, "OO:converted", &alignment, &summary)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto* r = new Report;
    try {
      fill(*r, alignment, summary);
    } catch (...) {
      delete r;
      throw;
    }
    PyObject* capsule = PyCapsule_New(r, kConverted, release_report);
    if (!capsule) delete r;
    return capsule;
  });
}

// ------------------------------------------------------------ the views

PyObject* py_in_place(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"alignment", "summary", "context", "colour", "out", nullptr};
  PyObject *alignment, *summary, *out = Py_None;
  long long context = 3;
  int colour = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|LpO:in_place", const_cast<char**>(names),
                                   &alignment, &summary, &context, &colour, &out))
    return nullptr;
  return guarded([&]() -> PyObject* {
    const Converted r(alignment, summary);
    const views::in_place::Settings settings{context, colour != 0};
    return rendered(out, [&](output::Sink& sink) {
      if (summary == Py_None) {
        views::in_place::write_changes(r.alignment(), settings, sink);
      } else {
        views::in_place::render(r.alignment(), r.summary(), settings, sink);
      }
    });
  });
}

PyObject* py_summary_line(PyObject*, PyObject* args) {
  PyObject *alignment, *summary;
  if (!PyArg_ParseTuple(args, "OO:summary_line", &alignment, &summary)) return nullptr;
  return guarded([&]() -> PyObject* {
    const Converted r(alignment, summary);
    return rendered(Py_None, [&](output::Sink& sink) {
      views::in_place::write_summary_line(r.alignment(), r.summary(), sink);
    });
  });
}

PyObject* py_listing(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"alignment", "summary", "out", nullptr};
  PyObject *alignment, *summary, *out = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:listing", const_cast<char**>(names),
                                   &alignment, &summary, &out))
    return nullptr;
  return guarded([&]() -> PyObject* {
    const Converted r(alignment, summary);
    return rendered(out, [&](output::Sink& sink) {
      views::summary::render(r.alignment(), r.summary(), sink);
    });
  });
}

PyObject* py_json_report(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"alignment", "summary", "indent", "out", nullptr};
  PyObject *alignment, *summary, *indent = Py_None, *out = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OO:json_report", const_cast<char**>(names),
                                   &alignment, &summary, &indent, &out))
    return nullptr;
  return guarded([&]() -> PyObject* {
    const long long width = indent == Py_None ? -1 : as_integer(indent);
    if (width < 0 && indent != Py_None) fail(PyExc_ValueError, "the indent is None or from 0");
    const Converted r(alignment, summary);
    return rendered(out, [&](output::Sink& sink) {
      views::json_report::write(r.alignment(), r.summary(), width, sink);
    });
  });
}

PyObject* py_page(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"alignment", "summary", "out", nullptr};
  PyObject *alignment, *summary, *out = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:page", const_cast<char**>(names),
                                   &alignment, &summary, &out))
    return nullptr;
  return guarded([&]() -> PyObject* {
    const Converted r(alignment, summary);
    return rendered(out, [&](output::Sink& sink) {
      views::page::render(r.alignment(), r.summary(), sink);
    });
  });
}

// ------------------------------------------------------------ the model's helpers

PyObject* run_tuple(const report::Run& run) {
  return Py_BuildValue("(siiii)", run.status == report::Status::paired ? "paired" : "moved",
                       run.first1, run.first2, run.length, run.tag);
}

PyObject* py_shown_runs(PyObject*, PyObject* alignment) {
  return guarded([&]() -> PyObject* {
    const Converted r(alignment, Py_None);
    const report::ShownRuns shown = report::shown_runs(r.alignment());
    Owned both[2];
    const std::vector<report::Run>* runs[2] = {&shown.paired, &shown.moved};
    for (int k = 0; k < 2; ++k) {
      both[k] = Owned::steal(PyList_New(static_cast<Py_ssize_t>(runs[k]->size())));
      if (!both[k]) return nullptr;
      for (std::size_t n = 0; n < runs[k]->size(); ++n) {
        PyObject* item = run_tuple((*runs[k])[n]);
        if (!item) return nullptr;
        PyList_SET_ITEM(both[k].get(), static_cast<Py_ssize_t>(n), item);
      }
    }
    return Py_BuildValue("(NN)", both[0].release(), both[1].release());
  });
}

PyObject* int_list(const std::vector<std::int32_t>& items) {
  Owned list = Owned::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t n = 0; n < items.size(); ++n) {
    PyObject* item = PyLong_FromLong(items[n]);
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(n), item);
  }
  return list.release();
}

PyObject* py_moved_tags(PyObject*, PyObject* alignment) {
  return guarded([&]() -> PyObject* {
    const Converted r(alignment, Py_None);
    const report::MovedTags tags = report::moved_tags(r.alignment());
    return Py_BuildValue("(NN)", int_list(tags.first), int_list(tags.second));
  });
}

PyObject* py_unit_runs(PyObject*, PyObject* indices) {
  return guarded([&]() -> PyObject* {
    const std::vector<report::UnitRun> runs = report::unit_runs(int_column(indices));
    Owned list = Owned::steal(PyList_New(static_cast<Py_ssize_t>(runs.size())));
    if (!list) return nullptr;
    for (std::size_t n = 0; n < runs.size(); ++n) {
      std::vector<std::int32_t> units;
      for (std::int32_t u = runs[n].first; u <= runs[n].last(); ++u) units.push_back(u);
      PyObject* item = int_list(units);
      if (!item) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(n), item);
    }
    return list.release();
  });
}

PyObject* py_differs(PyObject*, PyObject* alignment) {
  return guarded([&]() -> PyObject* {
    const Converted r(alignment, Py_None);
    return PyBool_FromLong(report::differs(r.alignment()));
  });
}

// ------------------------------------------------------------ names and numbers

PyObject* bytes_of(const std::string& text) {
  return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

template <std::string (*quote)(std::string_view)>
PyObject* py_quoted(PyObject*, PyObject* name) {
  char* data;
  Py_ssize_t size;
  if (PyBytes_AsStringAndSize(name, &data, &size) < 0) return nullptr;
  return guarded([&]() -> PyObject* {
    return bytes_of(quote(std::string_view(data, static_cast<std::size_t>(size))));
  });
}

PyObject* py_character_classes(PyObject*, PyObject*) {
  constexpr std::uint32_t kCodePoints = 0x110000;
  Owned out = Owned::steal(PyBytes_FromStringAndSize(nullptr, kCodePoints));
  if (!out) return nullptr;
  char* classes = PyBytes_AS_STRING(out.get());
  for (std::uint32_t c = 0; c < kCodePoints; ++c)
    classes[c] = static_cast<char>(quoting::character_class(c));
  return out.release();
}

PyObject* py_float_repr(PyObject*, PyObject* value) {
  const double x = PyFloat_AsDouble(value);
  if (x == -1.0 && PyErr_Occurred()) return nullptr;
  return guarded([&]() -> PyObject* { return PyUnicode_FromString(output::float_repr(x).c_str()); });
}

PyObject* py_number_format(PyObject*, PyObject* args) {
  double x;
  const char* form;
  int precision;
  if (!PyArg_ParseTuple(args, "dsi:number_format", &x, &form, &precision)) return nullptr;
  return guarded([&]() -> PyObject* {
    if (std::strcmp(form, "g") == 0) return PyUnicode_FromString(output::format_g(x, precision).c_str());
    if (std::strcmp(form, "f") == 0)
      return PyUnicode_FromString(output::format_fixed(x, precision).c_str());
    fail(PyExc_ValueError, "the form is 'g' or 'f'");
  });
}

// ------------------------------------------------------------ lines as the white-space options compare them

bool flag(int value) { return value != 0; }

units::Whitespace whitespace_of(PyObject* flags) {
  int all_space, space_change, space_at_eol, cr_at_eol;
  if (!PyArg_ParseTuple(flags, "pppp", &all_space, &space_change, &space_at_eol, &cr_at_eol))
    throw PythonError{};
  units::Whitespace w;
  w.all_space = flag(all_space);
  w.space_change = flag(space_change);
  w.space_at_eol = flag(space_at_eol);
  w.cr_at_eol = flag(cr_at_eol);
  return w;
}

PyObject* py_whitespace_key(PyObject*, PyObject* args) {
  const char* line;
  Py_ssize_t size;
  int all_space, space_change, space_at_eol, cr_at_eol;
  if (!PyArg_ParseTuple(args, "y#pppp:whitespace_key", &line, &size, &all_space, &space_change,
                        &space_at_eol, &cr_at_eol))
    return nullptr;
  return guarded([&]() -> PyObject* {
    units::Whitespace w;
    w.all_space = flag(all_space);
    w.space_change = flag(space_change);
    w.space_at_eol = flag(space_at_eol);
    w.cr_at_eol = flag(cr_at_eol);
    return bytes_of(w.key(std::string_view(line, static_cast<std::size_t>(size))));
  });
}

PyObject* py_same_lines(PyObject*, PyObject* args) {
  const char *data1, *data2;
  Py_ssize_t size1, size2;
  Py_ssize_t first1, first2, count;
  PyObject* flags;
  if (!PyArg_ParseTuple(args, "y#ny#nnO!:same_lines", &data1, &size1, &first1, &data2, &size2,
                        &first2, &count, &PyTuple_Type, &flags))
    return nullptr;
  return guarded([&]() -> PyObject* {
    const units::Whitespace w = whitespace_of(flags);
    if (first1 < 1 || first2 < 1 || count < 0) fail(PyExc_ValueError, "lines from 1, a count from 0");
    const units::Text text1 = units::cut("1", std::string(data1, static_cast<std::size_t>(size1)),
                                         units::Kind::lines);
    const units::Text text2 = units::cut("2", std::string(data2, static_cast<std::size_t>(size2)),
                                         units::Kind::lines);
    return PyBool_FromLong(units::same_lines(text1, static_cast<std::size_t>(first1), text2,
                                             static_cast<std::size_t>(first2),
                                             static_cast<std::size_t>(count), w));
  });
}

#define FUNCTION(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

PyMethodDef report_methods[] = {
    {"in_place", FUNCTION(py_in_place), METH_VARARGS | METH_KEYWORDS,
     "in_place(alignment, summary, context=3, colour=False, out=None) -> bytes or None\n\n"
     "The in-place view of a Python report model (summary None: the changes alone)."},
    {"summary_line", py_summary_line, METH_VARARGS,
     "summary_line(alignment, summary) -> bytes: the in-place view's last line"},
    {"listing", FUNCTION(py_listing), METH_VARARGS | METH_KEYWORDS,
     "listing(alignment, summary, out=None) -> bytes or None: the summary listing"},
    {"json_report", FUNCTION(py_json_report), METH_VARARGS | METH_KEYWORDS,
     "json_report(alignment, summary, indent=None, out=None) -> bytes or None"},
    {"page", FUNCTION(py_page), METH_VARARGS | METH_KEYWORDS,
     "page(alignment, summary, out=None) -> bytes or None: the HTML page"},
    {"converted", py_converted, METH_VARARGS,
     "converted(alignment, summary) -> the report converted once, which every view takes\n"
     "in place of the alignment (for the benchmarks, which time the views alone)"},
    {"shown_runs", py_shown_runs, METH_O,
     "shown_runs(alignment) -> (paired, moved): (status, first1, first2, length, tag) each"},
    {"moved_tags", py_moved_tags, METH_O, "moved_tags(alignment) -> (tags1, tags2)"},
    {"unit_runs", py_unit_runs, METH_O, "unit_runs(indices) -> [[unit, ...], ...]"},
    {"differs", py_differs, METH_O, "differs(alignment) -> bool"},
    {"quoted_shown", py_quoted<quoting::shown>, METH_O, "quoted_shown(name bytes) -> bytes"},
    {"quoted_in_header", py_quoted<quoting::in_header>, METH_O,
     "quoted_in_header(name bytes) -> bytes"},
    {"character_classes", py_character_classes, METH_NOARGS,
     "character_classes() -> bytes: each code point's class for the quoting (0 printable,\n"
     "1 written as it is, 2 escaped)"},
    {"whitespace_key", py_whitespace_key, METH_VARARGS,
     "whitespace_key(line, all_space, space_change, space_at_eol, cr_at_eol) -> bytes:\n"
     "what of the line takes part in a comparison (units::Whitespace::key)"},
    {"same_lines", py_same_lines, METH_VARARGS,
     "same_lines(text1, first1, text2, first2, count, (all_space, space_change, space_at_eol,\n"
     "           cr_at_eol)) -> bool: units::same_lines on the texts' UTF-8 bytes"},
    {"float_repr", py_float_repr, METH_O, "float_repr(x) -> repr(x), natively"},
    {"number_format", py_number_format, METH_VARARGS,
     "number_format(x, form, precision) -> format(x, f'.{precision}{form}'), natively"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

namespace blockalign::binding {

void release_kept(PyObject* capsule) {
  delete static_cast<Comparison*>(PyCapsule_GetPointer(capsule, kKeptComparison));
}

PyObject* kept_comparison(Comparison&& comparison) {
  auto* kept = new Comparison(std::move(comparison));
  PyObject* capsule = PyCapsule_New(kept, kKeptComparison, release_kept);
  if (!capsule) delete kept;
  return capsule;
}

}  // namespace blockalign::binding

// Adds the views' functions to the core's module.
int add_report_functions(PyObject* module) { return PyModule_AddFunctions(module, report_methods); }
