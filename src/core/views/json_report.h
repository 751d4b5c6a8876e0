// The JSON report (`--json`, and a batch's JSON Lines; views/json_report.py):
// the alignment unit by unit and run by run, and the summary, as
// json.dumps(to_json(...), ensure_ascii=False, indent=...) writes it,
// written as it is made.
#pragma once

#include "core/output/json.h"
#include "core/output/sink.h"
#include "core/report/model.h"

namespace blockalign::views::json_report {

using JsonWriter = output::json::Writer<output::json::SinkOut>;

// The report's members, into an object the caller has opened (a batch puts
// its own members before them).
void write_members(const report::Alignment& alignment, const report::Summary& summary,
                   JsonWriter& writer);

// The report as one JSON object; `indent` below 0: the compact form of a
// batch's line.  No line end after it.
void write(const report::Alignment& alignment, const report::Summary& summary, long long indent,
           output::Sink& out);

}  // namespace blockalign::views::json_report
