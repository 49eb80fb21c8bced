#include "fonts/resolver.hpp"

#include <algorithm>
#include <array>

#include "fonts/script.hpp"
#include "utils/font_util.hpp"
#include "utils/text.hpp"

namespace tavik::fonts {

namespace {

// Families that name no particular font: a CJK text asked in one of them
// would otherwise fall to whatever the renderer picks.
bool is_generic_latin(std::string_view trimmed) {
    static constexpr std::array<std::string_view, 5> kGeneric = {
        "arial", "helvetica", "system-ui", "sans-serif", "-apple-system"};
    return std::ranges::find(kGeneric, ascii_lower(std::string(trimmed))) != kGeneric.end();
}

}  // namespace

ResolvedFontFamily resolve_font_family(std::string_view family, std::string_view text) {
    const std::string_view trimmed = utils::trim_ascii_space(family);
    if (contains_cjk(text) && (trimmed.empty() || is_generic_latin(trimmed))) {
        return {std::string(kCjkFallbackFamily), "cjk_fallback", true};
    }
    if (!trimmed.empty()) return {std::string(trimmed), std::nullopt, false};
    return {"system-ui", "empty_family", true};
}

}  // namespace tavik::fonts
