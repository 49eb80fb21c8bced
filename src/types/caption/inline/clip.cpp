#include "types/caption/inline/clip.hpp"

#include <cmath>
#include <limits>

#include "types/caption/inline/blocks.hpp"
#include "types/caption/inline/layout.hpp"
#include "types/caption/inline/placement.hpp"
#include "types/caption/inline/transform_timing.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::types::caption::inline_tags {

namespace clip {

std::optional<std::int32_t> parse_ass_i32(std::string_view text) {
    text = trim_unicode_space(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated in 64 bits and held at the 32-bit limit, so any number of
    // digits saturates instead of overflowing.
    const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                        : std::int64_t{std::numeric_limits<std::int32_t>::max()};
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = std::min(magnitude * 10 + (c - '0'), limit);
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace clip

ClipTagState ClipTagState::whole_area(double play_res_x, double play_res_y) {
    ClipTagState state;
    state.rect_x1 = play_res_x;
    state.rect_y1 = play_res_y;
    return state;
}

std::optional<std::vector<std::string_view>> clip_fields(std::string_view tag,
                                                         std::string_view name) {
    return parenthesized_fields(tag, name);
}

namespace {

void apply_at_depth(std::string_view tag, ClipTagState& state, double progress, double elapsed_ms,
                    double duration_ms, int depth);

void apply_transform(std::string_view tag, ClipTagState& state, double elapsed_ms,
                     double duration_ms, int depth) {
    if (depth >= kMaxTransformDepth) return;
    const auto parts = split_transform(tag);
    if (!parts) return;
    const auto timing = parse_transform_parameters(parts->parameters);
    if (!timing) return;
    const double progress = transform_progress(*timing, elapsed_ms, duration_ms);
    for (std::string_view inner : top_level_override_tokens(parts->tags)) {
        apply_at_depth(inner, state, progress, elapsed_ms, duration_ms, depth + 1);
    }
}

void apply_at_depth(std::string_view tag, ClipTagState& state, double progress, double elapsed_ms,
                    double duration_ms, int depth) {
    if (is_transform_form(tag)) {
        apply_transform(tag, state, elapsed_ms, duration_ms, depth);
        return;
    }
    bool inverse = true;
    auto fields = clip_fields(tag, "iclip");
    if (!fields) {
        inverse = false;
        fields = clip_fields(tag, "clip");
    }
    if (!fields) return;
    if (fields->size() == 4) {
        std::int32_t edges[4] = {};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto edge = clip::parse_ass_i32((*fields)[i]);
            if (!edge) return;
            edges[i] = *edge;
        }
        double* targets[4] = {&state.rect_x0, &state.rect_y0, &state.rect_x1, &state.rect_y1};
        for (std::size_t i = 0; i < 4; ++i) {
            *targets[i] = std::trunc((1 - progress) * *targets[i] + progress * edges[i]);
        }
        state.rect_set = true;
        state.rect_inverse = inverse;
        return;
    }
    if ((fields->size() == 1 || fields->size() == 2) && !state.vector_drawing) {
        std::int32_t scale = 1;
        if (fields->size() == 2) scale = clip::parse_ass_i32(fields->front()).value_or(1);
        state.vector_scale = scale < 1 ? 1 : scale;
        state.vector_inverse = inverse;
        state.vector_drawing = std::string(fields->back());
    }
}

}  // namespace

void apply_clip_token(std::string_view tag, ClipTagState& state, double progress,
                      double elapsed_ms, double duration_ms) {
    apply_at_depth(tag, state, progress, elapsed_ms, duration_ms, 0);
}

}  // namespace tavik::types::caption::inline_tags
