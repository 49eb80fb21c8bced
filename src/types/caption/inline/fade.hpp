#pragma once
// The fade of a caption line: the first \fad(in,out) or
// \fade(a1,a2,a3,t1,t2,t3,t4) of its text, and the alpha it gives at an
// instant (0 fully visible, 255 fully transparent).
//
//   const auto fade = find_ass_fade("{\\fad(200,300)}Hi");   // AssFade::Simple{200, 300}
//   fade_alpha_at(*fade, 100, 1000) == 127

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace tavik::types::caption::inline_tags {

struct AssFadeSimple {
    double fade_in_ms = 0;
    double fade_out_ms = 0;
    friend bool operator==(const AssFadeSimple&, const AssFadeSimple&) = default;
};

// Alphas as written, not clamped; times in milliseconds from the cue start.
struct AssFadeComplex {
    std::int32_t alpha1 = 0;
    std::int32_t alpha2 = 0;
    std::int32_t alpha3 = 0;
    double t1_ms = 0;
    double t2_ms = 0;
    double t3_ms = 0;
    double t4_ms = 0;
    friend bool operator==(const AssFadeComplex&, const AssFadeComplex&) = default;
};

using AssFade = std::variant<AssFadeSimple, AssFadeComplex>;

// The first fade tag with two or seven values (whatever its name); none
// without one.
std::optional<AssFade> find_ass_fade(std::string_view text);

// The alpha at `at_ms` of a cue lasting `duration_ms`, truncated toward zero
// and saturated to 32 bits.
std::int32_t fade_alpha_at(const AssFade& fade, double at_ms, double duration_ms);

namespace fade {

// One fade argument, never failing: the leading signed digits ("12ms" is
// 12), clamped to 32 bits; 0 when there are none or they overflow 64 bits.
std::int32_t parse_ass_i32(std::string_view piece);

}  // namespace fade

}  // namespace tavik::types::caption::inline_tags
