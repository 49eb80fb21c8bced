#include "types/caption/projection/projection.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "caption/io/markup.hpp"
#include "types/caption/ass_meta.hpp"
#include "types/caption/caption_color.hpp"
#include "types/caption/cue.hpp"
#include "types/caption/document.hpp"
#include "types/caption/file.hpp"
#include "types/caption/inline/parser.hpp"
#include "types/caption/projection/ass_motion.hpp"
#include "types/caption/projection/margin_layout.hpp"
#include "types/caption/projection_decorations.hpp"
#include "types/caption/projection_fade.hpp"
#include "types/caption/render_style.hpp"
#include "types/caption/style.hpp"
#include "types/caption/text_scan.hpp"
#include "utils/saturating_cast.hpp"

namespace tavik::types::caption::projection {
namespace {

constexpr double kDefaultPlayResX = 384;
constexpr double kDefaultPlayResY = 288;

const CaptionStyle* find_style(std::span<const CaptionStyle> styles, const utils::Uuid& id) {
    const auto it = std::ranges::find(styles, id, &CaptionStyle::id);
    return it == styles.end() ? nullptr : &*it;
}

// Wrap width of a cue without a box: what the left and right margins leave.
double wrap_width_percent(const CaptionCue& cue, const CaptionStyle* style, bool cue_in_pixels,
                          bool style_in_pixels, double play_res_x) {
    using margin_layout::margin_percent;
    double left = 0;
    // Outside ASS a lone left margin positions the line but does not narrow it.
    if (cue.margin_l && (cue_in_pixels || cue.margin_r)) {
        left = margin_percent(margin_layout::cue_left_margin(cue), cue_in_pixels, play_res_x);
    } else if (style != nullptr) {
        left = margin_percent(style->margin_l, style_in_pixels, play_res_x);
    }
    double right = 0;
    if (cue.margin_r) {
        right = margin_percent(*cue.margin_r, cue_in_pixels, play_res_x);
    } else if (style != nullptr) {
        right = margin_percent(style->margin_r, style_in_pixels, play_res_x);
    }
    return std::max(100 - left - right, 0.0);
}

}  // namespace

// A cue's own style id looks in the file's table first, then in the pool;
// without a match the first style of the file, else of the pool, stands in.
ChosenStyle choose_style(const CaptionCue& cue, std::span<const CaptionStyle> file_styles,
                         std::span<const CaptionStyle> pool) {
    if (cue.style_id) {
        if (const CaptionStyle* s = find_style(file_styles, *cue.style_id)) return {s, true};
        if (const CaptionStyle* s = find_style(pool, *cue.style_id)) return {s, false};
    }
    if (!file_styles.empty()) return {&file_styles.front(), true};
    if (!pool.empty()) return {&pool.front(), false};
    return {};
}


clip::CaptionClip cue_to_caption_clip_with_margin_units_at(
    const CaptionCue& cue, const CaptionStyle* style, std::span<const CaptionStyle> styles,
    const AssScriptInfo* script_info, const utils::Uuid& track_id, bool cue_margins_in_script_pixels,
    double local_time, bool style_margins_in_script_pixels) {
    CaptionRenderStyle render_style =
        resolve_caption_render_style(style, cue.style_override ? &*cue.style_override : nullptr);
    // Time's subtraction never wraps: cue times from two rate families whose
    // denominators multiply past 32 bits give the nearest representable time.
    const Time duration = cue.end - cue.start;
    const double duration_seconds = duration.to_seconds();

    const bool ass_file = cue_margins_in_script_pixels;
    double play_res_x = kDefaultPlayResX;
    double play_res_y = kDefaultPlayResY;
    std::uint8_t wrap_style = ass_file ? 0 : 1;
    if (script_info != nullptr) {
        std::tie(play_res_x, play_res_y) = script_info->play_resolution();
        if (ass_file) wrap_style = script_info->wrap_style();
    }

    inline_tags::ParsedAssInline parsed = inline_tags::parse_ass_inline_text_at_with_wrap_style(
        cue.text, render_style, styles, wrap_style, local_time * 1000.0, duration_seconds * 1000.0, play_res_x,
        play_res_y);

    const AssAlignment alignment = parsed.alignment <= static_cast<std::uint8_t>(AssAlignment::TopRight)
                                       ? static_cast<AssAlignment>(parsed.alignment)
                                       : render_style.alignment;
    const margin_layout::MarginLayout layout =
        margin_layout::layout_for(alignment, cue, style, cue_margins_in_script_pixels,
                                  style_margins_in_script_pixels, play_res_x, play_res_y);
    projection_decorations::ProjectionDecorations decorations =
        projection_decorations::decorations_for(render_style);

    clip::CaptionClip clip;
    clip.id = cue.id;
    clip.track_id = track_id;
    clip.timeline_in = cue.start;
    clip.timeline_out = cue.end;
    clip.content = std::move(parsed.text);
    clip.text_runs = std::move(parsed.runs);
    clip.font_family = std::move(render_style.font_family);
    clip.font_size = render_style.font_size;
    clip.font_color = ass_hex_to_rgba(render_style.primary_color);
    clip.bold = render_style.bold;
    clip.italic = render_style.italic;
    clip.underline = render_style.underline;
    clip.strikeout = render_style.strikeout;
    clip.typography_transform = {render_style.scale_x, render_style.scale_y, render_style.spacing,
                                 render_style.angle};
    clip.text_align = layout.text_align;
    clip.wrap_style = static_cast<clip::CaptionWrapStyle>(std::min<std::uint8_t>(parsed.wrap_style, 3));
    if (!cue.box_width) {
        clip.wrap_width_percent = wrap_width_percent(cue, style, cue_margins_in_script_pixels,
                                                     style_margins_in_script_pixels, play_res_x);
    }
    clip.ass_clip = std::move(parsed.clip);
    if (parsed.origin) {
        clip.ass_origin = CaptionAssOrigin{
            utils::narrow_saturating(parsed.origin->first), utils::narrow_saturating(parsed.origin->second),
            utils::narrow_saturating(play_res_x), utils::narrow_saturating(play_res_y)};
    }
    clip.vertical_anchor = margin_layout::vertical_anchor(alignment);
    clip.stroke = std::move(decorations.stroke);
    clip.extra_strokes = std::move(decorations.extra_strokes);
    clip.shadow = std::move(decorations.shadow);
    clip.background = std::move(decorations.background);
    clip.motion = render_style.motion;
    if (parsed.placement) {
        clip.position = ass_motion::project_ass_placement(*parsed.placement, duration, play_res_x, play_res_y);
    } else {
        clip.position =
            Static<Position>{Position{DimensionValue::percent(layout.x), DimensionValue::percent(layout.y)}};
    }
    clip.box_width = cue.box_width;
    clip.box_height = cue.box_height;
    projection_fade::apply_ass_fade(clip, parsed.fade_alpha);
    return clip;
}

std::vector<clip::CaptionClip> project_document_cues(const CaptionDocument& document,
                                                     const utils::Uuid& track_id,
                                                     std::optional<double> at) {
    std::vector<clip::CaptionClip> clips;
    const CaptionFile* file = document.active_file();
    if (file == nullptr) return clips;

    std::vector<const CaptionLayer*> layers;
    for (const CaptionLayer& layer : file->layers) {
        if (layer.visible) layers.push_back(&layer);
    }
    std::ranges::stable_sort(layers, {}, &CaptionLayer::z_index);

    const std::span<const CaptionStyle> file_styles =
        file->styles ? std::span<const CaptionStyle>(*file->styles) : std::span<const CaptionStyle>();
    const std::span<const CaptionStyle> pool(document.styles);
    const std::span<const CaptionStyle> tag_styles = file_styles.empty() ? pool : file_styles;
    const bool ass_file = file->source_format == CaptionFormat::Ass;
    // A file read from WebVTT keeps its cues in WebVTT markup (so that they
    // go back out as written); the monitor draws the editor's inline form.
    const bool vtt_file = file->source_format == CaptionFormat::Vtt;
    const AssScriptInfo* script_info = file->script_info ? &*file->script_info : nullptr;

    for (const CaptionLayer* layer : layers) {
        const std::size_t first = clips.size();
        for (const CaptionCue& cue : layer->cues) {
            // The skip tests are independent; the cheap ones on the times go
            // first so that an instant query does not touch every text.
            const double start = cue.start.to_seconds();
            const double end = cue.end.to_seconds();
            if (!(end > start)) continue;
            if (at && !(start <= *at && *at <= end)) continue;
            if (!cue.is_dialogue || trim_unicode_space(cue.text).empty()) continue;
            const ChosenStyle chosen = choose_style(cue, file_styles, pool);
            CaptionCue drawn;
            if (vtt_file) {
                drawn = cue;
                drawn.text = tavik::caption::io::cue_text_for(*file, cue, tavik::caption::io::TextTarget::Ass);
            }
            clips.push_back(cue_to_caption_clip_with_margin_units_at(
                vtt_file ? drawn : cue, chosen.style, tag_styles, script_info, track_id, ass_file, at ? *at - start : 0.0,
                ass_file && chosen.from_file));
        }
        std::stable_sort(clips.begin() + static_cast<std::ptrdiff_t>(first), clips.end(),
                         [](const clip::CaptionClip& a, const clip::CaptionClip& b) {
                             return a.timeline_in.to_seconds() < b.timeline_in.to_seconds();
                         });
    }
    return clips;
}

}  // namespace tavik::types::caption::projection
