#include "mlt_engine/compiler/title_graphics/animated.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "html_engine/titles.hpp"
#include "mlt_engine/compiler/title_graphics/captions.hpp"
#include "mlt_engine/compiler/title_graphics/raster_support.hpp"
#include "preview/descriptor/clip_layers.hpp"
#include "types/caption/inline/fade.hpp"
#include "types/caption/inline/karaoke.hpp"
#include "types/caption/inline/transform_timing.hpp"
#include "types/caption/projection/projection.hpp"
#include "utils/hash.hpp"

namespace tavik::mlt_engine::compiler::title_graphics {
namespace {

namespace tl = mlt::timeline;
using preview::descriptor::ActiveShapeLayer;
using preview::descriptor::ActiveTextLayerItem;
using html_engine::titles::TitleRasterRequest;

constexpr std::size_t kPaintedLimit = 64;

struct PaintedMemory {
    std::mutex lock;
    std::map<PaintedKey, PaintedSequence> entries;
};

PaintedMemory& PAINTED() {
    static PaintedMemory memory;
    return memory;
}

// Caption layers never reach the title renderer.
std::optional<TitleRasterRequest> request_of(const ActiveLayer& layer) {
    if (const auto* text = std::get_if<ActiveTextLayerItem>(&layer)) {
        if (text->caption) return std::nullopt;
        return html_engine::titles::layer_request(*text);
    }
    return html_engine::titles::layer_request(std::get<ActiveShapeLayer>(layer));
}

std::optional<std::vector<GraphicsRaster>> html_sequence(const std::vector<ActiveLayer>& layers) {
    if (!html_titles_draw()) return std::nullopt;
    std::vector<TitleRasterRequest> requests;
    requests.reserve(layers.size());
    for (const auto& layer : layers) {
        auto request = request_of(layer);
        if (!request) return std::nullopt;
        requests.push_back(std::move(*request));
    }
    auto drawn = html_engine::titles::raster_sequence(requests);
    if (!drawn) return std::nullopt;
    std::vector<GraphicsRaster> pictures;
    pictures.reserve(drawn->size());
    for (auto& d : *drawn) pictures.push_back({std::move(d.pixels), {d.anchor_x, d.anchor_y}, d.width, d.height});
    return pictures;
}

}  // namespace

MltCompileError raster_canvas_error(std::string_view reason) {
    return text_raster("animated text canvas", std::string(reason));
}

std::optional<PaintedKey> painted_key(const std::vector<ActiveLayer>& layers) {
    if (!html_titles_draw()) return std::nullopt;
    utils::Blake3 hasher;
    constexpr std::uint8_t kZero[1] = {0};
    for (const auto& layer : layers) {
        auto request = request_of(layer);
        if (!request) return std::nullopt;
        hasher.update(request->request);
        hasher.update(std::span<const std::uint8_t>(kZero));
    }
    return hasher.finish();
}

std::optional<PaintedSequence> painted_sequence(const PaintedKey& key) {
    std::optional<PaintedSequence> found;
    {
        std::lock_guard guard(PAINTED().lock);
        const auto it = PAINTED().entries.find(key);
        if (it == PAINTED().entries.end()) return std::nullopt;
        found = it->second;
    }
    // A stale entry (its file was removed) stays; the next painting replaces it.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(found->path, ignored)) return std::nullopt;
    return found;
}

void remember_painted(const PaintedKey& key, PaintedSequence painted) {
    std::lock_guard guard(PAINTED().lock);
    if (PAINTED().entries.size() >= kPaintedLimit) PAINTED().entries.clear();
    PAINTED().entries.insert_or_assign(key, std::move(painted));
}

std::size_t painted_count() {
    std::lock_guard guard(PAINTED().lock);
    return PAINTED().entries.size();
}

CompileResult<std::pair<std::vector<RgbaPicture>, PaintedSequence>> align_on_canvas(
    const std::vector<GraphicsRaster>& pictures) {
    float max_left = 0, max_right = 0, max_top = 0, max_bottom = 0;
    for (const auto& p : pictures) {
        const auto [x, y] = p.pivot;
        if (!std::isfinite(x) || !std::isfinite(y)) return std::unexpected(raster_canvas_error("frame contains a non-finite pivot"));
        max_left = std::max(max_left, x);
        max_right = std::max(max_right, float(p.width) - x);
        max_top = std::max(max_top, y);
        max_bottom = std::max(max_bottom, float(p.height) - y);
    }
    const auto to_u32 = [](float v) { return static_cast<std::uint64_t>(std::ceil(std::max(0.0f, v))); };
    const std::uint64_t left = to_u32(max_left), right = to_u32(max_right);
    const std::uint64_t top = to_u32(max_top), bottom = to_u32(max_bottom);
    constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
    if (left + right == 0 || left + right > kU32) return std::unexpected(raster_canvas_error("canvas width overflowed"));
    if (top + bottom == 0 || top + bottom > kU32) return std::unexpected(raster_canvas_error("canvas height overflowed"));
    const std::uint64_t width = left + right;
    const std::uint64_t height = top + bottom;

    std::vector<RgbaPicture> frames;
    PaintedSequence painted;
    painted.width = static_cast<std::uint32_t>(width);
    painted.height = static_cast<std::uint32_t>(height);
    frames.reserve(pictures.size());
    painted.pivots.reserve(pictures.size());
    for (const auto& p : pictures) {
        const auto [x, y] = p.pivot;
        const std::uint64_t ox = static_cast<std::uint64_t>(std::max(0.0f, std::round(float(left) - x)));
        const std::uint64_t oy = static_cast<std::uint64_t>(std::max(0.0f, std::round(float(top) - y)));
        if (ox + p.width > width) return std::unexpected(raster_canvas_error("horizontal frame padding overflowed"));
        if (oy + p.height > height) return std::unexpected(raster_canvas_error("vertical frame padding overflowed"));
        if (width * height >= (std::uint64_t{1} << 62)) return std::unexpected(raster_canvas_error("canvas allocation overflowed"));
        RgbaPicture frame(width * height * 4, 0);
        const std::size_t row = std::size_t{p.width} * 4;
        for (std::uint32_t r = 0; r < p.height && (std::size_t{r} + 1) * row <= p.pixels.size(); ++r) {
            std::copy_n(p.pixels.begin() + std::ptrdiff_t(r * row), row,
                        frame.begin() + std::ptrdiff_t(((oy + r) * width + ox) * 4));
        }
        frames.push_back(std::move(frame));
        painted.pivots.emplace_back(x + float(ox), y + float(oy));
    }
    return std::pair{std::move(frames), std::move(painted)};
}

CompileResult<PaintedSequence> paint_sequence(const std::vector<ActiveLayer>& layers, const utils::Uuid& id) {
    std::vector<GraphicsRaster> pictures;
    if (auto drawn = html_sequence(layers)) {
        pictures = std::move(*drawn);
    } else {
        pictures.reserve(layers.size());
        for (const auto& layer : layers) {
            auto picture = rasterize_graphics_layer(layer, id);
            if (!picture) return std::unexpected(std::move(picture.error()));
            pictures.push_back(std::move(*picture));
        }
    }
    auto aligned = align_on_canvas(pictures);
    if (!aligned) return std::unexpected(std::move(aligned.error()));
    auto& [frames, painted] = *aligned;
    auto path = write_rgba_sequence_asset(frames, painted.width, painted.height, id.to_string());
    if (!path) return std::unexpected(std::move(path.error()));
    painted.path = std::move(*path);
    return std::move(painted);
}

CompileResult<tl::ClipSpec> compile_rasterized_overlay_sequence(const utils::Uuid& layer_id,
                                                                const types::Time& timeline_in,
                                                                const types::Time& timeline_out,
                                                                const RenderContext& context,
                                                                const FrameLayerFn& frame_layer) {
    auto grid = graphics_frame_grid(timeline_in, timeline_out, context);
    if (!grid) return std::unexpected(std::move(grid.error()));
    std::vector<ActiveLayer> layers;
    layers.reserve(grid->frame_count);
    for (std::uint32_t j = 0; j < grid->frame_count; ++j) {
        auto layer = frame_layer(j, *grid);
        if (!layer) return std::unexpected(std::move(layer.error()));
        layers.push_back(std::move(*layer));
    }
    const std::optional<PaintedKey> key = painted_key(layers);
    std::optional<PaintedSequence> painted;
    if (key) painted = painted_sequence(*key);
    if (!painted) {
        auto fresh = paint_sequence(layers, layer_id);
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        if (key) remember_painted(*key, *fresh);
        painted = std::move(*fresh);
    }
    RasterOverlay overlay;
    overlay.layers = std::move(layers);
    overlay.anchors = painted->pivots;
    overlay.width = painted->width;
    overlay.height = painted->height;
    return build_rasterized_overlay(tl::clip_source::RgbaAnimated{painted->path}, grid->first_frame,
                                    grid->frame_count, context, overlay);
}

CompileResult<tl::ClipSpec> compile_document_caption_clip(const types::clip::CaptionClip& clip,
                                                          const types::caption::CaptionDocument& document,
                                                          const RenderContext& context) {
    const std::string id = clip.id.to_string();
    const types::caption::CaptionFile* file = document.active_file();
    if (file == nullptr) return std::unexpected(text_raster(id, "active caption file disappeared while compiling"));
    const types::caption::CaptionCue* cue = nullptr;
    for (const auto& layer : file->layers) {
        for (const auto& candidate : layer.cues) {
            if (candidate.id == clip.id) {
                cue = &candidate;
                break;
            }
        }
        if (cue != nullptr) break;
    }
    if (cue == nullptr) return std::unexpected(text_raster(id, "caption cue disappeared while compiling"));

    const bool animated = types::caption::inline_tags::find_ass_fade(cue->text).has_value() ||
                          types::caption::inline_tags::has_ass_inline_transform(cue->text) ||
                          types::caption::inline_tags::has_ass_inline_karaoke(cue->text);
    if (!animated) return compile_caption_clip(clip, context);

    using types::caption::CaptionStyle;
    const std::span<const CaptionStyle> file_styles =
        file->styles ? std::span<const CaptionStyle>(*file->styles) : std::span<const CaptionStyle>();
    const std::span<const CaptionStyle> pool(document.styles);
    const std::span<const CaptionStyle> tag_styles = file_styles.empty() ? pool : file_styles;
    const bool ass_file = file->source_format == types::caption::CaptionFormat::Ass;
    const types::caption::AssScriptInfo* script_info = file->script_info ? &*file->script_info : nullptr;
    const auto chosen = types::caption::projection::choose_style(*cue, file_styles, pool);

    const FrameLayerFn frame_layer = [&](std::uint32_t j, const GraphicsFrameGrid& grid) -> CompileResult<ActiveLayer> {
        const double t = grid.clip_time(j);
        const auto projected = types::caption::projection::cue_to_caption_clip_with_margin_units_at(
            *cue, chosen.style, tag_styles, script_info, clip.track_id, ass_file, t, ass_file && chosen.from_file);
        return preview::descriptor::caption_clip_to_active_layer_at_dimensions(projected, context.sequence_width,
                                                                               context.sequence_height, 0, t);
    };
    return compile_rasterized_overlay_sequence(clip.id, clip.timeline_in, clip.timeline_out, context, frame_layer);
}

}  // namespace tavik::mlt_engine::compiler::title_graphics
