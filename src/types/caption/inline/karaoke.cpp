#include "types/caption/inline/karaoke.hpp"

#include <cmath>

#include "types/caption/inline/blocks.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::types::caption::inline_tags {

namespace {

// Hundredths of a second as milliseconds; `empty` for a missing value.
std::optional<double> centiseconds(std::string_view argument, double empty) {
    argument = trim_unicode_space(argument);
    if (argument.empty()) return empty;
    const auto value = parse_decimal(argument);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return *value * 10;
}

std::optional<KaraokeTag> span(CaptionKaraokeMode mode, std::string_view argument) {
    const auto duration = centiseconds(argument, 1000);
    if (!duration) return std::nullopt;
    return KaraokeSpan{mode, *duration};
}

}  // namespace

std::optional<KaraokeTag> parse_karaoke_tag(std::string_view tag) {
    if (tag.starts_with("kt")) {
        const auto start = centiseconds(tag.substr(2), 0);
        if (!start) return std::nullopt;
        return KaraokeStart{*start};
    }
    if (tag.starts_with("kf")) return span(CaptionKaraokeMode::Sweep, tag.substr(2));
    if (tag.starts_with("K")) return span(CaptionKaraokeMode::Sweep, tag.substr(1));
    if (tag.starts_with("ko")) return span(CaptionKaraokeMode::Outline, tag.substr(2));
    if (tag.starts_with("k")) return span(CaptionKaraokeMode::Step, tag.substr(1));
    return std::nullopt;
}

bool has_ass_inline_karaoke(std::string_view text) {
    return any_block_token(text, [](std::string_view tag) { return parse_karaoke_tag(tag).has_value(); });
}

}  // namespace tavik::types::caption::inline_tags
