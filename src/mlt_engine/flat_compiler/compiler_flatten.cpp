#include "mlt_engine/flat_compiler/compiler_flatten.hpp"

#include "mlt_engine/flat_compiler/compiler_convert_audio.hpp"
#include "bridge/compiler_time.hpp"
#include "utils/log.hpp"

namespace tavik::state::compiler_flatten {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::state::compiler_flatten";

double retiming_speed(const types::AnimatableValue<double>& speed) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&speed)) return fixed->value;
    const auto& keys = std::get<types::Animated<double>>(speed).keyframes;
    return keys.empty() ? 1.0 : keys.front().value;
}

}  // namespace

std::optional<types::clip::Clip> remap_media_clip(const types::clip::Clip& clip, const Window& window) {
    using compiler_time::exact_compare;
    const types::Time a = clip.timeline_in + window.start;
    const types::Time b = clip.timeline_out + window.start;
    const types::Time in = compiler_time::exact_max(window.start, a);
    const types::Time out = compiler_time::exact_min(b, window.end);
    if (exact_compare(out, in) <= 0) return std::nullopt;
    const double speed = retiming_speed(clip.speed);
    const types::Time head = compiler_time::from_secs((in - a).to_seconds() * speed);
    const types::Time tail = compiler_time::from_secs((b - out).to_seconds() * speed);
    types::clip::Clip moved = clip;
    moved.timeline_in = in;
    moved.timeline_out = out;
    moved.source_in = clip.source_in + head;
    moved.source_out = clip.source_out - tail;
    if (moved.audio_source_in) *moved.audio_source_in = *moved.audio_source_in + head;
    if (moved.audio_source_out) *moved.audio_source_out = *moved.audio_source_out - tail;
    return moved;
}

void flatten_into(const utils::Uuid& id, const Window& window, std::span<const types::Sequence> sequences,
                  std::set<utils::Uuid>& visited, std::vector<FlatClip>& out, const FlatClip& above) {
    if (!visited.insert(id).second) {
        log::warn(kLogTarget, "nested sequence cycle detected — skipping to break recursion",
                  {{"sequence_id", id.to_string()}});
        return;
    }
    const types::Sequence* nested = nullptr;
    for (const auto& s : sequences) {
        if (s.id == id) {
            nested = &s;
            break;
        }
    }
    if (nested == nullptr) {
        log::warn(kLogTarget, "nested clip references unknown sub-sequence — skipped", {{"sequence_id", id.to_string()}});
        visited.erase(id);
        return;
    }
    const auto is_audio = [](const types::Track& t) { return t.track_type == types::TrackType::Audio; };
    bool solo = false;
    for (const auto& t : nested->tracks) solo = solo || (is_audio(t) && t.is_solo);
    for (const auto& track : nested->tracks) {
        if (track.track_type == types::TrackType::Video && !track.is_visible) continue;
        // Only audio tracks have a level, a mute and a solo, as in the render.
        FlatClip through{{}, above.muted, above.volumes};
        if (is_audio(track)) {
            through.muted = through.muted || track.is_muted || (solo && !track.is_solo);
            through.volumes.push_back(compiler_convert_audio::shifted(
                compiler_convert_audio::effective_track_curve(track.volume, track.automation_mode, 1.0),
                window.start));
        }
        for (const auto& item : track.clips) {
            if (const auto* clip = item.get_if<types::clip::Clip>()) {
                if (auto moved = remap_media_clip(*clip, window)) {
                    out.push_back({std::move(*moved), through.muted, through.volumes});
                }
            } else if (const auto* inner = item.get_if<types::clip::NestedClip>()) {
                const Window sub{compiler_time::exact_max(window.start, inner->timeline_in + window.start),
                                 compiler_time::exact_min(inner->timeline_out + window.start, window.end)};
                flatten_into(inner->sequence_ref, sub, sequences, visited, out, through);
            }
        }
    }
    // Side by side a sequence may appear again; only inside itself it may not.
    visited.erase(id);
}

}  // namespace tavik::state::compiler_flatten
