#include "state/editor/overwrite_ops.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <variant>

#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/speed_source.hpp"

namespace tavik::state::editor {

namespace {

using types::Time;
using types::clip::Clip;
using types::clip::ClipItem;

namespace edit = commands::edit;

// The source length a timeline length `d` covers, for the cuts of an
// overwrite: only a plain static speed scales it.
Time scaled(const Clip& clip, const Time& d) {
    const auto* fixed = std::get_if<types::Static<double>>(&clip.speed);
    if (fixed == nullptr || clip.reverse || clip.freeze_frame || clip.source_speed_points) return d;
    const double v = fixed->value;
    if (!std::isfinite(v) || v <= 0 || v == 1.0) return d;
    return round_to_ticks(d.to_seconds() * v);
}

struct Covered {
    utils::Uuid id;
    Time in;
    Time out;
    bool media = false;
    Time source_in;
    Time source_out;
};

}  // namespace

utils::Uuid overwrite_piece_id(const utils::Uuid& clip_id, const Time& end) {
    std::array<char, 20> name{'o', 'w', '-', 'r', 'i', 'g', 'h', 't'};
    const auto num = static_cast<std::uint64_t>(end.num);
    for (int i = 0; i < 8; ++i) name[8 + i] = static_cast<char>((num >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i) name[16 + i] = static_cast<char>((end.den >> (8 * i)) & 0xff);
    return utils::Uuid::v5(clip_id, std::string_view(name.data(), name.size()));
}

EditOutcome apply_overwrite(std::vector<types::Track>& tracks, const utils::Uuid& track_id,
                            const Time& start, const Time& end) {
    types::Track* track = track_by_id(tracks, track_id);
    if (track == nullptr) return rejected(track_not_found(track_id));
    std::vector<Covered> covered;
    for (const auto& item : track->clips) {
        if (!(item.timeline_in() < end && item.timeline_out() > start)) continue;
        Covered c{item.id(), item.timeline_in(), item.timeline_out(), false, {}, {}};
        if (const auto* clip = item.get_if<Clip>()) {
            c.media = true;
            c.source_in = clip->source_in;
            c.source_out = clip->source_out;
        }
        covered.push_back(c);
    }
    const auto fully = [&](const Covered& c) { return start <= c.in && end >= c.out; };

    InverseList inverse;
    for (const auto& c : covered) {
        if (!c.media || fully(c)) continue;
        if (c.in < start && c.out <= end) {
            inverse.emplace_back(edit::TrimClipEnd{c.id, c.out, c.source_out});
        } else if (c.in >= start) {
            inverse.emplace_back(edit::TrimClipStart{c.id, c.in, c.source_in});
        }
    }

    std::vector<ClipItem> pieces;
    std::vector<utils::Uuid> doomed;
    for (const auto& c : covered) {
        ClipItem* item = nullptr;
        for (auto& candidate : track->clips) {
            if (candidate.id() == c.id) {
                item = &candidate;
                break;
            }
        }
        if (item == nullptr) continue;
        if (fully(c)) {
            doomed.push_back(c.id);
            continue;
        }
        auto* clip = item->get_if<Clip>();
        if (clip == nullptr) continue;  // other kinds keep overlapping the range
        const Time old_in = clip->timeline_in;
        const Time old_out = clip->timeline_out;
        if (old_in < start && end < old_out) {
            Clip right = *clip;
            right.id = overwrite_piece_id(clip->id, end);
            right.timeline_in = end;
            right.source_in = clip->source_in + scaled(*clip, end - old_in);
            inverse.emplace_back(edit::RemoveClips{{right.id}, false});
            inverse.emplace_back(edit::TrimClipEnd{clip->id, old_out, clip->source_out});
            clip->timeline_out = start;
            clip->source_out = clip->source_out - scaled(*clip, old_out - start);
            pieces.emplace_back(std::move(right));
        } else if (old_in < start) {
            clip->timeline_out = start;
            clip->source_out = clip->source_out - scaled(*clip, old_out - start);
        } else {
            clip->timeline_in = end;
            clip->source_in = clip->source_in + scaled(*clip, end - old_in);
        }
    }

    std::vector<ClipItem> removed;
    for (std::size_t i = track->clips.size(); i-- > 0;) {
        if (std::find(doomed.begin(), doomed.end(), track->clips[i].id()) == doomed.end()) continue;
        removed.insert(removed.begin(), std::move(track->clips[i]));
        track->clips.erase(track->clips.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!removed.empty()) inverse.emplace_back(edit::RestoreClips{std::move(removed)});

    for (auto& piece : pieces) track->clips.push_back(std::move(piece));
    sort_clips(track->clips);
    return inverse;
}

}  // namespace tavik::state::editor
