#include "preview/text_raster/ass_drawing_tokens.hpp"

#include <cmath>

#include "types/caption/text_scan.hpp"

namespace tavik::preview::text_raster {

namespace {

bool is_command(char c) {
    switch (c) {
        case 'm': case 'n': case 'l': case 'b': case 's': case 'p': case 'c': return true;
        default: return false;
    }
}

// value × 64, nearest with ties to even, held to 32 bits. Overflowing text
// reads as an infinity, which saturates like any large value.
std::int32_t fixed_26_6(double value) {
    const double scaled = value * 64.0;
    if (std::isnan(scaled)) return 0;
    if (scaled <= -2147483648.0) return INT32_MIN;
    if (scaled >= 2147483647.0) return INT32_MAX;
    // The default rounding mode is nearest-even; nearbyint honours it.
    return static_cast<std::int32_t>(std::nearbyint(scaled));
}

bool is_skipped_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::vector<DrawingToken> tokenize(std::string_view text) {
    std::vector<DrawingToken> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (is_command(c)) {
            tokens.push_back({DrawingTokenKind::Command, static_cast<std::int32_t>(c)});
            ++i;
            continue;
        }
        if (const std::size_t length = types::caption::leading_decimal_length(text.substr(i))) {
            const auto value = types::caption::parse_decimal(text.substr(i, length));
            tokens.push_back({DrawingTokenKind::Number, value ? fixed_26_6(*value) : 0});
            i += length;
            continue;
        }
        if (!is_skipped_space(c)) tokens.push_back({DrawingTokenKind::Invalid, 0});
        ++i;
    }
    return tokens;
}

std::vector<DrawingPoint> points(const std::vector<std::int32_t>& numbers) {
    std::vector<DrawingPoint> out;
    out.reserve(numbers.size() / 2);
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) out.push_back({numbers[i], numbers[i + 1]});
    return out;
}

std::vector<DrawingCommand> drawing_commands(const std::vector<DrawingToken>& tokens) {
    std::vector<DrawingCommand> commands;
    std::vector<std::int32_t> numbers;
    std::size_t i = 0;
    while (i < tokens.size()) {
        if (tokens[i].kind != DrawingTokenKind::Command) {
            ++i;
            continue;
        }
        const char letter = static_cast<char>(tokens[i].value);
        numbers.clear();
        for (++i; i < tokens.size() && tokens[i].kind == DrawingTokenKind::Number; ++i) {
            numbers.push_back(tokens[i].value);
        }
        commands.push_back({letter, points(numbers)});
    }
    return commands;
}

}  // namespace tavik::preview::text_raster
