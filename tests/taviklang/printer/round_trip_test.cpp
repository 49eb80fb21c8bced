// Printing a tree and reading the text back gives the same tree (spans
// aside), over trees drawn at random with a fixed seed; and the canonical
// text is a fixed point of read-then-print.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taviklang/parser/audio_members.hpp"
#include "taviklang/parser/effect_members.hpp"
#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"
#include "taviklang/printer/tree_generator.hpp"

namespace taviklang::printer {
namespace {

using namespace taviklang::ast;

using generator::TreeGenerator;

// Spans come only from reading; the generated tree has none.
void clear_spans(std::vector<MaskNode>& masks) {
    for (MaskNode& mask : masks) mask.span.reset();
}
void clear_spans(std::optional<ColorOps>& color) {
    if (color) clear_spans(color->masks);
}
void clear_spans(TextNode& text) { text.span.reset(); }
void clear_spans(ShapeNode& shape) { shape.span.reset(); }
void clear_spans(TrackBlock& t) {
    t.span.reset();
    for (TrackItem& item : t.items) {
        std::visit(
            [](auto& node) {
                using Node = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<Node, ClipNode>) {
                    if (node.transition) node.transition->span.reset();
                    clear_spans(node.masks);
                    clear_spans(node.color);
                }
                if constexpr (std::is_same_v<Node, GraphicsGroup>) {
                    for (auto& member : node.items) std::visit([](auto& m) { clear_spans(m); }, member);
                }
                node.span.reset();
            },
            item.item);
    }
}
void clear_spans(TavikFile& f) {
    if (f.project) f.project->span.reset();
    for (auto& a : f.assets) a.span.reset();
    for (auto& p : f.presets) {
        p.span.reset();
        clear_spans(p.color);
    }
    for (auto& t : f.tracks) clear_spans(t);
    for (auto& c : f.captions) c.span.reset();
    for (auto& s : f.sequences) {
        s.span.reset();
        clear_spans(s.color_ops.masks);
        for (auto& t : s.tracks) clear_spans(t);
    }
    for (auto& m : f.multicams) {
        m.span.reset();
        for (auto& angle : m.angles) {
            angle.span.reset();
            clear_spans(angle.color.masks);
        }
        for (auto& cut : m.cuts) {
            if (cut.transition) cut.transition->span.reset();
            clear_spans(cut.color.masks);
        }
    }
    for (auto& i : f.includes) i.span.reset();
}

// Which parts of two documents differ, to make a failure readable.
std::string differing_parts(const TavikFile& a, const TavikFile& b) {
    std::string out;
    auto note = [&](bool same, std::string_view part) {
        if (!same) {
            out += part;
            out += ' ';
        }
    };
    note(a.leading_comments == b.leading_comments, "header-comments");
    note(a.trailing_comments == b.trailing_comments, "footer-comments");
    note(a.includes == b.includes, "includes");
    note(a.project == b.project, "project");
    note(a.assets == b.assets, "assets");
    note(a.presets == b.presets, "presets");
    note(a.tracks == b.tracks, "tracks");
    note(a.captions == b.captions, "captions");
    note(a.sequences == b.sequences, "sequences");
    note(a.multicams == b.multicams, "multicams");
    return out;
}

// The reader files some comments elsewhere by design: lines after the last
// block are footer comments, and without any block every comment is one.
void file_comments_as_the_reader_does(TavikFile& f) {
    std::vector<std::string>* last_trailing = nullptr;
    for (auto& i : f.includes) last_trailing = &i.trailing_comments;
    if (f.project) last_trailing = &f.project->trailing_comments;
    for (auto& a : f.assets) last_trailing = &a.trailing_comments;
    for (auto& p : f.presets) last_trailing = &p.trailing_comments;
    for (auto& t : f.tracks) last_trailing = &t.trailing_comments;
    for (auto& c : f.captions) last_trailing = &c.trailing_comments;
    for (auto& s : f.sequences) last_trailing = &s.trailing_comments;
    for (auto& m : f.multicams) last_trailing = &m.trailing_comments;
    if (!last_trailing) {
        f.leading_comments.clear();
        return;
    }
    if (last_trailing->size() > 1) {
        f.trailing_comments.insert(f.trailing_comments.begin(), last_trailing->begin() + 1, last_trailing->end());
        last_trailing->resize(1);
    }
}

TEST(RoundTrip, GeneratedTreesReadBackFromTheirPrint) {
    TreeGenerator generate(20261217);
    for (int round = 0; round < 400; ++round) {
        TavikFile tree = generate.file();
        file_comments_as_the_reader_does(tree);
        const std::string text = print(tree);
        auto read = parser::parse(text);
        ASSERT_TRUE(read.has_value()) << "round " << round << ": " << read.error().to_string() << "\n" << text;
        clear_spans(*read);
        ASSERT_TRUE(*read == tree) << "round " << round << ": " << differing_parts(*read, tree) << "\n" << text << "\nreprinted:\n" << print(*read);
        ASSERT_EQ(print(*read), text) << "round " << round;
    }
}

TEST(RoundTrip, NonFiniteNumbersReadBack) {
    for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        TavikFile f;
        TrackBlock track;
        track.name = "V";
        ClipNode clip;
        clip.opacity = AnimatableValue<double>::fixed(value);
        KeyframeTrack<double> keys;
        keys.keyframes.push_back(Keyframe<double>{Duration::from_rational(1, 1), value, {}, {}, {}});
        clip.speed = AnimatableValue<double>::animated(keys);
        track.items.push_back(TrackItem{clip});
        f.tracks.push_back(track);
        const std::string text = print(f);
        auto read = parser::parse(text);
        ASSERT_TRUE(read.has_value()) << read.error().to_string() << "\n" << text;
        const auto& back = std::get<ClipNode>(read->tracks[0].items[0].item);
        const double opacity = *back.opacity->static_value();
        const double speed = back.speed->track()->keyframes[0].value;
        for (const double got : {opacity, speed}) {
            if (std::isnan(value)) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                EXPECT_EQ(got, value);
            }
        }
        EXPECT_EQ(print(*read), text);
    }
}

// Number arrays, path points, percentages and bezier easings take number
// literals only: the infinities are written as literals past the largest
// double, and NaN, which no literal gives, as 0. Every print still reads.
TEST(RoundTrip, NonFiniteNumbersWhereOnlyLiteralsStand) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double value : {inf, -inf, nan}) {
        const double expected = std::isnan(value) ? 0 : value;
        ClipNode clip;
        clip.color = ColorOps{};
        clip.color->curves = CurvesOps{};
        clip.color->curves->master = Curve{CurvePoint{value, value}};
        clip.color->hsl_select = HslSelectOps{ValueRange{value, value}, {}, {}, {}};
        MaskNode mask;
        mask.shape.value = MaskShape::Path{{Position{DimensionValue::px(value), DimensionValue::percent(value)}}};
        clip.masks.push_back(mask);
        clip.spatial = SpatialOps{};
        clip.spatial->scale = AnimatableValue<Scale>::fixed(Scale{DimensionValue::percent(value), DimensionValue::px(1)});
        KeyframeTrack<double> keys;
        keys.keyframes.push_back(Keyframe<double>{Duration::from_rational(0, 1), 1, EasingType::cubic_bezier(value, 0, 1, 1), {}, {}});
        clip.speed = AnimatableValue<double>::animated(keys);
        TavikFile f;
        f.tracks.push_back(TrackBlock{});
        f.tracks[0].items.push_back(TrackItem{clip});
        const std::string text = print(f);
        auto read = parser::parse(text);
        ASSERT_TRUE(read.has_value()) << read.error().to_string() << "\n" << text;
        const auto& back = std::get<ClipNode>(read->tracks[0].items[0].item);
        EXPECT_EQ(back.color->curves->master->at(0).x, expected);
        EXPECT_EQ(back.color->hsl_select->hue_range->high, expected);
        const auto& point = std::get<MaskShape::Path>(back.masks[0].shape.value)[0];
        EXPECT_EQ(point.position.x.value, expected);
        EXPECT_EQ(point.position.y, DimensionValue::percent(expected));
        EXPECT_EQ(back.spatial->scale->static_value()->width, DimensionValue::percent(expected));
        EXPECT_EQ(back.speed->track()->keyframes[0].easing.bezier[0], expected);
        EXPECT_EQ(print(*read), text);
    }
}

TEST(PrinterValueForms, NumbersNamesAndEscapes) {
    const auto number = [](double v) {
        std::string out;
        append_number(out, v);
        return out;
    };
    const auto whole = [](double v) {
        std::string out;
        append_whole_number(out, v);
        return out;
    };
    EXPECT_EQ(number(30), "30");
    EXPECT_EQ(number(29.97), "29.97");
    EXPECT_EQ(number(0.0000001), "0.0000001");
    EXPECT_EQ(number(-0.0), "-0");
    EXPECT_EQ(number(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(number(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(number(-std::numeric_limits<double>::infinity()), "-1" + std::string(309, '0'));
    EXPECT_EQ(whole(-0.0), "0");
    EXPECT_EQ(whole(1920), "1920");
    EXPECT_EQ(whole(10.5), "10.5");
    EXPECT_EQ(whole(1e20), "100000000000000000000");  // beyond 2^63: no saturation

    for (const char* bare : {"V1", "_x", "Überblick", "ÿ", "true"}) EXPECT_EQ(print_ident_or_string(bare), bare);
    for (const char* quoted : {"1st", "a-b", "a b", "x٣", "二〇二四"}) {
        EXPECT_EQ(print_ident_or_string(quoted), std::string("\"") + quoted + "\"");
    }
    EXPECT_EQ(print_ident_or_string(""), "\"\"");
    EXPECT_EQ(escape_str("a\"b\\c\n"), "a\\\"b\\\\c\\n");
}

TEST(PrinterDocument, EmptyAndFooterOnly) {
    EXPECT_EQ(print(TavikFile{}), "");
    TavikFile footer_only;
    footer_only.trailing_comments = {"one", ""};
    EXPECT_EQ(print(footer_only), "// one\n//\n");
}

}  // namespace
}  // namespace taviklang::printer
