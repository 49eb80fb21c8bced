#pragma once
// Projects drawn from a seed for the round trips through the timeline
// language: every clip kind, titles with layers and pins, captions, grades,
// effects, masks, transitions and keyframes on and off the frame grid, in
// one to three sequences that may nest one another.
//
// Values are drawn from sets the language writes exactly (clip times on
// their sequence's frame grid, numbers with a short decimal form), so that
// what comes back differs from the original only where the bridge says it
// does.

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "media/playability.hpp"
#include "model_fixtures.hpp"
#include "types/audio_effect.hpp"
#include "types/caption/document.hpp"
#include "types/clip/caption_clip.hpp"
#include "types/clip/special.hpp"
#include "types/clip/text_clip.hpp"
#include "types/video_effect.hpp"

namespace tavik::bridge::fixtures {

// Frame rates as exact fractions, so clip times can be put on the grid.
struct Rate {
    std::uint32_t num;
    std::uint32_t den;
    double fps() const { return static_cast<double>(num) / den; }
    // The start of frame `n`.
    Time frame(std::int64_t n) const {
        return Time::from_rational(n * den, num);
    }
};

inline constexpr Rate kRates[] = {{24, 1}, {25, 1}, {30, 1}, {2997, 100}, {50, 1}};

class ProjectGen {
public:
    explicit ProjectGen(unsigned seed) : rng_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(int percent) { return pick(100) < percent; }
    template <class T, std::size_t N>
    const T& one_of(const T (&values)[N]) {
        return values[static_cast<std::size_t>(pick(static_cast<int>(N)))];
    }

    types::ProjectState project() {
        types::ProjectState p;
        p.project_info.name = one_of({"Feature", "Short \"cut\"", "Été"});
        p.project_settings.default_fps = 25;
        p.project_settings.default_sequence_width = 1920;
        p.project_settings.default_sequence_height = 1080;
        const int media_count = 2 + pick(3);
        for (int i = 0; i < media_count; ++i) p.media_items.push_back(media_item(i));

        const int sequence_count = 1 + pick(3);
        for (int i = 0; i < sequence_count; ++i) {
            types::Sequence s = fixtures::sequence(0, i == 0 ? "Main" : "Seq " + std::to_string(i),
                                                   kRates[pick(5)].fps());
            s.id = next_id();
            s.sample_rate = 48000;
            p.sequences.push_back(std::move(s));
        }
        // Filled after every sequence exists, so a clip may nest any other.
        for (std::size_t i = 0; i < p.sequences.size(); ++i) fill_sequence(p, i);
        // The active sequence is the first: the text puts it first again.
        p.active_sequence_id = p.sequences[0].id;
        for (types::Sequence& s : p.sequences) add_captions(s);
        return p;
    }

private:
    utils::Uuid next_id() { return uid(++last_id_); }

    Time seconds(std::int64_t num, std::uint32_t den = 1) { return Time::from_rational(num, den); }

    types::MediaItem media_item(int index) {
        types::MediaItem m;
        m.id = next_id();
        switch (pick(3)) {
            case 0:  // video with sound
                m.file_name = "shot_" + std::to_string(index) + ".mov";
                m.media_info.width = 1920;
                m.media_info.height = 1080;
                m.media_info.fps = one_of({24.0, 25.0, 30.0});
                m.media_info.duration = 10 + pick(50);
                m.media_info.has_audio = true;
                m.media_info.channels = 2;
                m.media_info.sample_rate = 48000;
                break;
            case 1:  // sound only
                m.file_name = "music_" + std::to_string(index) + ".wav";
                m.media_info.duration = 30 + pick(100);
                m.media_info.has_audio = true;
                m.media_info.channels = 1 + pick(2);
                m.media_info.sample_rate = 44100;
                break;
            default:  // a still
                m.file_name = "still_" + std::to_string(index) + ".png";
                m.media_info.width = 640;
                m.media_info.height = 480;
                break;
        }
        m.file_path = "/nonexistent/media/" + m.file_name;
        m.is_offline = true;
        m.media_info.pixel_aspect_ratio = 1;
        if (chance(30)) m.tags = {"b-roll", "day 1"};
        if (chance(30)) m.description = "Taken on the beach";
        m.playability = commands::media::classify_playability(m.file_path, m.media_info);
        return m;
    }

    types::AnimatableValue<double> number(double fixed_value, const Rate& rate) {
        if (chance(60)) return types::Static<double>{fixed_value};
        return keys<double>(rate, [&] { return one_of({0.0, 0.25, 0.5, 1.0, 2.5}); });
    }

    types::EasingType easing() {
        switch (pick(6)) {
            case 0: return types::easing::Linear{};
            case 1: return types::easing::EaseIn{};
            case 2: return types::easing::EaseOut{};
            case 3: return types::easing::EaseInOut{};
            case 4: return types::easing::BezierCurve{0.25, 0.1, 0.25, 1};
            default: return types::easing::Hold{};
        }
    }

    // Two or three keys, some on the grid, some between frames.
    template <class T, class Make>
    types::Animated<T> keys(const Rate& rate, Make make) {
        types::Animated<T> track;
        const int count = 2 + pick(2);
        for (int i = 0; i < count; ++i) {
            const Time at = chance(50) ? rate.frame(i * 12 + pick(5)) : seconds(i * 3 + 1, 7);
            track.keyframes.push_back({at, make(), easing()});
        }
        return track;
    }

    types::DimensionValue dimension() {
        return chance(50) ? types::DimensionValue::percent(one_of({25.0, 50.0, 100.0}))
                          : types::DimensionValue::px(one_of({-40.0, 0.0, 120.5}));
    }

    types::AnimatableValue<types::Position> position(const Rate& rate) {
        if (chance(60)) return types::Static<types::Position>{{dimension(), dimension()}};
        return keys<types::Position>(rate, [&] { return types::Position{dimension(), dimension()}; });
    }

    types::SpatialOps spatial(const Rate& rate) {
        types::SpatialOps s;
        if (chance(40)) s.position = position(rate);
        if (chance(30)) {
            s.scale = types::Static<types::Scale>{{types::DimensionValue::percent(one_of({50.0, 150.0})),
                                                   types::DimensionValue::percent(100)}};
        }
        if (chance(30)) s.rotation = number(15, rate);
        return s;
    }

    types::ColorOps grade(const Rate& rate, bool with_wheels) {
        types::ColorOps c;
        if (chance(40)) c.exposure = number(0.5, rate);
        if (chance(30)) c.contrast = types::Static<double>{one_of({-10.0, 0.0, 25.0})};
        if (chance(20)) c.whites = types::Static<double>{12};
        if (chance(20)) c.input_lut = "/luts/teal orange.cube";
        if (with_wheels && chance(25)) c.lift = types::ColorWheelValue{0.1, 0.2, 0.3};
        if (with_wheels && chance(15)) c.gain = types::ColorWheelValue{1, 0, 0.5};
        return c;
    }

    std::vector<types::VideoEffect> video_effects() {
        static constexpr std::string_view kKinds[] = {"GaussianBlur", "Sharpen",     "Mirror", "Posterize",
                                                      "Tint",         "DropShadow",  "Mosaic", "HueSaturation",
                                                      "Glow",         "ChannelMixer"};
        std::vector<types::VideoEffect> effects;
        for (int n = pick(3); n > 0; --n) {
            auto effect = *types::VideoEffect::new_default(kKinds[pick(10)]);
            effect.id = next_id();
            if (chance(15)) effect.enabled = false;
            effects.push_back(std::move(effect));
        }
        return effects;
    }

    std::vector<types::AudioEffect> audio_effects() {
        std::vector<types::AudioEffect> effects;
        for (int n = pick(3); n > 0; --n) {
            auto effect = *types::AudioEffect::new_default(
                types::audio_effect_kinds[static_cast<std::size_t>(pick(8))].name);
            effect.id = next_id();
            if (chance(15)) effect.enabled = false;
            effects.push_back(std::move(effect));
        }
        return effects;
    }

    types::Mask mask() {
        types::Mask m;
        m.id = next_id();
        if (chance(50)) {
            m.shape = types::mask_shape::Ellipse{0.5, 0.5, 0.25, 0.125};
        } else {
            m.shape = types::mask_shape::Rect{0.125, 0.25, 0.5, 0.5};
        }
        m.params = {2, 0, 1, chance(30), types::MaskBlendMode::Add};
        return m;
    }

    types::Transition transition(const Rate& rate) {
        static constexpr types::TransitionType kTypes[] = {
            types::TransitionType::Dissolve, types::TransitionType::DipToBlack, types::TransitionType::Wipe,
            types::TransitionType::Push,     types::TransitionType::ZoomIn,     types::TransitionType::Fade};
        types::Transition t;
        t.id = next_id();
        t.transition_type = one_of(kTypes);
        t.duration = rate.frame(6 + pick(12));
        t.alignment = one_of({types::TransitionAlign::Start, types::TransitionAlign::Center,
                              types::TransitionAlign::End});
        if (chance(40)) t.direction = types::TransitionDirection::Left;
        if (chance(40)) t.feather = 0.25;
        return t;
    }

    clip::BlendMode blend() {
        // Modes the text names as they are (darker/lighter colour and
        // dissolve have no name of their own).
        return chance(70) ? clip::BlendMode::Normal
                          : one_of({clip::BlendMode::Multiply, clip::BlendMode::Screen, clip::BlendMode::Overlay,
                                    clip::BlendMode::Difference, clip::BlendMode::Luminosity});
    }

    std::optional<std::string> label() { return chance(20) ? std::optional<std::string>("#ffcc00") : std::nullopt; }
    std::optional<utils::Uuid> group() { return chance(15) ? std::optional(next_id()) : std::nullopt; }

    clip::Clip media_clip(const types::ProjectState& p, const Rate& rate, Time in, Time out, bool after_gap) {
        const types::MediaItem& source = p.media_items[static_cast<std::size_t>(pick(
            static_cast<int>(p.media_items.size())))];
        clip::Clip c = fixtures::media_clip(0, source, in, out);
        c.id = next_id();
        const Time length = out - in;
        c.source_in = chance(50) ? seconds(pick(40), 1 + pick(4)) : Time{0, 1};
        switch (pick(4)) {
            case 0:  // twice as fast: the source runs twice the length
                c.speed = types::Static<double>{2};
                c.source_out = c.source_in + length + length;
                break;
            case 1:  // keyframed speed keeps the source length
                c.speed = keys<double>(rate, [&] { return one_of({0.5, 1.0, 2.0}); });
                c.source_out = c.source_in + length;
                break;
            case 2:  // a held frame
                c.freeze_frame = one_of({0.5, 1.5, 2.25});
                c.source_out = c.source_in + length;
                break;
            default: c.source_out = c.source_in + length; break;
        }
        if (chance(20)) {
            c.audio_source_in = c.source_in;
            c.audio_source_out = c.source_out;
        }
        if (chance(15)) c.reverse = true;
        if (chance(15)) c.is_enabled = false;
        if (chance(15)) c.audio_muted = true;
        if (chance(15)) {
            c.linked_clip_id = next_id();
            c.is_linked = true;
        }
        c.opacity = number(1, rate);
        c.audio_volume = chance(70) ? types::AnimatableValue<double>{types::Static<double>{1}} : number(0.5, rate);
        c.spatial = spatial(rate);
        c.color_ops = grade(rate, true);
        c.effects = video_effects();
        c.audio_effects = audio_effects();
        if (chance(25)) c.masks.push_back(mask());
        c.blend_mode = blend();
        if (chance(35)) c.transition_out = transition(rate);
        // An incoming transition is the clip's own only after a gap; on a
        // clip that butts, the text writes it as the previous clip's.
        if (after_gap && chance(35)) c.transition_in = transition(rate);
        c.label_color = label();
        c.group_id = group();
        return c;
    }

    clip::TextClip title(const Rate& rate, Time in, Time out) {
        clip::TextClip t = text_clip(0, one_of({"Hello", "Deux lignes\nici", "\"Quoted\" \\ text"}), in, out);
        t.id = next_id();
        t.font_family = one_of({"Inter", "Open Sans"});
        t.font_size = static_cast<std::uint32_t>(10 + pick(90));
        t.font_color = one_of({"#ffffff", "#FF0000"});
        t.bold = chance(30);
        t.italic = chance(30);
        t.underline = chance(20);
        t.strikeout = chance(10);
        if (chance(30)) t.font_weight = 600;
        if (chance(30)) t.line_height = 1.25f;
        if (chance(30)) t.letter_spacing = 2;
        t.text_align = one_of({clip::TextAlign::Center, clip::TextAlign::Left, clip::TextAlign::Right});
        if (chance(40)) t.stroke = clip::TextStroke{"#000000", 3, one_of({clip::StrokePosition::Outer,
                                                                         clip::StrokePosition::Inner})};
        if (chance(20)) t.extra_strokes.push_back({"#00ff00", 1.5, clip::StrokePosition::Outer});
        if (chance(30)) t.shadow = clip::TextShadow{"#000000", 2, 3, 4};
        if (chance(30)) t.background = clip::TextBackground{"#00000080", 8, one_of({0.0, 6.0})};
        if (chance(30)) {
            t.motion = clip::TextMotion{
                clip::TextMotionStep{clip::TextMotionEffect::Typewriter, clip::TextMotionUnit::Char, 0.5},
                std::nullopt, clip::TextMotionStep{clip::TextMotionEffect::Fade, clip::TextMotionUnit::Whole, {}}};
        }
        if (chance(30)) {
            t.box_width = 640;
            t.box_height = 120;
        }
        t.position = position(rate);
        t.opacity = number(1, rate);
        t.rotation = number(0, rate);
        if (chance(40)) {
            clip::ShapeLayer shape;
            shape.id = next_id();
            shape.name = "Box";
            shape.shape_type = one_of({clip::ShapeType::Rectangle, clip::ShapeType::Ellipse});
            shape.fill_color = "#223344";
            shape.position = types::Static<types::Position>{{dimension(), dimension()}};
            shape.width = 200;
            shape.height = 50;
            shape.opacity = types::Static<double>{1};
            shape.rotation = types::Static<double>{0};
            t.layers.emplace_back(shape);
            if (chance(50)) t.responsive_pins.push_back({shape.id, t.id, true, false, true, false});
        }
        return t;
    }

    clip::CaptionClip caption(Time in, Time out) {
        clip::CaptionClip c;
        c.id = next_id();
        c.timeline_in = in;
        c.timeline_out = out;
        c.content = one_of({"Hi there", "Two\nlines"});
        c.font_family = "Arial";
        c.font_size = static_cast<std::uint32_t>(30 + pick(30));
        c.font_color = "#FFFFFFFF";
        c.bold = chance(30);
        c.text_align = clip::TextAlign::Center;
        c.position = types::Static<types::Position>{
            {types::DimensionValue::percent(50), types::DimensionValue::percent(90)}};
        if (chance(30)) c.wrap_style = clip::CaptionWrapStyle::NoWrap;
        if (chance(30)) c.wrap_width_percent = 80;
        if (chance(30)) c.vertical_anchor = 0.5f;
        if (chance(30)) c.stroke = clip::TextStroke{"#000000", 2, clip::StrokePosition::Outer};
        if (chance(30)) c.extra_strokes.push_back({"#202020", 4, clip::StrokePosition::Outer});
        if (chance(30)) {
            c.motion = clip::TextMotion{
                clip::TextMotionStep{clip::TextMotionEffect::Fade, clip::TextMotionUnit::Word, 0.25}, std::nullopt,
                std::nullopt};
        }
        return c;
    }

    // Items one after another, butting or after a gap; the kinds a track of
    // this type holds.
    void fill_track(types::ProjectState& p, std::size_t sequence_index, types::Track& track, const Rate& rate) {
        std::int64_t frame = pick(3) * 10;
        const int count = pick(5);
        for (int i = 0; i < count; ++i) {
            const bool gap = i == 0 || chance(40);
            if (gap && i > 0) frame += 1 + pick(20);
            const Time in = rate.frame(frame);
            const std::int64_t length = 12 + pick(60);
            frame += length;
            const Time out = rate.frame(frame);
            clip::ClipItem item = next_item(p, sequence_index, track, rate, in, out, gap);
            item.visit([&](auto& r) { r.track_id = track.id; });
            track.clips.push_back(std::move(item));
        }
    }

    clip::ClipItem next_item(types::ProjectState& p, std::size_t sequence_index, const types::Track& track,
                             const Rate& rate, Time in, Time out, bool after_gap) {
        if (track.track_type == types::TrackType::Caption) return caption(in, out);
        if (track.track_type == types::TrackType::Audio) return media_clip(p, rate, in, out, after_gap);
        switch (pick(8)) {
            case 0: {
                clip::ColorMatteClip m;
                m.id = next_id();
                m.timeline_in = in;
                m.timeline_out = out;
                m.color = one_of({"#FF0000FF", "#000000"});
                m.opacity = number(1, rate);
                m.spatial = spatial(rate);
                m.blend_mode = blend();
                m.label_color = label();
                m.group_id = group();
                return m;
            }
            case 1: {
                clip::AdjustmentLayerClip a;
                a.id = next_id();
                a.timeline_in = in;
                a.timeline_out = out;
                a.opacity = number(1, rate);
                a.color_ops = grade(rate, true);
                a.effects = video_effects();
                a.blend_mode = blend();
                a.label_color = label();
                a.group_id = group();
                return a;
            }
            case 2: {
                // Any sequence but its own; the main one only from another.
                const std::size_t target = static_cast<std::size_t>(pick(static_cast<int>(p.sequences.size())));
                if (target == sequence_index) break;
                clip::NestedClip n;
                n.id = next_id();
                n.timeline_in = in;
                n.timeline_out = out;
                n.sequence_ref = p.sequences[target].id;
                n.opacity = number(1, rate);
                n.spatial = spatial(rate);
                n.color_ops = grade(rate, true);
                n.effects = video_effects();
                n.blend_mode = blend();
                n.label_color = label();
                n.group_id = group();
                return n;
            }
            case 3: return title(rate, in, out);
            default: break;
        }
        return media_clip(p, rate, in, out, after_gap);
    }

    void fill_sequence(types::ProjectState& p, std::size_t index) {
        types::Sequence& s = p.sequences[index];
        const Rate rate = *std::ranges::find_if(kRates, [&](const Rate& r) { return r.fps() == s.fps; });
        if (chance(30)) s.markers = {types::Marker{next_id(), 1.5, "Look here", "#ff0000"}};
        if (chance(30)) s.master_volume = 0.5;
        if (chance(20)) s.pixel_aspect_ratio = 0.9f;
        if (chance(20)) s.field_order = types::FieldOrder::UpperFirst;
        int videos = 0;
        int audios = 0;
        int captions = 0;
        for (int n = 1 + pick(4); n > 0; --n) {
            types::Track t;
            t.id = next_id();
            switch (pick(5)) {
                case 0:
                    t.track_type = types::TrackType::Audio;
                    t.name = "A" + std::to_string(++audios);
                    break;
                case 1:
                    t.track_type = types::TrackType::Caption;
                    t.name = "C" + std::to_string(++captions);
                    break;
                default: t.name = "V" + std::to_string(++videos); break;
            }
            t.height = chance(70) ? 60 : 90;
            if (chance(20)) t.color = "#336699";
            if (chance(15)) t.sync_locked = true;
            if (chance(15)) t.automation_mode = types::AutomationMode::Read;
            t.is_muted = chance(15);
            t.is_solo = chance(10);
            t.is_locked = chance(15);
            t.is_visible = !chance(15);
            t.volume = chance(70) ? types::AnimatableValue<double>{types::Static<double>{1}} : number(0.5, rate);
            t.pan = types::Static<double>{chance(70) ? 0.0 : -0.5};
            fill_track(p, index, t, rate);
            s.tracks.push_back(std::move(t));
        }
    }

    // The main sequence's documents are written into the text; the others
    // only into the sidecar and the caption files.
    void add_captions(types::Sequence& sequence) {
        if (chance(50)) return;
        auto document = types::caption::CaptionDocument::create("English");
        auto& cues = document.files.front().layers.front().cues;
        cues.push_back(types::caption::CaptionCue::create(seconds(1), seconds(2), "First line"));
        cues.push_back(types::caption::CaptionCue::create(seconds(7, 3), seconds(1001, 400), "Off the grid"));
        sequence.caption_documents.push_back(std::move(document));
        sequence.active_caption_document_id = sequence.caption_documents.front().id;
    }

    std::mt19937 rng_;
    unsigned last_id_ = 0;
};

}  // namespace tavik::bridge::fixtures
