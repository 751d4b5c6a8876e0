#include "core/views/summary.h"

#include <string>

#include "core/output/escapes.h"
#include "core/output/numbers.h"
#include "core/output/utf8.h"
#include "core/quoting/quoting.h"
#include "core/report/places.h"
#include "core/report/runs.h"

namespace blockalign::views::summary {

namespace {

using report::Run;
using units::Kind;
using units::Text;

constexpr std::size_t kExcerptWidth = 56;

std::string places(const Text& text, std::size_t first, std::size_t last) {
  const std::int64_t a = report::unit_line(text.units, first);
  const std::int64_t b = report::unit_last_line(text.units, last);
  return a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b);
}

// Padded to `width` characters, as format(text, f">{width}") and "<".
std::string right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
std::string left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// A run's text for one line of a report: the first line of a run of lines,
// with how many follow; the run's own words otherwise.
std::string excerpt(const Text& text, std::size_t first, std::size_t length) {
  std::string shown;
  if (text.kind == Kind::lines) {
    shown = text.units.text(first);
  } else {
    for (std::size_t k = 0; k < std::min(length, kExcerptWidth); ++k) {
      if (k) shown.push_back(' ');
      shown += text.units.text(first + k);
    }
  }
  if (output::characters(shown) > kExcerptWidth) {
    shown.resize(output::character_offset(shown, kExcerptWidth - 1));
    shown += "\u2026";
  }
  if (text.kind == Kind::lines && length > 1)
    shown += "  (+" + std::to_string(length - 1) + " more)";
  return shown;
}

std::string seconds(double value) {
  if (value < 1.0) return output::format_fixed(value * 1000, 1) + " ms";
  return output::format_fixed(value, 2) + " s";
}

std::string in_runs(std::size_t n) {
  if (!n) return "";
  return " in " + std::to_string(n) + (n != 1 ? " runs" : " run");
}

std::string size(const Text& text, std::int64_t blocks) {
  std::string counted = report::count(static_cast<std::int64_t>(text.units.size()), text.kind);
  if (text.kind == Kind::lines) counted.insert(counted.find(' '), " non-blank");
  return counted + ", " + std::to_string(blocks) + (blocks != 1 ? " blocks" : " block");
}

}  // namespace

void render(const report::Alignment& alignment, const report::Summary& summary,
            output::Sink& out) {
  const Text &t1 = *alignment.text1, &t2 = *alignment.text2;
  const Kind kind = t1.kind;
  out << "Comparing " << quoting::shown(t1.name) << " (" << size(t1, alignment.block_count1)
      << ") with " << quoting::shown(t2.name) << " (" << size(t2, alignment.block_count2)
      << "), by " << report::kind_name(kind) << ", "
      << report::blocks_described(kind, summary.minimum_run) << "\n";
  out << "Places are line numbers: text 1 on the left, text 2 on the right.\n\n";

  const report::ShownRuns shown = report::shown_runs(alignment);
  out << "Paired blocks, in order: "
      << report::count(static_cast<std::int64_t>(alignment.pairs.size()), kind)
      << in_runs(shown.paired.size()) << "\n";
  for (const Run& run : shown.paired) {
    if (out.failed()) return;  // the rest would go nowhere
    out << "  " << right(places(t1, run.first1, run.first1 + run.length - 1), 9) << " = "
        << left(places(t2, run.first2, run.first2 + run.length - 1), 9) << "  "
        << excerpt(t1, run.first1, run.length) << "\n";
  }
  out << "\nMoved blocks: " << report::count(static_cast<std::int64_t>(alignment.moved.size()), kind)
      << in_runs(shown.moved.size()) << "\n";
  for (const Run& run : shown.moved) {
    if (out.failed()) return;
    out << "  " << right(places(t1, run.first1, run.first1 + run.length - 1), 9) << " -> "
        << left(places(t2, run.first2, run.first2 + run.length - 1), 8) << "  "
        << excerpt(t1, run.first1, run.length) << "\n";
  }
  for (int side = 1; side <= 2; ++side) {
    const Text& text = side == 1 ? t1 : t2;
    const std::vector<std::int32_t>& indices = side == 1 ? alignment.deleted : alignment.inserted;
    const std::vector<report::UnitRun> runs = report::unit_runs(indices);
    out << "\n" << (side == 1 ? "Deleted from text 1: " : "Inserted in text 2: ")
        << report::count(static_cast<std::int64_t>(indices.size()), kind) << in_runs(runs.size())
        << "\n";
    for (const report::UnitRun& run : runs) {
      if (out.failed()) return;
      const std::string place = places(text, run.first, run.last());
      if (side == 1) {
        out << "  " << right(place, 9) << " -            " << excerpt(text, run.first, run.length);
      } else {
        out << "  " << std::string(9, ' ') << " + " << left(place, 9) << "  "
            << excerpt(text, run.first, run.length);
      }
      out << "\n";
    }
  }

  out << "\nSummary\n";
  if (summary.skipped) {
    out << "  cost                  none, search skipped: " << *summary.skipped << "\n";
  } else {
    out << "  cost                  " << (summary.cost ? output::format_g(*summary.cost, 6) : "None")
        << " at goal node ";
    if (summary.goal) {
      out << "(" << summary.goal->first << ", " << summary.goal->second << ")";
    } else {
      out << "None";
    }
    out << ", priced by " << (summary.mo ? "fct_cout" : "basic cost (MO false)");
    if (summary.mo) {
      out << ", weights " << output::format_g(summary.coeff[0]) << ", "
          << output::format_g(summary.coeff[1]) << ", " << output::format_g(summary.coeff[2]);
    }
    out << "\n";
  }
  const bool reopened = summary.selections && *summary.selections != summary.nodes_expanded;
  out << "  nodes expanded        " << summary.nodes_expanded;
  if (reopened) out << " (" << *summary.selections << " selections)";
  out << "\n  candidate pairings    " << summary.candidate_pairings << "\n";
  if (summary.held_out)
    out << "  held out              " << summary.held_out
        << " pairings of frequent blocks, paired where they stand in order\n";
  if (summary.candidates_evaluated)
    out << "  candidates evaluated  " << *summary.candidates_evaluated << "\n";
  out << "  time                  ";
  for (std::size_t k = 0; k < summary.timings.size(); ++k) {
    if (k) out << ", ";
    out << summary.timings[k].first << " " << seconds(summary.timings[k].second);
  }
  out << "\n";
  if (summary.html && !summary.html->empty()) {
    out << "  page                  ";
    output::write_shown_as_escapes(out, *summary.html);
    out << "\n";
  }
}

}  // namespace blockalign::views::summary
