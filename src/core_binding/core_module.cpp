// Module _blockalign_core: the native core's stages (src/core/), run from
// Python for the tests and the benchmarks, every stage's result given back
// as the objects the Python pipeline makes, so that the two can be compared
// figure for figure.  The comparison runs with the interpreter released.
// The native views, rendering the Python pipeline's report model, are in
// report_binding.cpp.
#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "core/alignment/in_order.h"
#include "core/blocks/problem.h"
#include "core/comparison.h"
#include "core_binding/kept_report.h"
#include "core/reading/encodings.h"
#include "core/reading/files.h"
#include "core/units/letters_and_digits.h"
#include "core/units/line_compare.h"
#include "host/owned.h"

// The native views' functions (report_binding.cpp).
int add_report_functions(PyObject* module);

namespace {

using cost::Owned;
using namespace blockalign;

// ------------------------------------------------------------ conversions

// The core's texts are valid UTF-8.
PyObject* str_of(std::string_view utf8) {
  return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
}

// A name as given: bytes that are not UTF-8 as os.fsdecode() gives them.
PyObject* name_of(const std::string& name) {
  return PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
}

// Byte offsets into the UTF-8 `text`, in ascending order, as offsets in
// characters, as Python counts them.
std::vector<std::size_t> in_characters(std::string_view text,
                                       const std::vector<std::size_t>& offsets) {
  std::vector<std::size_t> out;
  out.reserve(offsets.size());
  std::size_t byte = 0, characters = 0;
  for (std::size_t offset : offsets) {
    for (; byte < offset; ++byte)
      characters += (static_cast<unsigned char>(text[byte]) & 0xC0) != 0x80;
    out.push_back(characters);
  }
  return out;
}

template <class Int>
PyObject* int_list(const std::vector<Int>& items) {
  Owned list = Owned::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t n = 0; n < items.size(); ++n) {
    PyObject* item = PyLong_FromLongLong(static_cast<long long>(items[n]));
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(n), item);
  }
  return list.release();
}

// Sets d[key] = value, stealing `value`; false with an exception set.
bool set(PyObject* d, const char* key, PyObject* value) {
  Owned owned = Owned::steal(value);
  return owned && PyDict_SetItemString(d, key, owned.get()) == 0;
}

PyObject* optional_int(const std::optional<std::int64_t>& value) {
  if (!value) Py_RETURN_NONE;
  return PyLong_FromLongLong(*value);
}

PyObject* optional_str(const std::optional<std::string>& value) {
  if (!value) Py_RETURN_NONE;
  return str_of(*value);
}

units::Kind kind_of(const char* name, bool* ok) {
  *ok = true;
  if (std::strcmp(name, "lines") == 0) return units::Kind::lines;
  if (std::strcmp(name, "sentences") == 0) return units::Kind::sentences;
  if (std::strcmp(name, "words") == 0) return units::Kind::words;
  *ok = false;
  PyErr_Format(PyExc_ValueError, "unknown unit '%s'", name);
  return units::Kind::lines;
}

// The encoding named by `name` (None: none), into `given`; false with an
// exception set for a name the core does not know.
bool given_encoding(PyObject* name, reading::GivenEncoding* given, bool* any) {
  *any = name != Py_None;
  if (!*any) return true;
  Py_ssize_t size;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (!text) return false;
  given->name.assign(text, static_cast<std::size_t>(size));
  given->encoding = reading::find_encoding(given->name);
  if (!given->encoding) {
    PyErr_Format(PyExc_LookupError, "unknown encoding: %U", name);
    return false;
  }
  return true;
}

PyObject* problem_object(const reading::InputProblem& problem) {
  return Py_BuildValue("(NO)", str_of(problem.problem), problem.binary ? Py_True : Py_False);
}

// Runs `work` with C++'s memory failures as MemoryError.
template <class Work>
PyObject* guarded(Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

// ------------------------------------------------------------ reading

PyObject* py_decode(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"data", "encoding", "advice", nullptr};
  Py_buffer data;
  PyObject* encoding = Py_None;
  const char* advice = "";
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|Os:decode", const_cast<char**>(names), &data,
                                   &encoding, &advice)) {
    return nullptr;
  }
  PyObject* result = guarded([&]() -> PyObject* {
    reading::GivenEncoding given;
    bool any;
    if (!given_encoding(encoding, &given, &any)) return nullptr;
    const reading::Decoded decoded = reading::decode(
        std::string_view(static_cast<const char*>(data.buf), static_cast<std::size_t>(data.len)),
        any ? &given : nullptr, advice);
    if (decoded.problem) return Py_BuildValue("(ON)", Py_None, problem_object(*decoded.problem));
    return Py_BuildValue("(NO)", str_of(decoded.text), Py_None);
  });
  PyBuffer_Release(&data);
  return result;
}

PyObject* py_decode_pair(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"first", "second", "encoding", nullptr};
  Py_buffer first, second;
  PyObject* encoding = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*y*|O:decode_pair", const_cast<char**>(names),
                                   &first, &second, &encoding)) {
    return nullptr;
  }
  PyObject* result = guarded([&]() -> PyObject* {
    reading::GivenEncoding given;
    bool any;
    if (!given_encoding(encoding, &given, &any)) return nullptr;
    const reading::DecodedPair pair = reading::decode_pair(
        std::string_view(static_cast<const char*>(first.buf), static_cast<std::size_t>(first.len)),
        std::string_view(static_cast<const char*>(second.buf),
                         static_cast<std::size_t>(second.len)),
        any ? &given : nullptr);
    if (pair.problem) {
      PyObject* same = pair.same ? (*pair.same ? Py_True : Py_False) : Py_None;
      return Py_BuildValue("(ONiO)", Py_None, problem_object(*pair.problem), pair.which, same);
    }
    return Py_BuildValue("((NN)OiO)", str_of(pair.texts[0]), str_of(pair.texts[1]), Py_None, -1,
                         Py_None);
  });
  PyBuffer_Release(&first);
  PyBuffer_Release(&second);
  return result;
}

const char* decoder_name(reading::Decoder decoder) {
  switch (decoder) {
    case reading::Decoder::utf8: return "utf8";
    case reading::Decoder::utf16: return "utf16";
    case reading::Decoder::utf16le: return "utf16le";
    case reading::Decoder::utf16be: return "utf16be";
    case reading::Decoder::utf32: return "utf32";
    case reading::Decoder::utf32le: return "utf32le";
    case reading::Decoder::utf32be: return "utf32be";
    case reading::Decoder::latin1: return "latin1";
    case reading::Decoder::ascii: return "ascii";
    case reading::Decoder::iconv: return "iconv";
  }
  return "?";
}

PyObject* encoding_object(const reading::Encoding& e) {
  return Py_BuildValue("(sszO)", e.name, decoder_name(e.decoder), e.iconv_name,
                       e.as_python ? Py_True : Py_False);
}

PyObject* py_find_encoding(PyObject*, PyObject* name) {
  Py_ssize_t size;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (!text) return nullptr;
  const reading::Encoding* found =
      reading::find_encoding(std::string_view(text, static_cast<std::size_t>(size)));
  if (!found) Py_RETURN_NONE;
  return encoding_object(*found);
}

PyObject* py_encodings(PyObject*, PyObject*) {
  const reading::EncodingList all = reading::every_encoding();
  Owned list = Owned::steal(PyList_New(0));
  if (!list) return nullptr;
  for (std::size_t n = 0; n < all.count; ++n) {
    Owned item = Owned::steal(encoding_object(all.items[n]));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* py_aliases(PyObject*, PyObject*) {
  const reading::AliasList all = reading::every_alias();
  Owned d = Owned::steal(PyDict_New());
  if (!d) return nullptr;
  for (std::size_t n = 0; n < all.count; ++n) {
    Owned name = Owned::steal(PyUnicode_FromString(all.items[n].name));
    if (!name || PyDict_SetItemString(d.get(), all.items[n].alias, name.get()) < 0) return nullptr;
  }
  return d.release();
}

PyObject* py_read_file(PyObject*, PyObject* path) {
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(path, &converted)) return nullptr;
  Owned encoded = Owned::steal(converted);
  return guarded([&]() -> PyObject* {
    reading::ReadBytes read;
    const std::string name(PyBytes_AS_STRING(encoded.get()),
                           static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
    Py_BEGIN_ALLOW_THREADS read = reading::read_file(name);
    Py_END_ALLOW_THREADS if (read.problem) return Py_BuildValue("(ON)", Py_None,
                                                                name_of(read.problem->problem));
    return Py_BuildValue("(y#O)", read.bytes.data(), static_cast<Py_ssize_t>(read.bytes.size()),
                         Py_None);
  });
}

PyObject* py_read_descriptor(PyObject*, PyObject* fd_argument) {
  const int fd = PyObject_AsFileDescriptor(fd_argument);
  if (fd < 0) return nullptr;
  return guarded([&]() -> PyObject* {
    reading::ReadBytes read;
    Py_BEGIN_ALLOW_THREADS
    read = reading::read_descriptor(fd);
    Py_END_ALLOW_THREADS
    if (read.problem) return Py_BuildValue("(ON)", Py_None, name_of(read.problem->problem));
    return Py_BuildValue("(y#O)", read.bytes.data(), static_cast<Py_ssize_t>(read.bytes.size()),
                         Py_None);
  });
}

// ------------------------------------------------------------ units

PyObject* text_object(const units::Text& text) {
  Owned d = Owned::steal(PyDict_New());
  if (!d) return nullptr;
  const units::Units& u = text.units;
  Owned texts = Owned::steal(PyList_New(static_cast<Py_ssize_t>(u.size())));
  if (!texts) return nullptr;
  // Equal texts are one object, as the Python cutting shares them.
  std::vector<PyObject*> by_id(u.pool.size(), nullptr);
  for (std::size_t n = 0; n < u.size(); ++n) {
    PyObject*& shared = by_id[u.texts[n]];
    if (!shared) {
      shared = str_of(u.text(n));
      if (!shared) return nullptr;
      PyList_SET_ITEM(texts.get(), static_cast<Py_ssize_t>(n), shared);
    } else {
      Py_INCREF(shared);
      PyList_SET_ITEM(texts.get(), static_cast<Py_ssize_t>(n), shared);
    }
  }
  if (!set(d.get(), "name", name_of(text.name)) || !set(d.get(), "source", str_of(text.source)) ||
      !set(d.get(), "bom", PyUnicode_FromString(text.bom ? "\xEF\xBB\xBF" : "")) ||
      !set(d.get(), "line_count", PyLong_FromSize_t(text.line_count)) ||
      !set(d.get(), "texts", texts.release()) ||
      !set(d.get(), "starts", int_list(in_characters(text.source, u.starts))) ||
      !set(d.get(), "ends", int_list(in_characters(text.source, u.ends))) ||
      !set(d.get(), "line_starts", int_list(in_characters(text.source, u.line_starts))) ||
      !set(d.get(), "size", PyLong_FromLongLong(u.total_length()))) {
    return nullptr;
  }
  return d.release();
}

PyObject* py_cut(PyObject*, PyObject* args) {
  PyObject* source;
  const char* kind_name;
  if (!PyArg_ParseTuple(args, "Us:cut", &source, &kind_name)) return nullptr;
  bool ok;
  const units::Kind kind = kind_of(kind_name, &ok);
  if (!ok) return nullptr;
  return guarded([&]() -> PyObject* {
    Py_ssize_t size;
    const char* utf8 = PyUnicode_AsUTF8AndSize(source, &size);
    if (!utf8) return nullptr;
    return text_object(units::cut("", std::string(utf8, static_cast<std::size_t>(size)), kind));
  });
}

// ------------------------------------------------------------ blocks

// A block's text: its units joined by a character no unit of the kind holds.
PyObject* key_text(const units::Units& u, units::Kind kind, std::int32_t start,
                   std::int32_t length) {
  std::string text;
  const char joiner = kind == units::Kind::words ? ' ' : '\n';
  for (std::int32_t k = 0; k < length; ++k) {
    if (k) text.push_back(joiner);
    text.append(u.text(static_cast<std::size_t>(start + k)));
  }
  return str_of(text);
}

PyObject* key_list(const units::Units& u, units::Kind kind, const std::vector<std::int32_t>& starts,
                   const std::vector<std::int32_t>& lengths) {
  Owned list = Owned::steal(PyList_New(static_cast<Py_ssize_t>(starts.size())));
  if (!list) return nullptr;
  for (std::size_t b = 0; b < starts.size(); ++b) {
    PyObject* key = key_text(u, kind, starts[b], lengths[b]);
    if (!key) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(b), key);
  }
  return list.release();
}

PyObject* blocks_object(const Comparison& c, const blocks::Blocks& b) {
  Owned d = Owned::steal(PyDict_New());
  const units::Kind kind = c.text1.kind;
  if (!d || !set(d.get(), "starts1", int_list(b.starts1)) ||
      !set(d.get(), "lengths1", int_list(b.lengths1)) ||
      !set(d.get(), "keys1", key_list(c.text1.units, kind, b.starts1, b.lengths1)) ||
      !set(d.get(), "starts2", int_list(b.starts2)) ||
      !set(d.get(), "lengths2", int_list(b.lengths2)) ||
      !set(d.get(), "keys2", key_list(c.text2.units, kind, b.starts2, b.lengths2)) ||
      !set(d.get(), "minimum", optional_int(b.minimum)) ||
      !set(d.get(), "pairings", PyLong_FromLongLong(blocks::pairings(b)))) {
    return nullptr;
  }
  return d.release();
}

PyObject* pair_key(std::int32_t i, std::int32_t j) { return Py_BuildValue("(ii)", i, j); }

// {key: [positions]} of one text's blocks, keys in the order the text holds them.
PyObject* positions_object(PyObject* keys, const std::vector<std::int32_t>& key_ids,
                           const std::vector<std::vector<std::int32_t>>& positions) {
  Owned d = Owned::steal(PyDict_New());
  if (!d) return nullptr;
  for (std::size_t b = 0; b < key_ids.size(); ++b) {
    PyObject* key = PyList_GET_ITEM(keys, static_cast<Py_ssize_t>(b));
    int present = PyDict_Contains(d.get(), key);
    if (present < 0) return nullptr;
    if (present) continue;
    Owned list = Owned::steal(int_list(positions[key_ids[b]]));
    if (!list || PyDict_SetItem(d.get(), key, list.get()) < 0) return nullptr;
  }
  return d.release();
}

PyObject* loose_object(const units::Units& u, const std::vector<std::int32_t>& loose) {
  Owned list = Owned::steal(PyList_New(static_cast<Py_ssize_t>(loose.size())));
  if (!list) return nullptr;
  for (std::size_t n = 0; n < loose.size(); ++n) {
    PyObject* item =
        Py_BuildValue("(iN)", loose[n], str_of(u.text(static_cast<std::size_t>(loose[n]))));
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(n), item);
  }
  return list.release();
}

PyObject* inputs_object(const Comparison& c) {
  const blocks::SearchInputs& in = c.inputs;
  const units::Kind kind = c.text1.kind;
  Owned d = Owned::steal(PyDict_New());
  if (!d) return nullptr;
  Owned keys1 = Owned::steal(key_list(c.text1.units, kind, in.blocks1, in.lengths1));
  Owned keys2 = Owned::steal(key_list(c.text2.units, kind, in.blocks2, in.lengths2));
  Owned diff_sym = Owned::steal(PyDict_New());
  Owned following = Owned::steal(PyDict_New());
  if (!keys1 || !keys2 || !diff_sym || !following) return nullptr;
  for (const blocks::Candidate& candidate : in.candidates) {
    Owned key = Owned::steal(pair_key(candidate.i, candidate.j));
    const auto& e = candidate.entry;
    Owned entry = Owned::steal(Py_BuildValue("(LLLLLL)", e[0], e[1], e[2], e[3], e[4], e[5]));
    Owned after = Owned::steal(PyLong_FromLongLong(candidate.following));
    if (!key || !entry || !after || PyDict_SetItem(diff_sym.get(), key.get(), entry.get()) < 0 ||
        PyDict_SetItem(following.get(), key.get(), after.get()) < 0) {
      return nullptr;
    }
  }
  Owned positions1 = Owned::steal(positions_object(keys1.get(), in.keys1, in.positions1));
  Owned positions2 = Owned::steal(positions_object(keys2.get(), in.keys2, in.positions2));
  if (!positions1 || !positions2) return nullptr;
  if (!set(d.get(), "L1Static", keys1.release()) || !set(d.get(), "L2Static", keys2.release()) ||
      !set(d.get(), "diffSym", diff_sym.release()) ||
      !set(d.get(), "dicoPos",
           Py_BuildValue("{iNiN}", 1, positions1.release(), 2, positions2.release())) ||
      !set(d.get(), "coutFixe",
           Py_BuildValue("((NN)(NN))", int_list(in.running1), int_list(in.before1),
                         int_list(in.running2), int_list(in.before2))) ||
      !set(d.get(), "dicoMinMax1",
           Py_BuildValue("{iNiN}", 1, int_list(in.gap1), 2, int_list(in.rest1))) ||
      !set(d.get(), "dicoMinMax2",
           Py_BuildValue("{iNiN}", 1, int_list(in.gap2), 2, int_list(in.rest2))) ||
      !set(d.get(), "lSuppression", loose_object(c.text1.units, in.loose1)) ||
      !set(d.get(), "lInsertion", loose_object(c.text2.units, in.loose2)) ||
      !set(d.get(), "arrayRepetT1", int_list(in.sizes1)) ||
      !set(d.get(), "arrayRepetT2", int_list(in.sizes2)) ||
      !set(d.get(), "MO", PyBool_FromLong(in.mo)) ||
      !set(d.get(), "l_texte1", PyLong_FromLongLong(in.l_texte1)) ||
      !set(d.get(), "l_texte2", PyLong_FromLongLong(in.l_texte2)) ||
      !set(d.get(), "coeff", Py_BuildValue("(ddd)", in.coeff[0], in.coeff[1], in.coeff[2])) ||
      !set(d.get(), "blocks1", int_list(in.blocks1)) ||
      !set(d.get(), "blocks2", int_list(in.blocks2)) ||
      !set(d.get(), "lengths1", int_list(in.lengths1)) ||
      !set(d.get(), "lengths2", int_list(in.lengths2)) ||
      !set(d.get(), "minimum_run", optional_int(in.minimum_run)) ||
      !set(d.get(), "following", following.release()) ||
      !set(d.get(), "skipped", optional_str(in.skipped))) {
    return nullptr;
  }
  return d.release();
}

// The SearchProblem the engine is given, as tests/test_parallel_pricing.py
// dumps the module's: "name count items..." lines, floats by their bits.
std::string problem_dump(const blocks::SearchInputs& in, bool* filled) {
  cost::native_search::SearchProblem p;
  *filled = blocks::fill_problem(in, &p);
  std::string out;
  const auto field = [&out](const char* name, auto&& items, std::size_t count) {
    out += name;
    out += ' ';
    out += std::to_string(count);
    for (std::size_t n = 0; n < count; ++n) {
      out += ' ';
      out += std::to_string(static_cast<long long>(items(n)));
    }
    out += '\n';
  };
  const auto one = [&](const char* name, long long value) {
    field(
        name, [value](std::size_t) { return value; }, 1);
  };
  const auto buffer = [&](const char* name, const auto& b) {
    field(
        name, [&b](std::size_t n) { return b[n]; }, b.size());
  };
  const auto bits = [](float value) {
    std::uint32_t b;
    std::memcpy(&b, &value, 4);
    return static_cast<long long>(b);
  };
  if (!*filled) return out;
  one("fct_cout", p.priced_by_fct_cout);
  one("n1", p.n1);
  one("n2", p.n2);
  one("text1_is_list", p.text1_is_list);
  one("text2_is_list", p.text2_is_list);
  buffer("first_slot", p.first_slot);
  buffer("slot_position", p.slot_position);
  buffer("slot_node", p.slot_node);
  buffer("positions_ascending", p.positions_ascending);
  buffer("node_i", p.node_i);
  buffer("node_j", p.node_j);
  buffer("t1r", p.t1r.shifted);
  buffer("t2r", p.t2r.shifted);
  if (!p.priced_by_fct_cout) {
    buffer("remaining", p.remaining);
    buffer("block_count", p.block_count);
    return out;
  }
  field(
      "diff", [&p](std::size_t n) { return p.diff[n / 6].items[n % 6]; }, p.diff.size() * 6);
  buffer("t1n", p.t1n.shifted);
  buffer("t2n", p.t2n.shifted);
  field(
      "min_max1",
      [&p](std::size_t n) { return n % 2 ? p.min_max1[n / 2].second : p.min_max1[n / 2].first; },
      p.min_max1.size() * 2);
  field(
      "min_max2",
      [&p](std::size_t n) { return n % 2 ? p.min_max2[n / 2].second : p.min_max2[n / 2].first; },
      p.min_max2.size() * 2);
  // The range maxima are built from the blocks' sizes.
  field(
      "repet1", [&in](std::size_t n) { return in.sizes1[n]; }, in.sizes1.size());
  field(
      "repet2", [&in](std::size_t n) { return in.sizes2[n]; }, in.sizes2.size());
  one("coeffX", bits(p.coeffX));
  one("coeffY", bits(p.coeffY));
  one("coeffZ", bits(p.coeffZ));
  one("l_texte1", p.l_texte1);
  one("l_texte2", p.l_texte2);
  one("zero_score_known", p.zero_score_known);
  one("zero_score", bits(p.zero_score));
  return out;
}

// ------------------------------------------------------------ the search

const char* status_name(search::Status status) {
  switch (status) {
    case search::Status::done: return "done";
    case search::Status::interrupted: return "interrupted";
    case search::Status::unreproducible: return "unreproducible";
    case search::Status::no_pairing: return "no pairing";
    case search::Status::broken_chain: return "broken chain";
  }
  return "?";
}

PyObject* outcome_object(const Comparison& c) {
  if (!c.searched) Py_RETURN_NONE;
  const search::Outcome& o = c.outcome;
  Owned chain = Owned::steal(PyList_New(static_cast<Py_ssize_t>(o.chain.size())));
  if (!chain) return nullptr;
  for (std::size_t n = 0; n < o.chain.size(); ++n) {
    PyObject* pairing = pair_key(o.chain[n].i, o.chain[n].j);
    if (!pairing) return nullptr;
    PyList_SET_ITEM(chain.get(), static_cast<Py_ssize_t>(n), pairing);
  }
  Owned d = Owned::steal(PyDict_New());
  PyObject* goal = o.goal.i < 0 ? (Py_INCREF(Py_None), Py_None) : pair_key(o.goal.i, o.goal.j);
  PyObject* cost = !o.done() ? (Py_INCREF(Py_None), Py_None)
                   : o.basic ? PyLong_FromLongLong(o.basic_cost)
                             : PyFloat_FromDouble(o.cost);
  if (!d || !set(d.get(), "status", PyUnicode_FromString(status_name(o.status))) ||
      !set(d.get(), "error", str_of(o.error)) || !set(d.get(), "goal", goal) ||
      !set(d.get(), "cost", cost) || !set(d.get(), "chain", chain.release()) ||
      !set(d.get(), "nodes_expanded", PyLong_FromSize_t(o.nodes_expanded))) {
    return nullptr;
  }
  return d.release();
}


// ------------------------------------------------------------ the report model

const char* status_word(report::Status status) {
  switch (status) {
    case report::Status::paired: return "paired";
    case report::Status::moved: return "moved";
    case report::Status::deleted: return "deleted";
    case report::Status::inserted: return "inserted";
  }
  return "?";
}

// Statuses as alignment/model.py names them, one str object a status.
PyObject* statuses_object(const std::vector<report::Status>& statuses) {
  Owned words[4];
  for (int k = 0; k < 4; ++k) {
    words[k] = Owned::steal(PyUnicode_InternFromString(status_word(static_cast<report::Status>(k))));
    if (!words[k]) return nullptr;
  }
  Owned list = Owned::steal(PyList_New(static_cast<Py_ssize_t>(statuses.size())));
  if (!list) return nullptr;
  for (std::size_t n = 0; n < statuses.size(); ++n) {
    PyObject* word = words[static_cast<int>(statuses[n])].get();
    Py_INCREF(word);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(n), word);
  }
  return list.release();
}

PyObject* pairs_object(const report::UnitPairs& pairs) {
  return Py_BuildValue("(NN)", int_list(pairs.first), int_list(pairs.second));
}

PyObject* whitespace_object(const units::Whitespace& w) {
  return Py_BuildValue("(OOOO)", w.all_space ? Py_True : Py_False,
                       w.space_change ? Py_True : Py_False, w.space_at_eol ? Py_True : Py_False,
                       w.cr_at_eol ? Py_True : Py_False);
}

PyObject* alignment_object(const report::Alignment& a) {
  Owned d = Owned::steal(PyDict_New());
  if (!d || !set(d.get(), "pairs", pairs_object(a.pairs)) ||
      !set(d.get(), "moved", pairs_object(a.moved)) ||
      !set(d.get(), "deleted", int_list(a.deleted)) ||
      !set(d.get(), "inserted", int_list(a.inserted)) ||
      !set(d.get(), "status1", statuses_object(a.status1)) ||
      !set(d.get(), "status2", statuses_object(a.status2)) ||
      !set(d.get(), "block_count1", PyLong_FromLongLong(a.block_count1)) ||
      !set(d.get(), "block_count2", PyLong_FromLongLong(a.block_count2)) ||
      !set(d.get(), "whitespace", whitespace_object(a.whitespace))) {
    return nullptr;
  }
  return d.release();
}

PyObject* summary_object(const report::Summary& s) {
  Owned d = Owned::steal(PyDict_New());
  if (!d) return nullptr;
  PyObject* cost = !s.cost ? (Py_INCREF(Py_None), Py_None)
                   : s.mo  ? PyFloat_FromDouble(*s.cost)
                           : PyLong_FromLongLong(static_cast<long long>(*s.cost));
  PyObject* goal = !s.goal ? (Py_INCREF(Py_None), Py_None)
                           : Py_BuildValue("(LL)", static_cast<long long>(s.goal->first),
                                           static_cast<long long>(s.goal->second));
  Owned timings = Owned::steal(PyList_New(0));
  if (!timings) return nullptr;
  for (const auto& [phase, seconds] : s.timings) {
    Owned item = Owned::steal(Py_BuildValue("(sd)", phase.c_str(), seconds));
    if (!item || PyList_Append(timings.get(), item.get()) < 0) return nullptr;
  }
  if (!set(d.get(), "cost", cost) || !set(d.get(), "goal", goal) ||
      !set(d.get(), "mo", PyBool_FromLong(s.mo)) ||
      !set(d.get(), "coeff", Py_BuildValue("(ddd)", s.coeff[0], s.coeff[1], s.coeff[2])) ||
      !set(d.get(), "nodes_expanded", PyLong_FromLongLong(s.nodes_expanded)) ||
      !set(d.get(), "selections", optional_int(s.selections)) ||
      !set(d.get(), "candidates_evaluated", optional_int(s.candidates_evaluated)) ||
      !set(d.get(), "candidate_pairings", PyLong_FromLongLong(s.candidate_pairings)) ||
      !set(d.get(), "timings", timings.release()) || !set(d.get(), "html", optional_str(s.html)) ||
      !set(d.get(), "minimum_run", optional_int(s.minimum_run)) ||
      !set(d.get(), "skipped", optional_str(s.skipped)) ||
      !set(d.get(), "held_out", PyLong_FromLongLong(s.held_out)) ||
      !set(d.get(), "minimum_move", PyLong_FromLongLong(s.minimum_move))) {
    return nullptr;
  }
  return d.release();
}

// White-space options from (all_space, space_change, space_at_eol,
// cr_at_eol), or None for lines compared byte for byte.
bool whitespace_of(PyObject* flags, units::Whitespace* whitespace) {
  if (flags == Py_None) return true;
  int all_space, space_change, space_at_eol, cr_at_eol;
  if (!PyArg_ParseTuple(flags, "pppp:whitespace", &all_space, &space_change, &space_at_eol,
                        &cr_at_eol)) {
    return false;
  }
  whitespace->all_space = all_space;
  whitespace->space_change = space_change;
  whitespace->space_at_eol = space_at_eol;
  whitespace->cr_at_eol = cr_at_eol;
  return true;
}

// Signal handlers get a chance this often while the comparison runs.
constexpr std::chrono::milliseconds kSignalInterval{5};

struct SignalWatch {
  PyThreadState* released;
  std::chrono::steady_clock::time_point next_check;
};

// Retakes the interpreter now and then to run the signal handlers; one
// that raises (Ctrl-C) stops the search.
bool attend_to_signals(void* context) noexcept {
  auto* watch = static_cast<SignalWatch*>(context);
  const auto now = std::chrono::steady_clock::now();
  if (now < watch->next_check) return true;
  watch->next_check = now + kSignalInterval;
  PyEval_RestoreThread(watch->released);
  const int failed = PyErr_CheckSignals();
  watch->released = PyEval_SaveThread();
  return failed == 0;
}

PyObject* py_compare(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"data1",        "data2",   "name1",    "name2",      "unit",
                                "blocks",       "min_run", "basic",    "weights",    "encoding",
                                "max_pairings", "figures", "min_move", "whitespace", "cells",
                                "html",         "keep",    nullptr};
  Py_buffer data1, data2;
  const char *name1 = "1", *name2 = "2", *unit = "lines", *block_kind = "runs";
  PyObject* min_run = Py_None;
  int basic = 0, figures = 1;
  double weights[3] = {1.0, 0.0, 0.0};
  PyObject* encoding = Py_None;
  long long max_pairings = blocks::kMaxPairings;
  long long min_move = alignment::kDefaultMinMove;
  PyObject* whitespace = Py_None;
  long long gap_cells = alignment::CellBounds{}.gap, all_cells = alignment::CellBounds{}.all;
  const char* html = nullptr;
  int keep = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*y*|$ssssOp(ddd)OLpLO(LL)zp:compare",
                                   const_cast<char**>(names), &data1, &data2, &name1, &name2, &unit,
                                   &block_kind, &min_run, &basic, &weights[0], &weights[1],
                                   &weights[2], &encoding, &max_pairings, &figures, &min_move,
                                   &whitespace, &gap_cells, &all_cells, &html, &keep)) {
    return nullptr;
  }
  PyObject* result = guarded([&]() -> PyObject* {
    Settings settings;
    bool ok;
    settings.kind = kind_of(unit, &ok);
    if (!ok) return nullptr;
    if (std::strcmp(block_kind, "runs") != 0 && std::strcmp(block_kind, "units") != 0) {
      PyErr_Format(PyExc_ValueError, "unknown blocks '%s'", block_kind);
      return nullptr;
    }
    settings.runs = std::strcmp(block_kind, "runs") == 0;
    if (min_run != Py_None) {
      const long long minimum = PyLong_AsLongLong(min_run);
      if (minimum == -1 && PyErr_Occurred()) return nullptr;
      if (minimum < 1) {
        PyErr_SetString(PyExc_ValueError, "the minimum run length is at least 1");
        return nullptr;
      }
      settings.minimum_run = minimum;
    }
    settings.mo = !basic;
    settings.coeff = {weights[0], weights[1], weights[2]};
    settings.max_pairings = max_pairings;
    settings.min_move = min_move;
    if (!whitespace_of(whitespace, &settings.whitespace)) return nullptr;
    settings.cells = {gap_cells, all_cells};
    if (html) settings.html = html;
    reading::GivenEncoding given;
    bool any;
    if (!given_encoding(encoding, &given, &any)) return nullptr;
    settings.encoding = any ? &given : nullptr;

    Comparison c;
    SignalWatch watch{nullptr, std::chrono::steady_clock::now() + kSignalInterval};
    const bool main_thread = _PyOS_IsMainThread();
    const search::Control control =
        main_thread ? search::Control{attend_to_signals, &watch} : search::Control{};
    const std::string_view bytes1(static_cast<const char*>(data1.buf),
                                  static_cast<std::size_t>(data1.len));
    const std::string_view bytes2(static_cast<const char*>(data2.buf),
                                  static_cast<std::size_t>(data2.len));
    bool failed = false;
    watch.released = PyEval_SaveThread();
    try {
      c = compare(bytes1, bytes2, name1, name2, settings, control);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    PyEval_RestoreThread(watch.released);
    if (failed) return PyErr_NoMemory();
    if (c.searched && c.outcome.status == search::Status::interrupted && PyErr_Occurred()) {
      return nullptr;
    }

    Owned d = Owned::steal(PyDict_New());
    if (!d) return nullptr;
    if (c.problem) {
      PyObject* same = c.same ? (*c.same ? Py_True : Py_False) : Py_None;
      if (!set(d.get(), "problem",
               Py_BuildValue("{sNsisO}", "problem", problem_object(*c.problem), "input",
                             c.problem_input, "same", same))) {
        return nullptr;
      }
      return d.release();
    }
    if (!set(d.get(), "problem", (Py_INCREF(Py_None), Py_None)) ||
        !set(d.get(), "outcome", outcome_object(c)) ||
        !set(d.get(), "skipped", optional_str(c.inputs.skipped))) {
      return nullptr;
    }
    if (c.aligned) {
      if (!set(d.get(), "alignment", alignment_object(c.alignment)) ||
          !set(d.get(), "summary", summary_object(c.summary))) {
        return nullptr;
      }
    } else if (!set(d.get(), "alignment", (Py_INCREF(Py_None), Py_None)) ||
               !set(d.get(), "summary", (Py_INCREF(Py_None), Py_None))) {
      return nullptr;
    }
    if (keep) {  // the comparison itself, for the native views; no figures
      if (!c.aligned) {
        if (!set(d.get(), "report", (Py_INCREF(Py_None), Py_None))) return nullptr;
        return d.release();
      }
      if (!set(d.get(), "report", binding::kept_comparison(std::move(c)))) return nullptr;
      return d.release();
    }
    if (!figures) return d.release();
    Owned runs = Owned::steal(PyList_New(static_cast<Py_ssize_t>(c.runs.size())));
    if (!runs) return nullptr;
    for (std::size_t n = 0; n < c.runs.size(); ++n) {
      PyObject* run = Py_BuildValue("(iii)", c.runs[n].start1, c.runs[n].start2, c.runs[n].length);
      if (!run) return nullptr;
      PyList_SET_ITEM(runs.get(), static_cast<Py_ssize_t>(n), run);
    }
    bool filled = false;
    const std::string dump = c.inputs.skipped ? std::string() : problem_dump(c.inputs, &filled);
    if (!set(d.get(), "text1", text_object(c.text1)) ||
        !set(d.get(), "text2", text_object(c.text2)) ||
        !set(d.get(), "codes",
             Py_BuildValue("(NNi)", int_list(c.codes.first), int_list(c.codes.second),
                           c.codes.count)) ||
        !set(d.get(), "runs", runs.release()) ||
        !set(d.get(), "blocks", blocks_object(c, c.found)) ||
        !set(d.get(), "searched", blocks_object(c, c.bound.searched)) ||
        !set(d.get(), "held_out", blocks_object(c, c.bound.held_out)) ||
        !set(d.get(), "inputs", inputs_object(c)) || !set(d.get(), "problem_dump", str_of(dump))) {
      return nullptr;
    }
    return d.release();
  });
  PyBuffer_Release(&data1);
  PyBuffer_Release(&data2);
  return result;
}

PyObject* py_letters_and_digits(PyObject*, PyObject* text) {
  Py_ssize_t size;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (!utf8) return nullptr;
  return PyLong_FromLongLong(
      units::letters_and_digits(std::string_view(utf8, static_cast<std::size_t>(size))));
}

PyObject* py_line_key(PyObject*, PyObject* args) {
  PyObject *line, *flags;
  if (!PyArg_ParseTuple(args, "UO:line_key", &line, &flags)) return nullptr;
  units::Whitespace whitespace;
  if (!whitespace_of(flags, &whitespace)) return nullptr;
  Py_ssize_t size;
  const char* utf8 = PyUnicode_AsUTF8AndSize(line, &size);
  if (!utf8) return nullptr;
  return guarded([&]() -> PyObject* {
    return str_of(whitespace.key(std::string_view(utf8, static_cast<std::size_t>(size))));
  });
}

// same_line_range(source1, source2, first1, first2, count, whitespace):
// same_lines on both sources cut into lines (a U+FEFF in front is the mark).
PyObject* py_same_line_range(PyObject*, PyObject* args) {
  PyObject *source1, *source2, *flags;
  Py_ssize_t first1, first2, count;
  if (!PyArg_ParseTuple(args, "UUnnnO:same_line_range", &source1, &source2, &first1, &first2, &count,
                        &flags)) {
    return nullptr;
  }
  if (first1 < 1 || first2 < 1 || count < 0) {
    PyErr_SetString(PyExc_ValueError, "lines are numbered from 1");
    return nullptr;
  }
  units::Whitespace whitespace;
  if (!whitespace_of(flags, &whitespace)) return nullptr;
  Py_ssize_t size1, size2;
  const char* utf8_1 = PyUnicode_AsUTF8AndSize(source1, &size1);
  if (!utf8_1) return nullptr;
  const char* utf8_2 = PyUnicode_AsUTF8AndSize(source2, &size2);
  if (!utf8_2) return nullptr;
  return guarded([&]() -> PyObject* {
    const units::Text text1 =
        units::cut("", std::string(utf8_1, static_cast<std::size_t>(size1)), units::Kind::lines);
    const units::Text text2 =
        units::cut("", std::string(utf8_2, static_cast<std::size_t>(size2)), units::Kind::lines);
    return PyBool_FromLong(units::same_lines(text1, static_cast<std::size_t>(first1), text2,
                                             static_cast<std::size_t>(first2),
                                             static_cast<std::size_t>(count), whitespace));
  });
}

// The numbers of a list of ints, for common_subsequence.
bool int32_items(PyObject* list, std::vector<std::int32_t>* items) {
  Owned sequence = Owned::steal(PySequence_Fast(list, "a list of ints"));
  if (!sequence) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.get());
  for (Py_ssize_t k = 0; k < n; ++k) {
    const long value = PyLong_AsLong(PySequence_Fast_GET_ITEM(sequence.get(), k));
    if (value == -1 && PyErr_Occurred()) return false;
    items->push_back(static_cast<std::int32_t>(value));
  }
  return true;
}

PyObject* py_common_subsequence(PyObject*, PyObject* args) {
  PyObject *a, *b;
  long long gap_cells, all_cells;
  if (!PyArg_ParseTuple(args, "OO(LL):common_subsequence", &a, &b, &gap_cells, &all_cells))
    return nullptr;
  return guarded([&]() -> PyObject* {
    std::vector<std::int32_t> items_a, items_b;
    if (!int32_items(a, &items_a) || !int32_items(b, &items_b)) return nullptr;
    alignment::CellBudget budget(alignment::CellBounds{gap_cells, all_cells});
    const std::vector<alignment::IndexPair> pairs = alignment::common_subsequence(
        items_a.data(), items_a.size(), items_b.data(), items_b.size(), budget);
    Owned list = Owned::steal(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
    if (!list) return nullptr;
    for (std::size_t n = 0; n < pairs.size(); ++n) {
      PyObject* pair = pair_key(pairs[n].first, pairs[n].second);
      if (!pair) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(n), pair);
    }
    return Py_BuildValue("(NL)", list.release(), static_cast<long long>(budget.left));
  });
}

PyObject* py_zero_score(PyObject*, PyObject*) {
  return PyFloat_FromDouble(static_cast<double>(blocks::zero_score()));
}

PyMethodDef methods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decode)),
     METH_VARARGS | METH_KEYWORDS,
     "decode(data, encoding=None, advice='') -> (text, None) or (None, (problem, binary))\n\n"
     "The characters of `data` as reading/units.py decode() reads them."},
    {"decode_pair", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decode_pair)),
     METH_VARARGS | METH_KEYWORDS,
     "decode_pair(first, second, encoding=None) -> (texts, problem, which, same)\n\n"
     "Both texts of a pair, or the problem told first and which input has it."},
    {"find_encoding", py_find_encoding, METH_O,
     "find_encoding(name) -> (name, decoder, iconv name, as Python) or None"},
    {"encodings", py_encodings, METH_NOARGS, "encodings() -> every encoding read natively"},
    {"aliases", py_aliases, METH_NOARGS, "aliases() -> {alias: encoding}"},
    {"read_file", py_read_file, METH_O, "read_file(path) -> (bytes, None) or (None, problem)"},
    {"read_descriptor", py_read_descriptor, METH_O,
     "read_descriptor(fd) -> (bytes, None) or (None, problem): all that is left to read"},
    {"cut", py_cut, METH_VARARGS,
     "cut(source, kind) -> the text cut into units of `kind` (a dict of its columns)"},
    {"compare", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_compare)),
     METH_VARARGS | METH_KEYWORDS,
     "compare(data1, data2, *, name1, name2, unit, blocks, min_run, basic, weights, encoding,\n"
     "        max_pairings, figures=True, min_move=20, whitespace=None,\n"
     "        cells=(gap, all), html=None) -> dict\n\n"
     "The native core from the bytes to the report model (the search's outcome, the\n"
     "alignment and the summary); with `keep`, the comparison itself as 'report', which\n"
     "the native views take; else, with `figures`, every\n"
     "stage's result (units, codes, runs, blocks, the search's inputs and the problem\n"
     "the engine is given), else only the outcome."},
    {"letters_and_digits", py_letters_and_digits, METH_O,
     "letters_and_digits(text) -> the characters of `text` that str.isalnum() calls so"},
    {"line_key", py_line_key, METH_VARARGS,
     "line_key(line, whitespace) -> what of `line` takes part in a comparison"},
    {"same_line_range", py_same_line_range, METH_VARARGS,
     "same_line_range(source1, source2, first1, first2, count, whitespace) -> bool"},
    {"common_subsequence", py_common_subsequence, METH_VARARGS,
     "common_subsequence(a, b, (gap_cells, all_cells)) -> (index pairs, cells left)"},
    {"zero_score", py_zero_score, METH_NOARGS,
     "zero_score() -> 1.0 / sys.maxsize in single precision"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(add_report_functions)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_blockalign_core",
    "The native core's stages, from a text's bytes to the report model.",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__blockalign_core(void) {
  return PyModuleDef_Init(&module_def);
}
