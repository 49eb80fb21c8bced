#include "preview/scrub_diag.hpp"

#include <chrono>
#include <cstdio>
#include <fmt/format.h>

#include "tavik-mlt/src/scrub_diag.hpp"

namespace tavik::preview {

bool scrub_diag_enabled() { return mlt::scrub_diag_enabled(); }

double scrub_diag_clock_ms() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string scrub_diag_format(double clock_ms, std::string_view message) {
    return fmt::format("[scrub_diag] @{:.1f} {}", clock_ms, message);
}

void scrub_diag_line(std::string_view message) {
    if (!scrub_diag_enabled()) return;
    const auto line = scrub_diag_format(scrub_diag_clock_ms(), message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tavik::preview
