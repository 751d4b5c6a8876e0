#include "core/views/in_place/in_place.h"

#include <memory>

#include "core/output/numbers.h"
#include "core/quoting/quoting.h"
#include "core/report/runs.h"
#include "core/views/in_place/lines.h"
#include "core/views/in_place/words.h"

namespace blockalign::views::in_place {

bool write_changes(const report::Alignment& alignment, const Settings& settings,
                   output::Sink& out) {
  std::unique_ptr<View> view;
  if (alignment.text1->kind == units::Kind::lines) {
    view = std::make_unique<LineView>(alignment, settings);
  } else {
    view = std::make_unique<WordView>(alignment, settings);
  }
  if (!view->prepare()) return false;
  view->painted(out, "--- " + quoting::in_header(alignment.text1->name), kFile);
  out.put('\n');
  view->painted(out, "+++ " + quoting::in_header(alignment.text2->name), kFile);
  out.put('\n');
  view->write_hunks(out);
  return true;
}

void write_summary_line(const report::Alignment& alignment, const report::Summary& summary,
                        output::Sink& out) {
  out << alignment.pairs.size() << " paired, " << alignment.moved.size() << " moved, "
      << alignment.deleted.size() << " deleted, " << alignment.inserted.size() << " inserted "
      << report::kind_name(alignment.text1->kind);
  if (!summary.cost) {
    out << "; search skipped: " << (summary.skipped ? *summary.skipped : "None");
  } else {
    out << "; cost " << output::format_g(*summary.cost, 6);
  }
  if (summary.held_out) out << ", " << summary.held_out << " pairings of frequent blocks held out";
  out.put('\n');
}

void render(const report::Alignment& alignment, const report::Summary& summary,
            const Settings& settings, output::Sink& out) {
  write_changes(alignment, settings, out);
  write_summary_line(alignment, summary, out);
}

}  // namespace blockalign::views::in_place
