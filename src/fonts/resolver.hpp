#pragma once
// Which family a text is really drawn with.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::fonts {

// Stands in for a generic Latin family when the text needs CJK glyphs.
inline constexpr std::string_view kCjkFallbackFamily = "Noto Sans CJK KR";

struct ResolvedFontFamily {
    std::string family;
    std::optional<std::string> reason;  // "empty_family" or "cjk_fallback"
    bool substituted = false;

    friend bool operator==(const ResolvedFontFamily&, const ResolvedFontFamily&) = default;
};

ResolvedFontFamily resolve_font_family(std::string_view family, std::string_view text);

}  // namespace tavik::fonts
