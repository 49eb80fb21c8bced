#include "mlt_engine/compiler/timeline_driver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "html_engine/caption_page.hpp"
#include "effect_filters/frame_time.hpp"
#include "mlt_engine/compiler/html_captions.hpp"
#include "mlt_engine/compiler/html_graphics_live.hpp"
#include "mlt_engine/compiler/profile.hpp"
#include "mlt_engine/compiler/track_compiler.hpp"
#include "mlt_engine/compiler/title_graphics/animated.hpp"
#include "mlt_engine/compiler/track_mattes.hpp"
#include "tavik-mlt/frame_source.hpp"
#include "types/caption/projection/projection.hpp"
#include "utils/frame_rate.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using mlt::timeline::TimelineSpec;
using mlt::timeline::TrackKind;
using mlt::timeline::TrackSpec;

constexpr double kMaxU32 = 4294967295.0;

CompileResult<void> validate_sequence(const types::Sequence& s) {
    if (!std::isfinite(s.fps) || !(s.fps > 0.0)) return std::unexpected(MltCompileError(compile_error_kind::InvalidFrameRate{s.fps}));
    if (s.sample_rate < 1) return std::unexpected(MltCompileError(compile_error_kind::InvalidSampleRate{s.sample_rate}));
    // -0.0 compares equal to 0 and passes.
    if (!std::isfinite(s.master_volume) || s.master_volume < 0.0) {
        return std::unexpected(MltCompileError(compile_error_kind::InvalidMasterVolume{s.master_volume}));
    }
    return {};
}

// A preview size: the quotient rounded down to even, at least 2.
std::uint32_t divided(std::uint32_t size, std::uint8_t divisor) {
    const std::uint32_t q = (size / divisor) & ~std::uint32_t{1};
    return std::max<std::uint32_t>(q, 2);
}

struct DisplaySize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The square-pixel size titles and graphics are drawn at, scaled down only
// when it would not fit 32 bits.
CompileResult<DisplaySize> display_size(const types::Sequence& s) {
    const double raw = static_cast<double>(s.pixel_aspect_ratio);
    const double par = (std::isnormal(raw) && raw > 0.0) ? raw : 1.0;
    const double w = static_cast<double>(s.width);
    const double h = static_cast<double>(s.height);
    const double wide = w * par;
    if (s.width == 0 || s.height == 0 || !(wide > 0.0) || !std::isfinite(wide)) {
        return unsupported<DisplaySize>("sequence display geometry", s.name);
    }
    const double scale = std::min({kMaxU32 / wide, kMaxU32 / h, 1.0});
    auto fit = [](double v) {
        const double r = std::round(v);  // halves away from zero
        return static_cast<std::uint32_t>(std::clamp(r, 1.0, kMaxU32));
    };
    return DisplaySize{fit(wide * scale), fit(scale * h)};
}

const types::caption::CaptionDocument* active_caption_document(const types::Sequence& s, const MltCompileOptions& o) {
    if (!o.captions || o.audio_only || !s.active_caption_document_id || s.caption_documents.empty()) return nullptr;
    for (const auto& d : s.caption_documents) {
        if (d.id == *s.active_caption_document_id) return &d;
    }
    return nullptr;
}

bool names_a_matte_track(const mlt::timeline::VideoFilterSpec& filter) {
    if (const auto* key = filter.as<mlt::timeline::video_filter::TrackMatteKey>()) {
        return std::holds_alternative<mlt::timeline::track_matte_source::Track>(key->source);
    }
    if (const auto* ranged = filter.as<mlt::timeline::video_filter::Ranged>()) return names_a_matte_track(*ranged->filter);
    return false;
}

bool has_unresolved_mattes(const std::vector<TrackSpec>& tracks) {
    for (const auto& t : tracks) {
        for (const auto& c : t.clips) {
            if (std::any_of(c.video_filters.begin(), c.video_filters.end(), names_a_matte_track)) return true;
        }
    }
    return false;
}

TrackSpec empty_track(TrackKind kind) {
    TrackSpec t;
    t.kind = kind;
    return t;
}

}  // namespace

mlt::timeline::TrackSpec overlay_track(mlt::timeline::ClipSpec clip) {
    TrackSpec t = empty_track(TrackKind::VideoOnly);
    t.clips.push_back(std::move(clip));
    return t;
}

CompileResult<TimelineSpec> build_timeline_spec_inner(const TimelineCompileInput& input, const VisitingSet& visiting,
                                                      DriverFlags flags) {
    const types::Sequence& sequence = input.sequence;
    const MltCompileOptions& options = input.options;

    // 1-2. Sequence values and the exact rate.
    if (auto ok = validate_sequence(sequence); !ok) return std::unexpected(std::move(ok.error()));
    const auto rate = utils::frame_rate::approximate_fps_to_rational(sequence.fps);

    // 3. Profile, divided for previews.
    auto profile = compile_sequence_profile(sequence, rate.numerator, rate.denominator);
    if (!profile) return std::unexpected(std::move(profile.error()));
    if (options.preview_divisor >= 2) {
        profile->width = divided(sequence.width, options.preview_divisor);
        profile->height = divided(sequence.height, options.preview_divisor);
    }

    // 4. Display size.
    auto display = display_size(sequence);
    if (!display) return std::unexpected(std::move(display.error()));

    // 5. Caption clips of the active document.
    std::vector<types::clip::CaptionClip> caption_clips;
    const types::caption::CaptionDocument* document = active_caption_document(sequence, options);
    if (document != nullptr) {
        caption_clips = types::caption::projection::project_document_cues(*document, document->id, std::nullopt);
    }

    // 6. Duration: the latest end of any clip or caption.
    types::Time latest = sequence.duration();
    for (const auto& c : caption_clips) {
        if (c.timeline_out.to_seconds() > latest.to_seconds()) latest = c.timeline_out;
    }
    auto frames = time_to_frame(latest, rate.numerator, rate.denominator, "sequence duration");
    if (!frames) return std::unexpected(std::move(frames.error()));
    if (*frames == 0) {
        return std::unexpected(MltCompileError(compile_error_kind::EmptySequence{sequence.id, sequence.name}));
    }

    // 7. Media by id (a later item wins) and the solo state.
    MediaMap media;
    media.reserve(input.media_items.size());
    for (const auto& item : input.media_items) media.insert_or_assign(item.id, &item);
    const bool solo = std::any_of(sequence.tracks.begin(), sequence.tracks.end(), [](const types::Track& t) {
        return t.track_type == types::TrackType::Audio && t.is_solo;
    });

    RenderContext render;
    render.sequence_id = sequence.id;
    render.frame_rate_num = rate.numerator;
    render.frame_rate_den = rate.denominator;
    render.sample_rate = sequence.sample_rate;
    render.duration_frames = *frames;
    render.sequence_width = sequence.width;
    render.sequence_height = sequence.height;
    render.display_width = display->width;
    render.display_height = display->height;
    render.profile_width = profile->width;
    render.profile_height = profile->height;
    render.tone_map = sequence.color.tone_map;
    render.is_export = flags.is_export;
    render.non_interactive = flags.non_interactive;

    // 8. Tracks needed only as matte sources.
    const std::set<std::size_t> mattes =
        options.audio_only ? std::set<std::size_t>{} : collect_required_matte_tracks(sequence.tracks, options.effects);

    // 9. The HTML graphic clips the graph carries.
    std::uint32_t plan_flags = 0;
    if (flags.non_interactive) plan_flags |= html_graphics_live::kNonInteractive;
    if (visiting.is_nested()) plan_flags |= html_graphics_live::kNested;
    if (mlt::frame_renderer_installed()) plan_flags |= html_graphics_live::kRendererInstalled;
    const html_graphics_live::LivePlan live_plan = html_graphics_live::plan(sequence, input.media_items, plan_flags);

    // 10. Tracks in sequence order.
    const std::size_t track_count = sequence.tracks.size();
    std::vector<std::optional<std::vector<TrackSpec>>> compiled(track_count);
    auto is_output_track = [&](const types::Track& t) {
        const bool audio = t.track_type == types::TrackType::Audio;
        return options.audio_only ? audio : (audio || t.is_visible);
    };
    for (std::size_t j = 0; j < track_count; ++j) {
        const types::Track& track = sequence.tracks[j];
        if (!is_output_track(track) && (options.audio_only || !mattes.contains(j))) continue;
        const TrackCompileContext context{input.sequences, input.media_items, input.warp_registry, track,  media,
                                          *profile,        render,           options,             solo,
                                          &live_plan};
        auto specs = compile_track(context, visiting);
        if (!specs) return std::unexpected(std::move(specs.error()));
        compiled[j] = std::move(*specs);
    }

    // 11. Mattes, then the output in sequence order.
    std::vector<TrackSpec> output;
    MatteResolution resolution(track_count);
    for (std::size_t j = 0; j < track_count; ++j) {
        if (!compiled[j] || !is_output_track(sequence.tracks[j])) continue;
        // A track that keys on nothing and that no matte reads is its own
        // result; moving it saves the resolver's two deep copies.
        if (!mattes.contains(j) && !has_unresolved_mattes(*compiled[j])) {
            for (auto& t : *compiled[j]) output.push_back(std::move(t));
            continue;
        }
        auto resolved = resolve_track_mattes(j, compiled, resolution, *profile, sequence.sample_rate, *frames,
                                             sequence.master_volume);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        for (auto& t : *resolved) output.push_back(std::move(t));
    }

    // 12. Captions: baked from the caption page for exports and snapshots,
    // else each one drawn here.
    if (html_engine::captions::engine_draws_captions()) {
        auto baked = html_captions::baked_track(sequence, visiting.is_nested(), options, render);
        if (!baked) return std::unexpected(std::move(baked.error()));
        if (*baked) output.push_back(std::move(**baked));
    } else {
        for (const auto& caption : caption_clips) {
            auto clip = title_graphics::compile_document_caption_clip(caption, *document, render);
            if (!clip) return std::unexpected(std::move(clip.error()));
            output.push_back(overlay_track(std::move(*clip)));
        }
    }

    // 13. A timeline always has a track.
    if (output.empty()) output.push_back(empty_track(options.audio_only ? TrackKind::AudioOnly : TrackKind::VideoOnly));

    TimelineSpec spec;
    spec.tracks = std::move(output);
    spec.explicit_duration = *frames;
    spec.profile = *profile;
    spec.master_volume = sequence.master_volume;
    spec.audio_sample_rate = sequence.sample_rate;
    return spec;
}

}  // namespace tavik::mlt_engine::compiler
