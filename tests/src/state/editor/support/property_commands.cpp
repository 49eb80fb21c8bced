#include "src/state/editor/support/property_commands.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "src/state/editor/support/random_sequence.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/caption_anchor.hpp"
#include "state/editor/dispatch.hpp"

namespace tavik::test::editor {

namespace {

namespace ce = commands::edit;
using types::Time;

class PropertyDice {
public:
    explicit PropertyDice(std::uint64_t seed) : rng_(seed ^ 0x9e3779b97f4a7c15ull) {}
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    bool chance(int percent) { return between(1, 100) <= percent; }
    template <class T>
    const T& pick(const std::vector<T>& list) {
        return list[static_cast<std::size_t>(between(0, static_cast<int>(list.size()) - 1))];
    }

private:
    std::mt19937_64 rng_;
};

const std::vector<types::EasingType>& easings() {
    static const std::vector<types::EasingType> list{
        types::easing::Linear{}, types::easing::EaseIn{},  types::easing::EaseOut{},
        types::easing::EaseInOut{}, types::easing::Hold{}, types::easing::BezierCurve{0.3, 0.1, 0.6, 0.9},
    };
    return list;
}

// A ramp over the clip's source range, two to four points.
std::vector<types::Keyframe<double>> ramp_over(const types::clip::Clip& clip, PropertyDice& dice) {
    const double from = clip.source_in.to_seconds();
    const double to = clip.source_out.to_seconds();
    const int points = dice.between(2, 4);
    std::vector<types::Keyframe<double>> out;
    for (int i = 0; i < points; ++i) {
        const double at = from + (to - from) * i / (points - 1);
        out.push_back({sec(at), dice.real(0.25, 3.0), dice.pick(easings())});
    }
    if (dice.chance(10)) out.back().value = 40;  // unsupported: refused
    return out;
}

types::AnimatableValue<double> animated(PropertyDice& dice, double lo, double hi, int keys) {
    types::Animated<double> a;
    for (int i = 0; i < keys; ++i) {
        a.keyframes.push_back({Time::from_rational(i, 5), dice.real(lo, hi), dice.pick(easings())});
    }
    return a;
}

const types::clip::ClipItem* find_item(const types::Sequence& s, const utils::Uuid& id) {
    for (const auto& t : s.tracks) {
        for (const auto& c : t.clips) {
            if (c.id() == id) return &c;
        }
    }
    return nullptr;
}

}  // namespace

types::Sequence random_property_sequence(std::uint64_t seed) {
    types::Sequence s = random_sequence(seed);
    PropertyDice dice(seed);
    const double fps = s.fps;
    const auto frame = [&](int n) { return Time::from_frames(n, fps); };
    const auto new_id = [&](int n) { return utils::Uuid::v5(s.id, "property " + std::to_string(n)); };

    // A video track of the clip kinds without media.
    if (dice.chance(60)) {
        types::Track t;
        t.id = new_id(0);
        t.name = "V9";
        t.track_type = types::TrackType::Video;
        int at = dice.between(0, 5);
        for (int i = 0; i < 3; ++i) {
            const int length = dice.between(5, 30);
            const Time in = frame(at);
            const Time out = frame(at + length);
            switch (dice.between(0, 2)) {
                case 0: {
                    types::clip::ColorMatteClip c;
                    c.id = new_id(10 + i), c.track_id = t.id, c.timeline_in = in, c.timeline_out = out;
                    c.color = "#112233";
                    c.opacity = types::Static<double>{1};
                    t.clips.emplace_back(std::move(c));
                    break;
                }
                case 1: {
                    types::clip::AdjustmentLayerClip c;
                    c.id = new_id(10 + i), c.track_id = t.id, c.timeline_in = in, c.timeline_out = out;
                    c.opacity = animated(dice, 0, 1, 2);
                    t.clips.emplace_back(std::move(c));
                    break;
                }
                default: {
                    types::clip::NestedClip c;
                    c.id = new_id(10 + i), c.track_id = t.id, c.timeline_in = in, c.timeline_out = out;
                    c.sequence_ref = new_id(99);
                    c.opacity = types::Static<double>{1};
                    t.clips.emplace_back(std::move(c));
                    break;
                }
            }
            at += length + dice.between(0, 6);
        }
        s.tracks.push_back(std::move(t));
    }

    // Media clips: keyframed opacity and volume, freeze frames, labels.
    std::vector<utils::Uuid> video_media;
    for (auto& t : s.tracks) {
        for (auto& item : t.clips) {
            auto* c = item.get_if<types::clip::Clip>();
            if (c == nullptr) continue;
            if (t.track_type == types::TrackType::Video) video_media.push_back(c->id);
            if (dice.chance(20)) c->opacity = animated(dice, 0, 1, 3);
            if (dice.chance(20)) c->audio_volume = animated(dice, 0, 4, 2);
            if (dice.chance(10)) c->freeze_frame = c->source_in.to_seconds();
            if (dice.chance(15)) c->label_color = "#abcdef";
        }
    }
    // Ramps, applied as the editor would.
    for (const auto& id : video_media) {
        if (!dice.chance(30)) continue;
        const auto* item = find_item(s, id);
        const auto* clip = item ? item->get_if<types::clip::Clip>() : nullptr;
        if (clip == nullptr || clip->freeze_frame || clip->reverse) continue;
        auto points = ramp_over(*clip, dice);
        points.back().value = std::min(points.back().value, 3.0);
        (void)state::editor::SequenceEditor::apply(s, ce::SetClipSpeedRamp{id, std::move(points)});
    }
    // Linked cues as the editor derives them from their clips, so that an
    // edit moves only the cues of the clips it changes.
    state::editor::caption_anchor::sync_linked_caption_cues(s);
    if (s.tracks.size() > 2 && dice.chance(25)) s.tracks[static_cast<std::size_t>(dice.between(0, 1))].is_locked = true;
    return s;
}

std::optional<ce::EditCommand> random_property_command(const types::Sequence& s, std::uint64_t seed) {
    const auto ids = all_clip_ids(s);
    if (ids.empty()) return std::nullopt;
    PropertyDice dice(seed);
    const utils::Uuid id = dice.chance(4) ? utils::Uuid::v5(s.id, "not on any track") : dice.pick(ids);
    const auto* item = find_item(s, id);
    const auto* clip = item ? item->get_if<types::clip::Clip>() : nullptr;

    switch (dice.between(0, 13)) {
        case 0:
        case 1: {
            const bool ripple = dice.chance(60);
            if (dice.chance(70)) {
                const double speeds[] = {0.5, 0.75, 1, 1.5, 2, 3, 20, 0.01, 25};
                return ce::SetClipSpeed{id, types::Static<double>{speeds[dice.between(0, 8)]}, ripple};
            }
            return ce::SetClipSpeed{id, animated(dice, 0.5, 1.2, dice.between(1, 3)), ripple};
        }
        case 2:
            if (clip != nullptr) return ce::SetClipSpeedRamp{id, ramp_over(*clip, dice)};
            return ce::SetClipSpeedRamp{id, {{Time{}, 1, {}}, {Time{1, 1}, 2, {}}}};
        case 3: return ce::SetClipReverse{id, dice.chance(50)};
        case 4:
            if (dice.chance(30)) return ce::SetClipOpacity{id, animated(dice, -10, 150, 3)};
            return ce::SetClipOpacity{id, types::Static<double>{dice.pick(std::vector<double>{0, 0.4, 1, 80, 150, -2})}};
        case 5:
            if (dice.chance(30)) return ce::SetClipVolume{id, animated(dice, -1, 50, 2)};
            return ce::SetClipVolume{id, types::Static<double>{dice.real(-1, 45)}};
        case 6: {
            types::SpatialOps spatial;
            spatial.rotation = types::Static<double>{dice.real(-180, 180)};
            if (dice.chance(50)) {
                spatial.position = types::Static<types::Position>{
                    {types::DimensionValue::px(dice.real(-50, 50)), types::DimensionValue::percent(dice.real(0, 100))}};
            }
            return ce::SetClipSpatial{id, spatial};
        }
        case 7: return ce::SetBlendMode{id, static_cast<types::clip::BlendMode>(dice.between(0, 8))};
        case 8: return ce::SetClipEnabled{id, dice.chance(50)};
        case 9:
            return ce::SetClipLabel{id, dice.chance(30) ? std::nullopt : std::optional<std::string>("#ff8800")};
        case 10:
            return ce::SetFreezeFrame{id, dice.chance(40) ? std::nullopt : std::optional<double>(dice.real(0, 3))};
        default: {
            const char* modes[] = {"SetGainTo", "AdjustGainBy", "AdjustGainBy", "NormalizeMaxPeak", "Boost"};
            return ce::SetAudioGain{id, modes[dice.between(0, 4)], dice.real(-60, 40)};
        }
    }
}

}  // namespace tavik::test::editor
