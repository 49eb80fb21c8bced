#include "mlt_engine/compiler/html_captions.hpp"

#include <algorithm>
#include <limits>

#include "html_composition/frames.hpp"
#include "html_engine/caption_page.hpp"
#include "mlt_engine/compiler/graphics_assets.hpp"
#include "mlt_engine/compiler/html_graphics.hpp"
#include "mlt_engine/compiler/html_graphics_watch.hpp"

namespace tavik::mlt_engine::compiler::html_captions {
namespace {

namespace tl = mlt::timeline;
using html_engine::captions::CaptionFrameRequest;

constexpr std::uint32_t kPaintAttempts = 3;

}  // namespace

std::optional<PixelBox> visible_box(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    const std::size_t row_bytes = std::size_t{width} * 4;
    const std::uint32_t rows = static_cast<std::uint32_t>(std::min<std::size_t>(height, bgra.size() / row_bytes));
    std::optional<PixelBox> box;
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = bgra.data() + y * row_bytes;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (row[std::size_t{x} * 4 + 3] == 0) continue;
            if (!box) {
                box = PixelBox{x, y, x + 1, y + 1};
                continue;
            }
            box->x0 = std::min(box->x0, x);
            box->x1 = std::max(box->x1, x + 1);
            box->y1 = y + 1;
        }
    }
    return box;
}

PixelBox even_box(PixelBox box, std::uint32_t width, std::uint32_t height) {
    if (box.width() % 2 == 1) {
        if (box.x1 < width) {
            ++box.x1;
        } else if (box.x0 > 0) {
            --box.x0;
        }
    }
    if (box.height() % 2 == 1) {
        if (box.y1 < height) {
            ++box.y1;
        } else if (box.y0 > 0) {
            --box.y0;
        }
    }
    return box;
}

std::vector<std::uint8_t> crop_bgra(std::span<const std::uint8_t> bgra, std::uint32_t width, const PixelBox& box) {
    std::vector<std::uint8_t> out;
    const std::size_t row = std::size_t{box.width()} * 4;
    out.reserve(row * box.height());
    for (std::uint32_t y = box.y0; y < box.y1; ++y) {
        const std::size_t start = (std::size_t{y} * width + box.x0) * 4;
        if (start + row > bgra.size()) break;
        out.insert(out.end(), bgra.begin() + std::ptrdiff_t(start), bgra.begin() + std::ptrdiff_t(start + row));
    }
    return out;
}

tl::ClipSpec crop_overlay(tl::ClipSource source, const CaptionRun& run, const PixelBox& box,
                          const RenderContext& context) {
    const double W = context.sequence_width;
    const double H = context.sequence_height;
    const double w = box.width();
    const double h = box.height();
    const double fit = std::min(W / w, H / h);
    tl::VideoTransformSpec transform;
    transform.translate_x = (w / 2 + box.x0) / W - 0.5;
    transform.translate_y = (h / 2 + box.y0) / H - 0.5;
    transform.scale_x = 1 / fit;
    transform.scale_y = 1 / fit;
    transform.source_width = box.width();
    transform.source_height = box.height();
    transform.blend_mode = 0;

    tl::ClipSpec spec;
    spec.source = std::move(source);
    spec.timeline_start = run.first_frame;
    spec.duration = run.frame_count;
    spec.source_in = 0;
    spec.playback_rate = 1.0;
    spec.source_frame_offset = 0.0;
    spec.audio_gain = 1.0;
    spec.opacity = 1.0;
    spec.transform = std::move(transform);
    return spec;
}

CompileResult<std::optional<tl::TrackSpec>> baked_track(const types::Sequence& sequence, bool nested,
                                                        const MltCompileOptions& options,
                                                        const RenderContext& context) {
    if (nested || !options.captions || options.audio_only || !context.non_interactive) return std::nullopt;
    const std::uint32_t num = context.frame_rate_num;
    const std::uint32_t den = context.frame_rate_den;
    const std::uint32_t W = context.sequence_width;
    const std::uint32_t H = context.sequence_height;

    std::vector<CaptionFrameRequest> requests;
    const auto runs = caption_runs(
        context.duration_frames,
        [&](std::uint32_t k) { return html_engine::captions::frame_request(sequence, num, den, k, W, H); }, requests);
    if (runs.empty()) return std::nullopt;

    const auto total = static_cast<std::uint32_t>(std::min<std::size_t>(runs.size(), std::numeric_limits<std::uint32_t>::max()));
    std::vector<tl::ClipSpec> clips;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const CaptionRun& run = runs[i];
        const CaptionFrameRequest& request = requests[run.request];
        const std::function<html_composition_frames::FrameResult()> paint = [&] {
            return html_engine::captions::paint(request);
        };
        const std::function<bool()> cancelled = [] { return html_graphics::bake_cancelled(); };
        auto picture = html_composition_frames::render_with_retry(kPaintAttempts, paint, cancelled);
        if (!picture) {
            const double seconds = double(run.first_frame) * double(den) / double(num);
            return std::unexpected(html_graphics::frame_failure("captions", picture.error(), seconds));
        }

        if (auto box = visible_box(picture->pixels, picture->width, picture->height)) {
            const PixelBox even = even_box(*box, picture->width, picture->height);
            const std::vector<std::uint8_t> crop = crop_bgra(picture->pixels, picture->width, even);
            std::vector<std::uint8_t> rgba(crop.size(), 0);
            html_graphics::write_straight_rgba(crop, rgba);
            auto path = write_rgba_asset(rgba, even.width(), even.height(), "captions");
            if (!path) return std::unexpected(std::move(path.error()));
            clips.push_back(crop_overlay(tl::clip_source::RgbaStill{*path}, run, even, context));
        }

        const auto done = static_cast<std::uint32_t>(std::min<std::size_t>(i + 1, total));
        if (html_graphics::report("captions", done, total)) {
            return std::unexpected(MltCompileError(compile_error_kind::GraphicsBakeCancelled{}));
        }
    }
    if (clips.empty()) return std::nullopt;
    tl::TrackSpec track;
    track.kind = tl::TrackKind::VideoOnly;
    track.clips = std::move(clips);
    track.gain = 1.0;
    track.pan = 0.0;
    return track;
}

}  // namespace tavik::mlt_engine::compiler::html_captions
