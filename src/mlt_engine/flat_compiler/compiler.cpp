#include "mlt_engine/flat_compiler/compiler.hpp"

#include <map>
#include <set>

#include "mlt_engine/flat_compiler/compiler_convert.hpp"
#include "mlt_engine/flat_compiler/compiler_flatten.hpp"
#include "bridge/compiler_time.hpp"
#include "types/caption/projection/projection.hpp"
#include "utils/log_span.hpp"

namespace tavik::state::compiler {

namespace rt = taviklang::resolve::timeline;
namespace audio = compiler_convert_audio;
using compiler_time::to_ast;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::state::compiler";

struct Duration {
    types::Time latest;
    void offer(const types::Time& t) { latest = compiler_time::exact_max(latest, t); }
    void offer(const rt::Time& t) { offer(types::Time::from_rational(t.num, t.den)); }
};

rt::ResolvedProject project_of(const types::Sequence& sequence) {
    rt::ResolvedProject p;
    p.width = sequence.width;
    p.height = sequence.height;
    p.fps = sequence.fps;
    p.sample_rate = sequence.sample_rate;
    return p;
}

}  // namespace

rt::Timeline compile_to_timeline(const types::Sequence& sequence, std::span<const types::Sequence> sequences,
                                 std::span<const types::MediaItem> media_items) {
    const log::Span span(log::Level::info, std::string(kLogTarget), "compile_to_timeline",
                         {{"sequence_id", sequence.id.to_string()}});
    rt::Timeline timeline;
    timeline.project = project_of(sequence);
    std::map<utils::Uuid, const types::MediaItem*> media;
    for (const auto& item : media_items) media.insert_or_assign(item.id, &item);

    const auto is_audio = [](const types::Track& t) { return t.track_type == types::TrackType::Audio; };
    bool solo = false;
    for (const auto& t : sequence.tracks) solo = solo || (is_audio(t) && t.is_solo);

    Duration duration;
    rt::RenderGroup group;
    group.name = "main";
    for (const auto& track : sequence.tracks) {
        const bool audio_track = is_audio(track);
        const audio::TrackAudioContext context{track.volume,  track.pan, sequence.master_volume, track.is_muted,
                                               audio_track && solo && !track.is_solo, track.automation_mode};

        std::vector<compiler_flatten::FlatClip> flattened;
        for (const auto& item : track.clips) {
            if (const auto* nested = item.get_if<types::clip::NestedClip>()) {
                std::set<utils::Uuid> visited;
                compiler_flatten::flatten_into(nested->sequence_ref, {nested->timeline_in, nested->timeline_out},
                                               sequences, visited, flattened);
            }
        }
        std::erase_if(flattened, [](const compiler_flatten::FlatClip& c) { return !c.clip.is_enabled; });

        rt::RenderLayer layer;
        layer.name = track.name;
        layer.id = track.id.to_string();
        std::vector<audio::ClipSegment> pairs;
        const auto add_segment = [&](const types::clip::Clip& clip, const audio::TrackAudioContext& sound) {
            const auto found = media.find(clip.media_ref);
            if (found == media.end()) return;  // unknown media is left out silently
            layer.segments.push_back(compiler_convert::build_render_segment(clip, *found->second, audio_track, sound));
            pairs.emplace_back(&clip, layer.segments.size() - 1);
        };
        for (const auto& item : track.clips) {
            if (const auto* clip = item.get_if<types::clip::Clip>(); clip && clip->is_enabled) add_segment(*clip, context);
        }
        for (const auto& flat : flattened) {
            audio::TrackAudioContext nested = context;
            nested.muted = nested.muted || flat.muted;
            nested.nested_volumes = flat.volumes;
            add_segment(flat.clip, nested);
        }
        for (const auto& item : track.clips) {
            if (const auto* matte = item.get_if<types::clip::ColorMatteClip>()) {
                layer.segments.push_back(compiler_convert::build_color_matte_segment(*matte));
            } else if (const auto* text = item.get_if<types::clip::TextClip>()) {
                layer.texts.push_back(compiler_convert::build_resolved_text(*text, sequence.width, sequence.height));
            } else if (const auto* caption = item.get_if<types::clip::CaptionClip>()) {
                layer.texts.push_back(
                    compiler_convert::build_resolved_caption(*caption, sequence.width, sequence.height));
            }
        }
        compiler_convert::collect_transitions(pairs, layer.transitions);
        audio::apply_explicit_audio_crossfades(pairs, layer.segments);

        // A hidden video track contributes nothing, its adjustments included.
        if (track.track_type == types::TrackType::Video && !track.is_visible) continue;
        for (const auto& s : layer.segments) duration.offer(s.timeline_out);
        for (const auto& t : layer.texts) {
            if (t.timeline_out) duration.offer(*t.timeline_out);
        }
        group.layers.push_back(std::move(layer));
        for (const auto& item : track.clips) {
            const auto* adjustment = item.get_if<types::clip::AdjustmentLayerClip>();
            if (!adjustment) continue;
            rt::RenderLayer own;
            own.name = track.name;
            own.id = adjustment->id.to_string();
            own.is_adjustment = true;
            own.segments.push_back(compiler_convert::build_adjustment_segment(*adjustment));
            duration.offer(own.segments.back().timeline_out);
            group.layers.push_back(std::move(own));
        }
    }

    if (sequence.active_caption_document_id) {
        for (const auto& document : sequence.caption_documents) {
            if (document.id != *sequence.active_caption_document_id) continue;
            const auto cues = types::caption::projection::project_document_cues(document, document.id, std::nullopt);
            if (cues.empty()) break;
            rt::RenderLayer layer;
            layer.name = document.name;
            layer.id = document.id.to_string();
            for (const auto& cue : cues) {
                layer.texts.push_back(compiler_convert::build_resolved_caption(cue, sequence.width, sequence.height));
                duration.offer(cue.timeline_out);
            }
            group.layers.push_back(std::move(layer));
            break;
        }
    }

    timeline.groups.push_back(std::move(group));
    timeline.duration = to_ast(duration.latest);
    return timeline;
}

}  // namespace tavik::state::compiler
