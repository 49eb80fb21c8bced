#pragma once
// The scrub diagnostics writer: while TAVIK_SCRUB_DIAG is "1", one line per
// event on standard error, stamped with the milliseconds since the
// diagnostics clock was first read, so lines of several threads line up.

#include <string>
#include <string_view>

namespace tavik::preview {

bool scrub_diag_enabled();

// Milliseconds since the first use of the diagnostics clock.
double scrub_diag_clock_ms();

// "[scrub_diag] @12.3 message", only while the switch is on.
void scrub_diag_line(std::string_view message);

// The line as written, without the switch check (tests read it).
std::string scrub_diag_format(double clock_ms, std::string_view message);

}  // namespace tavik::preview
