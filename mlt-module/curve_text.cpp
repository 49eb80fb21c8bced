#include "curve_text.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tavik::module {
namespace {

template <typename T, typename Convert, typename Accept>
bool parse(const char* text, T* out, Convert convert, Accept accept) {
    if (text == nullptr) {
        return false;
    }
    const char* cursor = text;
    for (int k = 0; k < kCurveSamples; ++k) {
        char* end = nullptr;
        errno = 0;
        const T value = convert(cursor, &end);
        if (end == cursor || errno == ERANGE || !accept(value)) {
            return false;
        }
        out[k] = value;
        // Separators are single commas; the last number ends the text.
        const char expected = k + 1 < kCurveSamples ? ',' : '\0';
        if (*end != expected) {
            return false;
        }
        cursor = end + 1;
    }
    return true;
}

} // namespace

bool parse_curve_text(const char* text, double* out) {
    return parse(text, out, [](const char* s, char** end) { return std::strtod(s, end); },
                 [](double) { return true; });
}

bool parse_unit_curve_text(const char* text, float* out) {
    return parse(text, out, [](const char* s, char** end) { return std::strtof(s, end); },
                 [](float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; });
}

} // namespace tavik::module
