#include "src/state/editor/support/sequence_builder.hpp"

#include <cmath>
#include <stdexcept>

#include "state/editor/clip_lookup.hpp"
#include "state/editor/sequence_ops.hpp"

namespace tavik::test::editor {

namespace {

constexpr std::uint32_t kTicks = 300300;

// The namespace of the builder's counter ids.
const utils::Uuid& counter_id_space() {
    static const utils::Uuid space = *utils::Uuid::parse("6d1c7b0e-3f5a-4b7e-9a61-2f0c8e4d5a10");
    return space;
}

std::string track_prefix(types::TrackType type) {
    switch (type) {
        case types::TrackType::Video: return "V";
        case types::TrackType::Audio: return "A";
        case types::TrackType::Caption: return "C";
        case types::TrackType::Subtitle: return "S";
    }
    return "T";
}

}  // namespace

types::Time sec(double seconds) {
    return types::Time::from_rational(std::llround(seconds * kTicks), kTicks);
}

types::Time ratio(std::int64_t num, std::uint32_t den) { return types::Time::from_rational(num, den); }

std::string json_text(const types::Sequence& sequence) {
    auto text = json::to_text(sequence);
    if (!text) throw std::runtime_error("sequence does not write: " + text.error().to_string());
    return *text;
}

SequenceBuilder::SequenceBuilder(double fps, std::uint32_t sample_rate) {
    sequence_.id = next_id();
    sequence_.name = "Sequence";
    sequence_.width = 1920;
    sequence_.height = 1080;
    sequence_.fps = fps;
    sequence_.sample_rate = sample_rate;
}

SequenceBuilder& SequenceBuilder::audio_time_units(bool on) {
    sequence_.audio_time_units = on;
    return *this;
}

utils::Uuid SequenceBuilder::next_id() { return utils::Uuid::v5(counter_id_space(), std::to_string(counter_++)); }

utils::Uuid SequenceBuilder::track(types::TrackType type) {
    std::size_t same = 1;
    for (const auto& t : sequence_.tracks) same += t.track_type == type ? 1 : 0;
    types::Track t;
    t.id = next_id();
    t.name = track_prefix(type) + std::to_string(same);
    t.track_type = type;
    t.height = 60;
    sequence_.tracks.push_back(std::move(t));
    return sequence_.tracks.back().id;
}

types::Track& SequenceBuilder::track_of(const utils::Uuid& track) {
    const auto index = state::editor::find_track(sequence_, track);
    if (!index) throw std::invalid_argument("no such track");
    return sequence_.tracks[*index];
}

types::clip::ClipItem& SequenceBuilder::add(const utils::Uuid& track, types::clip::ClipItem item) {
    auto& clips = track_of(track).clips;
    const auto id = item.id();
    clips.push_back(std::move(item));
    state::editor::sort_clips(clips);
    for (auto& c : clips) {
        if (c.id() == id) return c;
    }
    throw std::logic_error("clip lost");
}

utils::Uuid SequenceBuilder::media(const utils::Uuid& track, types::Time in, types::Time out,
                                   types::Time source_in) {
    types::clip::Clip c;
    c.id = next_id();
    c.media_ref = next_id();
    c.track_id = track;
    c.timeline_in = in;
    c.timeline_out = out;
    c.source_in = source_in;
    c.source_out = source_in + (out - in);
    c.speed = types::Static<double>{1.0};
    c.opacity = types::Static<double>{1.0};
    c.audio_volume = types::Static<double>{1.0};
    return add(track, std::move(c)).id();
}

utils::Uuid SequenceBuilder::text(const utils::Uuid& track, types::Time in, types::Time out,
                                  std::string content) {
    types::clip::TextClip c;
    c.id = next_id();
    c.track_id = track;
    c.timeline_in = in;
    c.timeline_out = out;
    c.content = std::move(content);
    c.font_family = "Sans";
    c.font_size = 48;
    c.font_color = "#FFFFFF";
    return add(track, std::move(c)).id();
}

utils::Uuid SequenceBuilder::caption(const utils::Uuid& track, types::Time in, types::Time out,
                                     std::string content) {
    types::clip::CaptionClip c;
    c.id = next_id();
    c.track_id = track;
    c.timeline_in = in;
    c.timeline_out = out;
    c.content = std::move(content);
    c.font_family = "Sans";
    return add(track, std::move(c)).id();
}

types::clip::Clip* SequenceBuilder::media_record(const utils::Uuid& clip) {
    const auto at = state::editor::find_clip(sequence_, clip);
    if (!at) return nullptr;
    return sequence_.tracks[at->track].clips[at->clip].get_if<types::clip::Clip>();
}

void SequenceBuilder::link(const utils::Uuid& a, const utils::Uuid& b) {
    auto* ca = media_record(a);
    auto* cb = media_record(b);
    if (ca == nullptr || cb == nullptr) throw std::invalid_argument("link needs two media clips");
    ca->linked_clip_id = b;
    ca->is_linked = true;
    cb->linked_clip_id = a;
    cb->is_linked = true;
}

utils::Uuid SequenceBuilder::group(std::initializer_list<utils::Uuid> clips) {
    const auto group_id = next_id();
    for (const auto& id : clips) {
        const auto at = state::editor::find_clip(sequence_, id);
        if (!at) throw std::invalid_argument("no such clip");
        sequence_.tracks[at->track].clips[at->clip].visit([&](auto& r) { r.group_id = group_id; });
    }
    return group_id;
}

utils::Uuid SequenceBuilder::cue(types::Time start, types::Time end, std::optional<utils::Uuid> linked_clip) {
    if (sequence_.caption_documents.empty()) {
        auto doc = types::caption::CaptionDocument::create("Captions");
        doc.id = next_id();
        for (auto& file : doc.files) {
            const bool active = doc.active_file_id == file.id;
            file.id = next_id();
            if (active) doc.active_file_id = file.id;
            for (auto& layer : file.layers) layer.id = next_id();
        }
        for (auto& style : doc.styles) style.id = next_id();
        sequence_.active_caption_document_id = doc.id;
        sequence_.caption_documents.push_back(std::move(doc));
    }
    auto& layer = sequence_.caption_documents.front().files.front().layers.front();
    auto cue = types::caption::CaptionCue::create(start, end, "cue");
    cue.id = next_id();
    if (linked_clip) {
        const auto at = state::editor::find_clip(sequence_, *linked_clip);
        if (!at) throw std::invalid_argument("no such clip");
        const auto& clip = sequence_.tracks[at->track].clips[at->clip];
        types::Time source_in{};
        if (const auto* m = clip.get_if<types::clip::Clip>()) source_in = m->source_in;
        cue.anchor = types::caption::cue_anchor::LinkedToClip{
            *linked_clip, source_in + (start - clip.timeline_in()), source_in + (end - clip.timeline_in())};
    }
    layer.cues.push_back(std::move(cue));
    return layer.cues.back().id;
}

}  // namespace tavik::test::editor
