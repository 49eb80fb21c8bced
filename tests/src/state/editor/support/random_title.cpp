#include "src/state/editor/support/random_title.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "src/state/editor/support/random_sequence.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/caption_anchor.hpp"

namespace tavik::test::editor {

namespace {

namespace ce = commands::edit;
using types::DimensionValue;
using types::clip::ResponsivePin;
using types::clip::ShapeLayer;
using types::clip::TextClip;
using types::clip::TextLayer;
using types::clip::TitleLayer;

const utils::Uuid& id_space() {
    static const utils::Uuid space = *utils::Uuid::parse("0b6f2a44-91c3-4e0d-8f57-3a1d2c9e7b61");
    return space;
}

const utils::Uuid& layer_id(const TitleLayer& layer) {
    return std::visit([](const auto& l) -> const utils::Uuid& { return l.id; }, layer);
}

std::vector<const TextClip*> titles(const types::Sequence& s) {
    std::vector<const TextClip*> out;
    for (const auto& track : s.tracks) {
        for (const auto& clip : track.clips) {
            if (const auto* t = clip.get_if<TextClip>()) out.push_back(t);
        }
    }
    return out;
}

std::vector<utils::Uuid> tracks(const types::Sequence& s) {
    std::vector<utils::Uuid> out;
    for (const auto& t : s.tracks) out.push_back(t.id);
    return out;
}

DimensionValue dimension(TitleDice& d) {
    return d.chance(50) ? DimensionValue::percent(d.between(0, 100)) : DimensionValue::px(d.between(-200, 2000));
}

types::AnimatableValue<types::Position> position(TitleDice& d) {
    return types::Static<types::Position>{{dimension(d), dimension(d)}};
}

const char* colour(TitleDice& d, int bad_percent) {
    static const char* const good[] = {"#fff", "#FFAA00", "#00000080", "#123456"};
    static const char* const bad[] = {"fff", "#ffaa", "#ggg", ""};
    return d.chance(bad_percent) ? bad[d.between(0, 3)] : good[d.between(0, 3)];
}

types::clip::TextStroke stroke(TitleDice& d, int bad_percent) {
    types::clip::TextStroke s;
    s.color = colour(d, bad_percent);
    s.width = d.chance(bad_percent) ? (d.chance(50) ? 120.0 : -1.0) : d.between(0, 40) / 2.0;
    s.position = static_cast<types::clip::StrokePosition>(d.between(0, 2));
    return s;
}

types::clip::TextMotion motion(TitleDice& d, int bad_percent) {
    auto step = [&]() -> std::optional<types::clip::TextMotionStep> {
        if (d.chance(40)) return std::nullopt;
        types::clip::TextMotionStep st;
        st.effect = static_cast<types::clip::TextMotionEffect>(d.between(0, 9));
        st.unit = static_cast<types::clip::TextMotionUnit>(d.between(0, 2));
        if (d.chance(60)) st.duration = d.chance(bad_percent) ? -d.between(0, 2) * 0.5 : d.between(1, 20) / 4.0;
        return st;
    };
    return types::clip::TextMotion{step(), step(), step()};
}

TitleLayer text_layer(const utils::Uuid& id, TitleDice& d) {
    TextLayer l;
    l.id = id;
    l.name = "Text layer";
    l.content = d.chance(50) ? "Name" : "Line one\nLine two";
    l.font_family = "Sans";
    l.font_size = static_cast<std::uint32_t>(d.between(8, 120));
    l.font_color = "#FFFFFF";
    l.bold = d.chance(30);
    l.text_align = static_cast<types::clip::TextAlign>(d.between(0, 2));
    l.position = position(d);
    l.opacity = types::Static<double>{1.0};
    l.scale = types::Static<types::Scale>{{DimensionValue::percent(100), DimensionValue::percent(100)}};
    l.rotation = types::Static<double>{static_cast<double>(d.between(-30, 30))};
    if (d.chance(30)) l.stroke = stroke(d, 0);
    if (d.chance(30)) l.box_width = d.between(100, 900);
    return l;
}

TitleLayer shape_layer(const utils::Uuid& id, TitleDice& d) {
    ShapeLayer l;
    l.id = id;
    l.name = "Shape layer";
    l.shape_type = d.chance(50) ? types::clip::ShapeType::Rectangle : types::clip::ShapeType::Ellipse;
    if (d.chance(70)) l.fill_color = "#202020";
    l.position = position(d);
    l.width = d.between(10, 800);
    l.height = d.between(10, 400);
    l.opacity = types::Static<double>{1.0};
    l.rotation = types::Static<double>{0.0};
    return l;
}

void dress(TextClip& c, const types::Sequence& s, TitleDice& d, const std::string& tag) {
    if (d.chance(40)) {
        c.stroke = stroke(d, 0);
        for (int i = d.between(0, 2); i > 0; --i) c.extra_strokes.push_back(stroke(d, 0));
    }
    if (d.chance(30)) c.shadow = types::clip::TextShadow{"#000000", 2, 2, 4};
    if (d.chance(30)) c.background = types::clip::TextBackground{"#00000080", 8, d.chance(50) ? 4.0 : 0.0};
    if (d.chance(30)) {
        auto m = motion(d, 0);
        if (m.enter || m.emphasis || m.exit) c.motion = m;
    }
    if (d.chance(30)) c.font_weight = static_cast<std::uint16_t>(d.between(1, 9) * 100);
    if (d.chance(20)) c.box_width = d.between(100, 1800);
    c.position = position(d);

    const int count = d.between(0, 4);
    for (int i = 0; i < count; ++i) {
        const auto id = utils::Uuid::v5(id_space(), tag + "/layer/" + std::to_string(i));
        c.layers.push_back(d.chance(60) ? text_layer(id, d) : shape_layer(id, d));
    }
    // Pins from later to earlier layers of a random order never close a cycle.
    std::vector<std::size_t> order(c.layers.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::size_t i = order.size(); i > 1; --i) {
        std::swap(order[i - 1], order[static_cast<std::size_t>(d.between(0, static_cast<int>(i) - 1))]);
    }
    for (std::size_t k = 1; k < order.size(); ++k) {
        if (!d.chance(60)) continue;
        const auto& child = layer_id(c.layers[order[k]]);
        const auto& parent = layer_id(c.layers[order[static_cast<std::size_t>(d.between(0, static_cast<int>(k) - 1))]]);
        ResponsivePin pin{child, parent, d.chance(50), d.chance(50), d.chance(50), d.chance(50), std::nullopt};
        pin.reference = preview::capture_pin_reference(c, child, parent, s.width, s.height);
        c.responsive_pins.push_back(pin);
    }
}

// A target: mostly a title, sometimes another clip or an unknown id.
utils::Uuid target_clip(const types::Sequence& s, TitleDice& d) {
    const auto all = all_clip_ids(s);
    const auto ts = titles(s);
    if (!ts.empty() && d.chance(75)) return d.pick(ts)->id;
    if (!all.empty() && d.chance(70)) return d.pick(all);
    return utils::Uuid::v5(id_space(), "unknown clip " + std::to_string(d.between(0, 3)));
}

const TextClip* title_of(const types::Sequence& s, const utils::Uuid& id) {
    for (const auto* t : titles(s)) {
        if (t->id == id) return t;
    }
    return nullptr;
}

utils::Uuid unknown_layer(TitleDice& d) {
    return utils::Uuid::v5(id_space(), "unknown layer " + std::to_string(d.between(0, 3)));
}

// A layer of `clip` (mostly), or an unknown id.
utils::Uuid target_layer(const TextClip* clip, TitleDice& d) {
    if (clip != nullptr && !clip->layers.empty() && d.chance(88)) return layer_id(d.pick(clip->layers));
    return unknown_layer(d);
}

types::Time frame(const types::Sequence& s, int n) { return types::Time::from_frames(n, s.fps); }

}  // namespace

std::optional<preview::LayerMetrics> FixedTitleMeasure::measure(const TextClip& clip, const utils::Uuid& id,
                                                                double clip_time, std::uint32_t width,
                                                                std::uint32_t height) const {
    for (std::size_t i = 0; i < clip.layers.size(); ++i) {
        if (layer_id(clip.layers[i]) != id) continue;
        const auto& b = id.bytes();
        // Shapes measure their own size, text layers grow with their text.
        const double own = std::visit(
            [](const auto& l) {
                if constexpr (std::is_same_v<std::decay_t<decltype(l)>, ShapeLayer>) {
                    return l.width;
                } else {
                    return 12.0 * static_cast<double>(l.content.size());
                }
            },
            clip.layers[i]);
        return preview::LayerMetrics{
            .center_x = width * (b[0] / 255.0),
            .center_y = height * (b[1] / 255.0),
            .width = own + b[2] + static_cast<double>(i),
            .height = 10.0 + b[3],
            .scale_x = 1.0 + b[4] / 100.0,
            .scale_y = 1.0,
            .rotation_degrees = b[5] - 128.0 + clip_time,
        };
    }
    return std::nullopt;
}

types::Sequence random_titled_sequence(std::uint64_t seed) {
    RandomSequenceOptions options;
    options.max_clips_per_track = 4;
    types::Sequence s = random_sequence(seed, options);
    TitleDice d(seed);
    const std::string tag = std::to_string(seed);

    // A video track of its own: one more title, a colour matte and an
    // adjustment layer.
    types::Track lane;
    lane.id = utils::Uuid::v5(id_space(), tag + "/lane");
    lane.name = "V9";
    lane.track_type = types::TrackType::Video;
    lane.height = 60;
    TextClip title;
    title.id = utils::Uuid::v5(id_space(), tag + "/title");
    title.track_id = lane.id;
    title.timeline_in = frame(s, 0);
    title.timeline_out = frame(s, 50);
    title.content = "Lower third";
    title.font_family = "Sans";
    title.font_size = 64;
    title.font_color = "#FFFFFF";
    title.opacity = types::Static<double>{1.0};
    title.scale = types::Static<types::Scale>{{DimensionValue::percent(100), DimensionValue::percent(100)}};
    title.rotation = types::Static<double>{0.0};
    lane.clips.emplace_back(std::move(title));
    types::clip::ColorMatteClip matte;
    matte.id = utils::Uuid::v5(id_space(), tag + "/matte");
    matte.track_id = lane.id;
    matte.timeline_in = frame(s, 60);
    matte.timeline_out = frame(s, 90);
    matte.color = "#3366ff";
    matte.opacity = types::Static<double>{1.0};
    lane.clips.emplace_back(std::move(matte));
    types::clip::AdjustmentLayerClip adjustment;
    adjustment.id = utils::Uuid::v5(id_space(), tag + "/adjustment");
    adjustment.track_id = lane.id;
    adjustment.timeline_in = frame(s, 100);
    adjustment.timeline_out = frame(s, 120);
    adjustment.opacity = types::Static<double>{1.0};
    lane.clips.emplace_back(std::move(adjustment));
    s.tracks.insert(s.tracks.begin() + static_cast<std::ptrdiff_t>(d.between(0, static_cast<int>(s.tracks.size()))),
                    std::move(lane));

    int n = 0;
    for (auto& track : s.tracks) {
        for (auto& clip : track.clips) {
            if (auto* t = clip.get_if<TextClip>()) dress(*t, s, d, tag + "/" + std::to_string(n++));
        }
    }
    // Linked cues as the editor keeps them after every edit (on the tick
    // grid), so that only the commands themselves change the sequence.
    state::editor::caption_anchor::sync_linked_caption_cues(s);
    return s;
}

ce::EditCommand random_text_command(const types::Sequence& s, TitleDice& d) {
    const auto ts = tracks(s);
    auto track = [&] { return d.chance(90) ? d.pick(ts) : utils::Uuid::v5(id_space(), "unknown track"); };
    auto new_id = [&]() -> std::optional<utils::Uuid> {
        if (d.chance(10)) return target_clip(s, d);  // usually taken
        return std::nullopt;
    };
    auto span = [&](int from, int to) {
        const int in = d.between(from, to);
        return std::pair{frame(s, in), frame(s, in + d.between(1, 40))};
    };
    const utils::Uuid clip = target_clip(s, d);
    const TextClip* title = title_of(s, clip);

    switch (d.between(0, 13)) {
        case 0: {
            auto [in, out] = span(0, 200);
            return ce::AddTextClip{track(), in, out, "New title", new_id()};
        }
        case 1: return ce::SetTextContent{clip, d.chance(50) ? "Changed" : ""};
        case 2: {
            ce::SetTextStyle c{};
            c.clip_id = clip;
            if (d.chance(40)) c.font_family = "Serif";
            if (d.chance(40)) c.font_size = static_cast<std::uint32_t>(d.between(1, 300));
            if (d.chance(40)) c.font_color = "#FF0000";
            if (d.chance(40)) c.bold = d.chance(50);
            if (d.chance(40)) c.italic = d.chance(50);
            if (d.chance(30)) c.underline = d.chance(50);
            if (d.chance(30)) c.strikeout = d.chance(50);
            if (d.chance(30)) c.line_height = static_cast<float>(d.between(5, 30)) / 10.0f;
            if (d.chance(30)) c.letter_spacing = static_cast<float>(d.between(-5, 20));
            // A weight on a clip without one cannot be undone exactly.
            if (title != nullptr && title->font_weight && d.chance(50)) {
                c.font_weight = static_cast<std::uint16_t>(d.between(1, 9) * 100);
            }
            return c;
        }
        case 3: return ce::SetTextStroke{clip, d.chance(80) ? std::optional(stroke(d, 15)) : std::nullopt};
        case 4: {
            ce::SetTextStrokes c{clip, {}};
            for (int i = d.between(0, 3); i > 0; --i) c.strokes.push_back(stroke(d, 8));
            return c;
        }
        case 5: return ce::SetTextMotion{clip, d.chance(80) ? std::optional(motion(d, 15)) : std::nullopt};
        case 6: {
            if (d.chance(25)) return ce::SetTextShadow{clip, std::nullopt};
            return ce::SetTextShadow{clip, types::clip::TextShadow{colour(d, 15), 1, -1, 3}};
        }
        case 7: {
            if (d.chance(25)) return ce::SetTextBackground{clip, std::nullopt};
            return ce::SetTextBackground{clip, types::clip::TextBackground{colour(d, 15), 4, 2}};
        }
        case 8: return ce::SetTextAlign{clip, static_cast<types::clip::TextAlign>(d.between(0, 2))};
        case 9: {
            ce::SetTextBoxSize c{clip, {}, {}};
            if (d.chance(60)) c.box_width = d.between(0, 1900);
            if (d.chance(60)) c.box_height = d.between(0, 1000);
            return c;
        }
        case 10: return ce::SetTextPosition{clip, dimension(d), dimension(d)};
        case 11: {
            auto [in, out] = span(0, 200);
            return ce::AddColorMatte{track(), in, out, colour(d, 30), new_id()};
        }
        case 12: return ce::SetColorMatteColor{clip, colour(d, 30)};
        default: {
            auto [in, out] = span(0, 200);
            return ce::AddAdjustmentLayer{track(), in, out, new_id()};
        }
    }
}

ce::EditCommand random_layer_command(const types::Sequence& s, TitleDice& d) {
    const utils::Uuid clip = target_clip(s, d);
    const TextClip* title = title_of(s, clip);
    const utils::Uuid layer = target_layer(title, d);
    const std::size_t count = title != nullptr ? title->layers.size() : 0;
    auto index = [&](std::size_t past) {
        return ce::Index{static_cast<std::size_t>(d.between(0, static_cast<int>(count + past)))};
    };
    auto new_layer_id = [&]() -> std::optional<utils::Uuid> {
        if (d.chance(10)) return layer;  // usually taken
        if (d.chance(20)) return utils::Uuid::v5(id_space(), "named layer " + std::to_string(d.between(0, 1000)));
        return std::nullopt;
    };

    switch (d.between(0, 11)) {
        case 0: return ce::AddTextLayer{clip, new_layer_id()};
        case 1:
            return ce::AddShapeLayer{clip, d.chance(50) ? types::clip::ShapeType::Rectangle
                                                        : types::clip::ShapeType::Ellipse,
                                     new_layer_id()};
        case 2: return ce::DuplicateLayer{clip, layer, new_layer_id()};
        case 3: return ce::RemoveLayer{clip, layer};
        case 4: {
            // A layer coming back (or one still there), with pins that may
            // repeat a pinned layer, name a missing layer or close a cycle.
            const utils::Uuid id = d.chance(80) ? utils::Uuid::v5(id_space(), "restored " + std::to_string(d.between(0, 1000)))
                                                : layer;
            ce::RestoreLayer c{clip, d.chance(50) ? text_layer(id, d) : shape_layer(id, d), index(1), {}};
            for (int i = d.between(0, 2); i > 0; --i) {
                const bool child_is_new = d.chance(60);
                const utils::Uuid other = target_layer(title, d);
                ResponsivePin pin{child_is_new ? id : other, child_is_new ? other : id, d.chance(50), d.chance(50),
                                  d.chance(50), d.chance(50), std::nullopt};
                // With a reference, as undo restores pins: a pin without one
                // would take one when next changed under a working layout.
                pin.reference = types::clip::ResponsivePinReference{1, 2, 3, 4, 5, 6, 7, 8, 1, 1, 0};
                c.pins.push_back(pin);
            }
            return c;
        }
        case 5: return ce::ReorderLayer{clip, layer, index(0)};
        case 6: return ce::SetLayerContent{clip, layer, d.chance(50) ? "New words" : ""};
        case 7: {
            ce::SetLayerStyle c{};
            c.clip_id = clip;
            c.layer_id = layer;
            if (d.chance(50)) c.font_family = "Mono";
            if (d.chance(50)) c.font_size = static_cast<std::uint32_t>(d.between(1, 200));
            if (d.chance(50)) c.font_color = "#00FF00";
            if (d.chance(50)) c.bold = d.chance(50);
            if (d.chance(50)) c.italic = d.chance(50);
            return c;
        }
        case 8: {
            ce::SetShapeProps c{};
            c.clip_id = clip;
            c.layer_id = layer;
            if (d.chance(50)) c.fill_color = d.chance(30) ? "" : "#AA0000";
            if (d.chance(50)) c.width = d.between(1, 900);
            if (d.chance(50)) c.height = d.between(1, 500);
            return c;
        }
        case 9: {
            const utils::Uuid parent = d.chance(10) ? layer : target_layer(title, d);
            return ce::SetResponsivePin{clip,         layer,        parent,       d.chance(50),
                                        d.chance(50), d.chance(50), d.chance(50), std::nullopt};
        }
        case 10: return ce::RemoveResponsivePin{clip, layer};
        default: return ce::SetLayerPosition{clip, layer, dimension(d), dimension(d)};
    }
}

std::string json_text_pins_unordered(const types::Sequence& sequence) {
    types::Sequence copy = sequence;
    for (auto& track : copy.tracks) {
        for (auto& clip : track.clips) {
            if (auto* t = clip.get_if<TextClip>()) {
                std::stable_sort(t->responsive_pins.begin(), t->responsive_pins.end(),
                                 [](const ResponsivePin& a, const ResponsivePin& b) { return a.layer_id < b.layer_id; });
            }
        }
    }
    return json_text(copy);
}

}  // namespace tavik::test::editor
