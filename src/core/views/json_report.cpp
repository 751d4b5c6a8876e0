#include "core/views/json_report.h"

#include <string>

#include "core/report/places.h"
#include "core/report/runs.h"

namespace blockalign::views::json_report {

namespace {

using report::unit_last_line;
using report::unit_line;
using units::Text;

// Whether the output failed: the rest would go nowhere.
bool stopped(const JsonWriter& w) noexcept { return w.out().failed(); }

void pair_of(JsonWriter& w, std::int64_t a, std::int64_t b) {
  w.begin_array();
  w.integer(a);
  w.integer(b);
  w.end_array();
}

// The unit texts of units [first, first + length).
void texts_of(JsonWriter& w, const Text& text, std::size_t first, std::size_t length) {
  w.begin_array();
  for (std::size_t u = first; u < first + length; ++u) w.text(text.units.text(u));
  w.end_array();
}

// {"units": [first, last], "lines": [...], "text": [...]} of a run of units.
void run_of_units(JsonWriter& w, const Text& text, const report::UnitRun& run) {
  w.begin_object();
  w.key("units");
  pair_of(w, run.first + 1, run.last() + 1);
  w.key("lines");
  pair_of(w, unit_line(text.units, run.first), unit_last_line(text.units, run.last()));
  w.key("text");
  texts_of(w, text, run.first, run.length);
  w.end_object();
}

void shown_run(JsonWriter& w, const report::Alignment& alignment, const report::Run& run) {
  w.begin_object();
  w.key("status");
  w.string(run.status == report::Status::paired ? "paired" : "moved");
  const Text* texts[2] = {alignment.text1, alignment.text2};
  const std::int32_t firsts[2] = {run.first1, run.first2};
  const char* keys[2][2] = {{"units1", "lines1"}, {"units2", "lines2"}};
  for (int side = 0; side < 2; ++side) {
    const std::int32_t first = firsts[side], last = first + run.length - 1;
    w.key(keys[side][0]);
    pair_of(w, first + 1, last + 1);
    w.key(keys[side][1]);
    pair_of(w, unit_line(texts[side]->units, first), unit_last_line(texts[side]->units, last));
  }
  const units::Units& units1 = alignment.text1->units;
  std::int64_t size = 0;
  for (std::int32_t u = run.first1; u < run.first1 + run.length; ++u)
    size += static_cast<std::int64_t>(units1.length(u));
  w.key("size");
  w.integer(size);
  w.key("text");
  texts_of(w, *alignment.text1, run.first1, run.length);
  if (run.status == report::Status::moved) {
    w.key("tag");
    w.string("M" + std::to_string(run.tag));
  }
  w.end_object();
}

void pairs_of(JsonWriter& w, const report::Alignment& alignment, const report::UnitPairs& pairs) {
  const units::Units &units1 = alignment.text1->units, &units2 = alignment.text2->units;
  report::LineCursor lines1(units1), lines2(units2);
  w.begin_array();
  for (std::size_t k = 0; k < pairs.size() && !stopped(w); ++k) {
    const std::int32_t u1 = pairs.first[k], u2 = pairs.second[k];
    w.begin_object();
    w.key("unit1");
    w.integer(u1 + 1);
    w.key("line1");
    w.integer(lines1.unit_line(units1, u1));
    w.key("unit2");
    w.integer(u2 + 1);
    w.key("line2");
    w.integer(lines2.unit_line(units2, u2));
    w.key("text");
    w.text(units1.text(u1));
    w.end_object();
  }
  w.end_array();
}

template <class Value, class Write>
void optional(JsonWriter& w, const std::optional<Value>& value, Write&& write) {
  if (value) {
    write(*value);
  } else {
    w.null();
  }
}

}  // namespace

void write_members(const report::Alignment& alignment, const report::Summary& summary,
                   JsonWriter& w) {
  const Text &t1 = *alignment.text1, &t2 = *alignment.text2;
  const report::ShownRuns shown = report::shown_runs(alignment);
  w.key("unit");
  w.string(report::kind_name(t1.kind));
  w.key("texts");
  w.begin_array();
  for (int side = 0; side < 2; ++side) {
    const Text& text = side == 0 ? t1 : t2;
    w.begin_object();
    w.key("name");
    w.string(text.name);
    w.key("units");
    w.integer(static_cast<std::int64_t>(text.units.size()));
    w.key("blocks");
    w.integer(side == 0 ? alignment.block_count1 : alignment.block_count2);
    w.key("size");
    w.integer(text.units.total_length());
    w.end_object();
  }
  w.end_array();
  w.key("pairs");
  pairs_of(w, alignment, alignment.pairs);
  w.key("moved");
  pairs_of(w, alignment, alignment.moved);
  w.key("deleted");
  w.begin_array();
  for (const report::UnitRun& run : report::unit_runs(alignment.deleted))
    if (!stopped(w)) run_of_units(w, t1, run);
  w.end_array();
  w.key("inserted");
  w.begin_array();
  for (const report::UnitRun& run : report::unit_runs(alignment.inserted))
    if (!stopped(w)) run_of_units(w, t2, run);
  w.end_array();
  w.key("runs");
  w.begin_array();
  for (const report::Run& run : shown.paired)
    if (!stopped(w)) shown_run(w, alignment, run);
  for (const report::Run& run : shown.moved)
    if (!stopped(w)) shown_run(w, alignment, run);
  w.end_array();

  w.key("summary");
  w.begin_object();
  w.key("cost");
  // The basic cost (MO false) is an integer, written as one.
  optional(w, summary.cost, [&](double cost) {
    if (summary.mo) {
      w.number(cost);
    } else {
      w.integer(static_cast<long long>(cost));
    }
  });
  w.key("goal");
  optional(w, summary.goal, [&](const std::pair<std::int64_t, std::int64_t>& goal) {
    pair_of(w, goal.first, goal.second);
  });
  w.key("skipped");
  optional(w, summary.skipped, [&](const std::string& why) { w.string(why); });
  w.key("MO");
  w.boolean(summary.mo);
  w.key("coeff");
  w.begin_array();
  for (double c : summary.coeff) w.number(c);
  w.end_array();
  w.key("blocks");
  w.string(summary.minimum_run ? "runs" : "units");
  w.key("minimum_run");
  optional(w, summary.minimum_run, [&](std::int64_t n) { w.integer(n); });
  w.key("nodes_expanded");
  w.integer(summary.nodes_expanded);
  w.key("selections");
  optional(w, summary.selections, [&](std::int64_t n) { w.integer(n); });
  w.key("candidates_evaluated");
  optional(w, summary.candidates_evaluated, [&](std::int64_t n) { w.integer(n); });
  w.key("candidate_pairings");
  w.integer(summary.candidate_pairings);
  w.key("held_out_pairings");
  w.integer(summary.held_out);
  w.key("minimum_move");
  w.integer(summary.minimum_move);
  w.key("seconds");
  w.begin_object();
  for (const auto& [phase, seconds] : summary.timings) {
    w.key(phase);
    w.number(seconds);
  }
  w.end_object();
  w.key("html");
  optional(w, summary.html, [&](const std::string& path) { w.string(path); });
  w.end_object();
}

void write(const report::Alignment& alignment, const report::Summary& summary, long long indent,
           output::Sink& out) {
  output::json::SinkOut sink(out);
  JsonWriter writer(sink, indent);
  writer.begin_object();
  write_members(alignment, summary, writer);
  writer.end_object();
}

}  // namespace blockalign::views::json_report
