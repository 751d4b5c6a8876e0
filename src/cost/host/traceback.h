// Adds a traceback entry for the pending exception, naming a function of this
// module, the source file "cost" and a line.
#pragma once

namespace cost {

// Leaves the pending exception in place with one more entry on top.  Does
// nothing when no exception is pending.
void add_traceback_entry(const char* function_name, int line) noexcept;

}  // namespace cost
