#include "mlt_engine/raw_lane.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "effects/resolve_at.hpp"
#include "html_composition/layout.hpp"
#include "preview/program_color_grade.hpp"
#include "mlt_engine/flat_compiler/compiler_convert.hpp"
#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/media_probe/draft_decoder_binding.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/color_pipeline.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::mlt_engine {

namespace {

bool plain_color_settings(const types::SequenceColorSettings& color) {
    return std::holds_alternative<types::SdrRec709Display>(color.working_space) && color.display.text() == "rec709" &&
           !color.view && color.tone_map == types::ToneMapOp::Spline;
}

// Inside [start, end) of a transition at an edge of the clip.
bool in_transition_window(const types::Time& edge, const std::optional<types::Transition>& transition, double t) {
    if (!transition || !(transition->duration.to_seconds() > 0)) return false;
    const state::compiler_convert::TransitionBounds window = state::compiler_convert::transition_bounds_at_cut(edge, *transition);
    return window.start.to_seconds() <= t && t < window.end.to_seconds();
}

bool inside_any_transition(const types::Sequence& sequence, double t) {
    for (const auto& track : sequence.tracks) {
        if (track.track_type != types::TrackType::Video) continue;
        for (const auto& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || !clip->is_enabled) continue;
            if (in_transition_window(clip->timeline_out, clip->transition_out, t) ||
                in_transition_window(clip->timeline_in, clip->transition_in, t)) {
                return true;
            }
        }
    }
    return false;
}

bool untouched(const types::clip::Clip& clip) {
    const auto* opacity = std::get_if<types::Static<double>>(&clip.opacity);
    return opacity != nullptr && std::abs(opacity->value - 1.0) <= 0.000001 && clip.is_enabled && !clip.reverse &&
           !clip.freeze_frame && clip.masks.empty() && clip.effects.empty() && clip.spatial == types::SpatialOps{} &&
           clip.blend_mode == types::clip::BlendMode::Normal;
}

std::uint64_t saturating_microseconds(double seconds) {
    const double us = std::round(seconds * 1000000.0);  // halves away from zero
    if (!(us > 0)) return 0;
    if (us >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(us);
}

// Module sizes are 32-bit signed; a larger one is refused there.
std::int32_t module_size(std::uint32_t size) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(size, std::numeric_limits<std::int32_t>::max()));
}

template <typename T>
void move_to_back(std::deque<T>& order, const T& value) {
    if (auto at = std::ranges::find(order, value); at != order.end()) order.erase(at);
    order.push_back(value);
}

}  // namespace

const types::clip::Clip* sole_untouched_clip(const types::Sequence& sequence,
                                             std::span<const types::MediaItem> media_items, double t) {
    if (!plain_color_settings(sequence.color) || sequence.active_caption_document_id) return nullptr;
    if (inside_any_transition(sequence, t)) return nullptr;
    std::optional<std::set<utils::Uuid>> overlays;
    const types::clip::ClipItem* candidate = nullptr;
    for (const auto& track : sequence.tracks) {
        if (!track.is_visible || track.track_type == types::TrackType::Audio) continue;
        for (const auto& item : track.clips) {
            if (!clip_covers_time(item, sequence.fps, t)) continue;
            if (item.get_if<types::clip::Clip>() != nullptr) {
                if (!overlays) overlays = html_composition_layout::overlay_graphic_clips(sequence, media_items);
                if (overlays->contains(item.id())) continue;
            }
            if (candidate != nullptr) return nullptr;
            candidate = &item;
        }
    }
    if (candidate == nullptr) return nullptr;
    const auto* clip = candidate->get_if<types::clip::Clip>();
    return clip != nullptr && untouched(*clip) ? clip : nullptr;
}

LaneGrade lane_grade(const types::clip::Clip& clip, std::uint32_t width, std::uint32_t height, double t) {
    if (clip.color_ops == types::ColorOps{}) return std::shared_ptr<const preview::ProgramColorGrade>{};
    const types::ColorOps resolved = effects::resolve_color_ops_at(clip.color_ops, std::max(t, 0.0));
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    if (width != 0 && height != 0) size.emplace(width, height);
    auto grade = preview::ProgramColorGrade::from_color_ops(resolved, size);
    if (!grade) return std::unexpected(grade.error().to_string());
    return std::make_shared<const preview::ProgramColorGrade>(std::move(*grade));
}

std::optional<RawSource> raw_source_for(const types::Sequence& sequence,
                                        std::span<const types::MediaItem> media_items, bool proxy_preview,
                                        double t) {
    const types::clip::Clip* sole = sole_untouched_clip(sequence, media_items, t);
    if (sole == nullptr) return std::nullopt;
    const std::optional<LaneClip> lane = lane_clip(*sole, media_items, proxy_preview);
    if (!lane) return std::nullopt;
    const double timeline_in = sole->timeline_in.to_seconds();
    const double source_in = sole->source_in.to_seconds();
    const double source_time = source_in + lane->speed * (t - timeline_in);
    if (!std::isfinite(source_time) || source_time < 0) return std::nullopt;
    const auto& info = lane->media->media_info;
    LaneGrade grade = lane_grade(*sole, static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(info.height),
                                 t - timeline_in);
    if (!grade) return std::nullopt;
    return RawSource{lane->media->file_path, saturating_microseconds(source_time), info.fps, std::move(*grade),
                     timeline_in,           source_in,                             lane->speed};
}

RawDraftServices raw_draft_services(std::function<KeyframeLookup(const std::string& file_path)> keyframe_index) {
    return {&sole_untouched_clip, std::move(keyframe_index), &lane_grade};
}

// ---- registry ---------------------------------------------------------------

struct DraftRegistry::Decoder {
    explicit Decoder(mlt::DraftDecoder opened) : decoder(std::move(opened)) {}
    std::mutex mutex;
    mlt::DraftDecoder decoder;  // guarded by mutex
};

DraftRegistry::Picture DraftRegistry::cached_picture(const PictureKey& key) {
    std::lock_guard held(mutex_);
    const auto found = pictures_.find(key);
    if (found == pictures_.end()) return nullptr;
    move_to_back(picture_order_, key);
    return found->second;
}

std::expected<std::shared_ptr<DraftRegistry::Decoder>, mlt::MltError> DraftRegistry::decoder_for(
    const mlt::MltRuntime& runtime, const std::string& path) {
    std::lock_guard held(mutex_);
    if (const auto found = decoders_.find(path); found != decoders_.end()) {
        move_to_back(decoder_order_, path);
        return found->second;
    }
    auto opened = runtime.open_draft_decoder(path, kOpenTimeout);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto decoder = std::make_shared<Decoder>(std::move(*opened));
    decoders_.emplace(path, decoder);
    decoder_order_.push_back(path);
    while (decoders_.size() > kMaxDecoders) {
        decoders_.erase(decoder_order_.front());
        decoder_order_.pop_front();
    }
    return decoder;
}

void DraftRegistry::remember_picture(const PictureKey& key, Picture picture) {
    std::lock_guard held(mutex_);
    // A concurrent decode of the same key may have stored it meanwhile.
    pictures_.insert_or_assign(key, std::move(picture));
    move_to_back(picture_order_, key);
    while (pictures_.size() > kMaxPictures) {
        pictures_.erase(picture_order_.front());
        picture_order_.pop_front();
    }
}

std::expected<DraftPicture, mlt::MltError> DraftRegistry::decode(const mlt::MltRuntime& runtime,
                                                                 const RawDraft& draft, std::uint32_t width,
                                                                 std::uint32_t height) {
    mlt::note_foreground_render();
    const PictureKey key{draft.file_path, draft.keyframe_ms, width, height};
    Picture picture = cached_picture(key);
    if (!picture) {
        auto decoder = decoder_for(runtime, draft.file_path);
        if (!decoder) return std::unexpected(std::move(decoder.error()));
        std::expected<std::vector<std::uint8_t>, mlt::MltError> pixels = [&] {
            std::lock_guard held((*decoder)->mutex);
            return (*decoder)->decoder.decode_keyframe_bgra(draft.keyframe_ms, module_size(width),
                                                            module_size(height), kDecodeTimeout);
        }();
        {
            std::lock_guard held(mutex_);
            ++decodes_;
        }
        if (!pixels) return std::unexpected(std::move(pixels.error()));
        auto frame = std::make_shared<mlt::timeline::BgraFrame>();
        frame->bytes.buffer() = std::move(*pixels);
        frame->width = width;
        frame->height = height;
        frame->stride = static_cast<std::uint64_t>(width) * 4;
        frame->sample_aspect = 1.0;
        frame->display_color_space = mlt::timeline::DisplayColorSpace::Rec709;
        picture = std::move(frame);
        remember_picture(key, picture);
        mlt::note_foreground_render();
    }
    // The one copy of the pixels: BGRA to RGBA on the way out.
    const auto bytes = picture->bytes.bytes();
    auto rgba = std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    for (std::size_t i = 0; i + 3 < rgba->size(); i += 4) std::swap((*rgba)[i], (*rgba)[i + 2]);
    return DraftPicture(std::move(rgba));
}

std::vector<std::string> DraftRegistry::decoder_paths() const {
    std::lock_guard held(mutex_);
    return {decoder_order_.begin(), decoder_order_.end()};
}

std::vector<PictureKey> DraftRegistry::picture_keys() const {
    std::lock_guard held(mutex_);
    return {picture_order_.begin(), picture_order_.end()};
}

std::uint64_t DraftRegistry::decodes() const {
    std::lock_guard held(mutex_);
    return decodes_;
}

DraftRegistry& draft_registry() {
    // Never destroyed: its decoders close through the module binding, a
    // static that may go first at exit.
    static DraftRegistry* const registry = new DraftRegistry;
    return *registry;
}

std::expected<DraftPicture, mlt::MltError> decode_raw_draft(const mlt::MltRuntime& runtime, const RawDraft& draft,
                                                            std::uint32_t width, std::uint32_t height) {
    return draft_registry().decode(runtime, draft, width, height);
}

}  // namespace tavik::mlt_engine
