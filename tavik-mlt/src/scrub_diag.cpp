#include "tavik-mlt/scrub_diag.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavik::mlt {

bool scrub_diag_value_enabled(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool scrub_diag_enabled() {
    static const bool enabled = scrub_diag_value_enabled(std::getenv("TAVIK_SCRUB_DIAG"));
    return enabled;
}

std::string milliseconds_one_decimal(std::chrono::nanoseconds duration) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f",
                  std::chrono::duration<double, std::milli>(duration).count());
    return text;
}

}  // namespace tavik::mlt
