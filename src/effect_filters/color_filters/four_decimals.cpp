#include "effect_filters/color_filters/four_decimals.hpp"

#include <array>
#include <charconv>

namespace tavik::mlt_engine::compiler::color_filters {

double four_decimals(double x) {
    // Large enough for the fixed form of any double (309 digits) plus the
    // four decimals.
    std::array<char, 400> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), x, std::chars_format::fixed, 4);
    if (written.ec != std::errc{}) return x;
    double back = 0;
    const auto read = std::from_chars(text.data(), written.ptr, back);
    if (read.ec != std::errc{} || read.ptr != written.ptr) return x;
    return back;
}

}  // namespace tavik::mlt_engine::compiler::color_filters
