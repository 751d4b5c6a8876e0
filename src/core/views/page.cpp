#include "core/views/page.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/output/escapes.h"
#include "core/output/numbers.h"
#include "core/output/utf8.h"
#include "core/report/places.h"
#include "core/report/runs.h"
#include "core/units/cutting.h"
#include "core/units/white_space.h"

namespace blockalign::views::page {

namespace {

using output::Sink;
using report::Status;
using units::Text;

constexpr std::string_view kStyle = R"css(
:root {
  --ink: #1f2328; --muted: #59636e; --rule: #d1d9e0; --page: #ffffff;
  --pair: #e3ecf8; --mov: #ffe08a; --del: #ffc4c4; --ins: #bdeec4;
  --focus: #c2410c; --side1: #8c959f; --side2: #0969da;
}
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
body {
  margin: 0; padding: 1rem; color: var(--ink); background: var(--page);
  font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", sans-serif;
}
header { max-width: 80rem; margin: 0 auto 1rem; }
h1 { font-size: 1.35rem; margin: 0 0 .25rem; }
.names, .summary { margin: .25rem 0; color: var(--muted); overflow-wrap: anywhere; }
.legend { display: flex; flex-wrap: wrap; gap: .5rem 1rem; list-style: none;
          padding: 0; margin: .5rem 0; }
.legend .u { padding: 0 .35rem; border-radius: 3px; }
.rows { display: grid; grid-template-columns: minmax(0, 1fr) minmax(0, 1fr);
        column-gap: 1rem; max-width: 80rem; margin: 0 auto; }
.head { font-weight: 600; padding: .5rem .75rem; background: #f6f8fa;
        border-bottom: 1px solid var(--rule); position: sticky; top: 0; z-index: 1;
        overflow-wrap: anywhere; }
.cell { min-width: 0; padding: .3rem .75rem; border-top: 1px solid var(--rule);
        font: 14px/1.55 ui-monospace, "SFMono-Regular", "DejaVu Sans Mono", Menlo, Consolas,
              monospace; }
.line { display: grid; grid-template-columns: var(--digits, 3ch) minmax(0, 1fr); gap: .75ch; }
.no { color: var(--muted); text-align: right; user-select: none; }
.src { min-width: 0; white-space: pre-wrap; overflow-wrap: anywhere; }
.flow .src { white-space: normal; }
.u { color: inherit; text-decoration: none; border-radius: 2px; }
.pair { background: var(--pair); }
.mov { background: var(--mov); text-decoration: underline dotted; }
.del { background: var(--del); text-decoration: line-through; }
.ins { background: var(--ins); text-decoration: underline; }
.tag { font: 600 11px/1 system-ui, sans-serif; color: #7a4b00; vertical-align: super;
       margin-right: .2em; }
.u:target { outline: 3px solid var(--focus); outline-offset: 1px; }
a.u:hover, a.u:focus { outline: 2px solid var(--muted); }
@media (max-width: 48rem) {
  body { padding: .5rem; }
  .rows { grid-template-columns: minmax(0, 1fr); }
  .head { position: static; }
  .empty { display: none; }
  .c1 { border-left: 4px solid var(--side1); }
  .c2 { border-left: 4px solid var(--side2); border-top-style: dashed; }
}
)css";

const char* css_of(Status status) noexcept {
  switch (status) {
    case Status::paired: return "pair";
    case Status::moved: return "mov";
    case Status::deleted: return "del";
    case Status::inserted: return "ins";
  }
  return "";
}

// As html.escape(text): &, <, >, " and ' as character references.
void escaped(Sink& out, std::string_view text) {
  std::size_t plain = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char* reference = nullptr;
    switch (text[at]) {
      case '&': reference = "&amp;"; break;
      case '<': reference = "&lt;"; break;
      case '>': reference = "&gt;"; break;
      case '"': reference = "&quot;"; break;
      case '\'': reference = "&#x27;"; break;
      default: continue;
    }
    out << text.substr(plain, at - plain) << reference;
    plain = at + 1;
  }
  out << text.substr(plain);
}

// A piece of a line for a cell that keeps its white space: a lone CR,
// which is no line break of the text, as the space it is to the units
// (HTML would read it as a line break).
void escaped_line(Sink& out, std::string_view text) {
  std::size_t plain = 0;
  for (std::size_t at = text.find('\r'); at != std::string_view::npos;
       at = text.find('\r', plain)) {
    escaped(out, text.substr(plain, at - plain));
    out.put(' ');
    plain = at + 1;
  }
  escaped(out, text.substr(plain));
}

// A file name escaped, a byte that is not UTF-8 as \xNN, as the page is
// written.
void escaped_name(Sink& out, std::string_view name) {
  output::write_shown_as_escapes(out, name, escaped);
}

// Consecutive units of one text shown in one cell: a paired or moved run
// (with its partner's units), or units between them, all deleted (text 1)
// or all inserted (text 2).
struct Segment {
  Status status;
  std::int32_t first, length;
  bool partnered;
  std::int32_t partner_first;
  std::int32_t tag;
};

// The segments of one text in text order, each with the number of paired
// runs before it.
std::vector<std::pair<std::size_t, Segment>> segments_of(const report::Alignment& alignment,
                                                         int side,
                                                         const report::ShownRuns& shown) {
  const Text& text = side == 1 ? *alignment.text1 : *alignment.text2;
  const std::vector<Status>& status = side == 1 ? alignment.status1 : alignment.status2;
  std::vector<const report::Run*> runs;
  for (const report::Run& run : shown.paired) runs.push_back(&run);
  for (const report::Run& run : shown.moved) runs.push_back(&run);
  const auto own_first = [side](const report::Run* run) {
    return side == 1 ? run->first1 : run->first2;
  };
  std::stable_sort(runs.begin(), runs.end(), [&](const report::Run* a, const report::Run* b) {
    return own_first(a) < own_first(b);
  });
  std::vector<std::pair<std::size_t, Segment>> segments;
  std::size_t paired_before = 0;
  std::int32_t next_unit = 0;
  const auto gap = [&](std::int32_t end) {
    if (next_unit < end)
      segments.push_back(
          {paired_before, Segment{status[next_unit], next_unit, end - next_unit, false, 0, 0}});
  };
  for (const report::Run* run : runs) {
    const std::int32_t first = own_first(run);
    gap(first);
    segments.push_back({paired_before, Segment{run->status, first, run->length, true,
                                               side == 1 ? run->first2 : run->first1, run->tag}});
    if (run->status == Status::paired) ++paired_before;
    next_unit = first + run->length;
  }
  gap(static_cast<std::int32_t>(text.units.size()));
  return segments;
}

// One marked piece of a segment: its unit `offset` of the segment, `body`
// written by `write_body`, `partner_line` the line of its partner.
template <class Body>
void mark(Sink& out, int side, const Segment& segment, std::int32_t offset,
          std::int64_t partner_line, Body&& write_body) {
  const char own = side == 1 ? 'a' : 'b', other = side == 1 ? 'b' : 'a';
  const char* css = css_of(segment.status);
  const std::int32_t first = segment.first + offset;
  if (!segment.partnered) {
    const char* element = segment.status == Status::deleted ? "del" : "ins";
    out << "<" << element << " class=\"u " << css << "\" id=\"" << own << first + 1 << "\">";
    write_body();
    out << "</" << element << ">";
    return;
  }
  const std::int32_t partner = segment.partner_first + offset;
  out << "<a class=\"u " << css << "\" id=\"" << own << first + 1 << "\" href=\"#" << other
      << partner + 1 << "\" title=\"";
  if (segment.status == Status::paired) {
    out << "paired with ";
  } else {
    out << "moved block M" << segment.tag << ": ";
  }
  out << "line " << partner_line << " of text " << 3 - side << "\">";
  if (segment.status != Status::paired) out << "<span class=\"tag\">M" << segment.tag << "</span>";
  write_body();
  out << "</a>";
}

// Where the paragraph breaks of a run of words are, as the pattern
// \n[^\S\n]*\n\s* finds them: (start, end) of each.
std::vector<std::pair<std::size_t, std::size_t>> paragraph_breaks(std::string_view text) {
  const units::Utf8 chars(text.data(), text.size());
  const auto space_at = [&](std::size_t at, std::size_t& after) {
    std::uint32_t c;
    after = chars.next(at, c);
    return units::is_space(c);
  };
  std::vector<std::pair<std::size_t, std::size_t>> breaks;
  std::size_t at = text.find('\n');
  while (at != std::string_view::npos) {
    std::size_t j = at + 1, after;
    while (j < text.size() && text[j] != '\n' && space_at(j, after)) j = after;
    if (j < text.size() && text[j] == '\n') {
      std::size_t k = j + 1;
      while (k < text.size() && space_at(k, after)) k = after;
      breaks.emplace_back(at, k);
      at = text.find('\n', k);
    } else {
      at = text.find('\n', j);
    }
  }
  return breaks;
}

void line_div(Sink& out, std::int64_t number) {
  out << "<div class=\"line\"><span class=\"no\">" << number << "</span><span class=\"src\">";
}
constexpr std::string_view kLineEnd = "</span></div>";

void cell_content(Sink& out, const report::Alignment& alignment, int side,
                  const Segment& segment) {
  const Text& text = side == 1 ? *alignment.text1 : *alignment.text2;
  const Text& other = side == 1 ? *alignment.text2 : *alignment.text1;
  const std::string_view source = text.source;
  const units::Units& units = text.units;
  if (text.kind == units::Kind::lines) {
    for (std::int32_t offset = 0; offset < segment.length; ++offset) {
      const std::size_t u = static_cast<std::size_t>(segment.first + offset);
      const std::size_t start = units.starts[u], end = units.ends[u];
      const std::size_t newline = start ? source.rfind('\n', start - 1) : std::string_view::npos;
      const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
      const std::int64_t partner_line =
          segment.partnered
              ? report::unit_line(other.units,
                                  static_cast<std::size_t>(segment.partner_first + offset))
              : 0;
      line_div(out, report::unit_line(units, u));
      if (line_start < start) escaped_line(out, source.substr(line_start, start - line_start));
      mark(out, side, segment, offset, partner_line,
           [&] { escaped_line(out, source.substr(start, end - start)); });
      out << kLineEnd;
    }
    return;
  }
  const std::size_t start = units.starts[segment.first];
  const std::size_t end = units.ends[segment.first + segment.length - 1];
  const std::string_view run = source.substr(start, end - start);
  const std::int64_t partner_line =
      segment.partnered ? report::unit_line(other.units, segment.partner_first) : 0;
  line_div(out, report::unit_line(units, segment.first));
  mark(out, side, segment, 0, partner_line, [&] {
    std::size_t at = 0;
    for (const auto& [break_start, break_end] : paragraph_breaks(run)) {
      escaped(out, run.substr(at, break_start - at));
      out << "<br><br>";
      at = break_end;
    }
    escaped(out, run.substr(at));
  });
  out << kLineEnd;
}

void cell(Sink& out, const report::Alignment& alignment, int side, const Segment* segment,
          std::size_t row) {
  if (!segment) {
    out << "<div class=\"cell c" << side << " empty\" data-row=\"" << row
        << "\" aria-hidden=\"true\"></div>";
    return;
  }
  out << "<div class=\"cell c" << side
      << (alignment.text1->kind == units::Kind::lines ? "" : " flow") << " "
      << css_of(segment->status) << "-row\" data-row=\"" << row << "\">";
  cell_content(out, alignment, side, *segment);
  out << "</div>";
}

std::string weights(const double (&coeff)[3]) {
  return output::format_g(coeff[0]) + ", " + output::format_g(coeff[1]) + ", " +
         output::format_g(coeff[2]);
}

}  // namespace

void render(const report::Alignment& alignment, const report::Summary& summary, Sink& out) {
  const Text &t1 = *alignment.text1, &t2 = *alignment.text2;
  const std::string how = summary.mo ? "fct_cout, weights " + weights(summary.coeff) : "basic cost";
  std::vector<std::string> facts;
  facts.push_back(!summary.skipped
                      ? "cost " + (summary.cost ? output::format_g(*summary.cost) : "None") +
                            " (" + how + ")"
                      : "search skipped: " + *summary.skipped);
  facts.push_back(report::blocks_described(t1.kind, summary.minimum_run));
  facts.push_back(std::to_string(summary.nodes_expanded) + " nodes expanded");
  facts.push_back(std::to_string(summary.candidate_pairings) + " candidate pairings");
  if (summary.held_out)
    facts.push_back(std::to_string(summary.held_out) + " pairings of frequent blocks held out");
  if (summary.candidates_evaluated)
    facts.push_back(std::to_string(*summary.candidates_evaluated) + " candidates evaluated");
  std::string joined;
  for (std::size_t k = 0; k < facts.size(); ++k) {
    if (k) joined += " \u00b7 ";
    joined += facts[k];
  }

  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  escaped_name(out, t1.name);
  out << " \u2192 ";
  escaped_name(out, t2.name);
  out << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n<header>\n"
      << "<h1>Comparison by " << report::kind_name(t1.kind) << "</h1>\n"
      << "<p class=\"names\">text 1: <b>";
  escaped_name(out, t1.name);
  out << "</b> \u00b7 text 2: <b>";
  escaped_name(out, t2.name);
  out << "</b></p>\n";

  const char* unit = report::noun(t1.kind, false);
  const struct {
    const char *css, *label;
    std::size_t count;
  } legend[] = {{"pair", "paired", alignment.pairs.size()},
                {"mov", "moved", alignment.moved.size()},
                {"del", "deleted (text 1)", alignment.deleted.size()},
                {"ins", "inserted (text 2)", alignment.inserted.size()}};
  out << "<ul class=\"legend\" aria-label=\"marks\">";
  for (const auto& entry : legend)
    out << "<li><span class=\"u " << entry.css << "\">" << entry.label << "</span> "
        << entry.count << " " << unit << (entry.count == 1 ? "" : "s") << "</li>";
  out << "</ul>\n<p class=\"summary\">";
  escaped(out, joined);
  const std::size_t lines = std::max(t1.line_count, t2.line_count);
  out << "</p>\n</header>\n<main class=\"rows\" style=\"--digits: "
      << std::max<std::size_t>(2, std::to_string(lines).size())
      << "ch\" aria-label=\"the two texts, partners side by side\">\n"
      << "<div class=\"head c1\" id=\"text1\">text 1 \u00b7 ";
  escaped_name(out, t1.name);
  out << "</div><div class=\"head c2\" id=\"text2\">text 2 \u00b7 ";
  escaped_name(out, t2.name);
  out << "</div>\n";

  // The rows: between paired runs, text 1's segments, then text 2's.
  const report::ShownRuns shown = report::shown_runs(alignment);
  const std::size_t paired_count = shown.paired.size();
  std::vector<std::vector<Segment>> gaps1(paired_count + 1), gaps2(paired_count + 1);
  std::vector<Segment> pairs1, pairs2;
  for (int side = 1; side <= 2; ++side) {
    auto& gaps = side == 1 ? gaps1 : gaps2;
    auto& pairs = side == 1 ? pairs1 : pairs2;
    for (const auto& [before, segment] : segments_of(alignment, side, shown))
      (segment.status == Status::paired ? pairs : gaps[before]).push_back(segment);
  }
  std::size_t row = 0;
  const auto write_row = [&](const Segment* left, const Segment* right) {
    if (out.failed()) return;  // the rest would go nowhere
    if (row) out.put('\n');
    ++row;
    cell(out, alignment, 1, left, row);
    cell(out, alignment, 2, right, row);
  };
  for (std::size_t k = 0; k <= paired_count; ++k) {
    for (const Segment& segment : gaps1[k]) write_row(&segment, nullptr);
    for (const Segment& segment : gaps2[k]) write_row(nullptr, &segment);
    if (k < paired_count) write_row(&pairs1[k], &pairs2[k]);
  }
  out << "\n</main>\n</body>\n</html>\n";
}

}  // namespace blockalign::views::page
