// Clip items of every non-text kind written as `clip` blocks, checked as the
// printer writes them, and the rules that decide what is left out.

#include "bridge/to_ast_clip.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "src/bridge/model_fixtures.hpp"
#include "bridge/sequence_rate.hpp"
#include "taviklang/printer/printer.hpp"

namespace tavik::bridge {
namespace {

namespace ast = taviklang::ast;
using namespace fixtures;

// The clip block of a single-item track as printed.
std::string printed(const std::vector<ast::TrackItem>& items) {
    ast::TrackBlock block;
    block.name = "t";
    block.items = items;
    std::string out;
    taviklang::printer::print_track(block, out);
    const auto open = out.find("    clip");
    // Up to the clip's closing brace, which the track's follows.
    return open == std::string::npos ? out : out.substr(open, out.rfind("    }\n") - open);
}

std::vector<ast::TrackItem> convert(const clip::ClipItem& item, const std::vector<types::MediaItem>& media,
                                    const AssetNames& names, std::optional<double> fps = 24.0) {
    auto items = with_sequence_fps(fps, [&] { return clip_item_to_ast(item, media, names); });
    EXPECT_TRUE(items) << (items ? "" : items.error().display());
    return items ? *items : std::vector<ast::TrackItem>{};
}

const ast::ClipNode& node_of(const std::vector<ast::TrackItem>& items) {
    static const ast::ClipNode none;
    if (items.size() != 1 || !std::holds_alternative<ast::ClipNode>(items[0].item)) {
        ADD_FAILURE() << "not one clip item";
        return none;
    }
    return std::get<ast::ClipNode>(items[0].item);
}

TEST(ClipItemToAst, EveryKindAsPrinted) {
    const auto beach = media(1, "Beach Day.mov", 25);
    const AssetNames names{{beach.id, "Beach_Day"}};

    struct Case {
        const char* name;
        std::function<clip::ClipItem()> make;
        const char* text;
    };
    const Case cases[] = {
        {"plain media clip",
         [&] { return clip::ClipItem{media_clip(10, beach, Time{1, 1}, Time{3, 1})}; },
         "    clip @Beach_Day {\n"
         "        id: \"00000000-0000-4000-8000-000000000010\"\n"
         "        timeline_in: 24f@24\n"
         "        in: 0f@25\n"
         "        out: 50f@25\n"},
        {"media clip with every written setting",
         [&] {
             auto c = media_clip(11, beach, Time{1, 2}, Time{5, 2});
             c.is_enabled = false;
             c.linked_clip_id = uid(12);
             c.source_in = Time{2, 5};
             c.source_out = Time{12, 5};
             c.audio_source_in = Time{1, 1};
             c.audio_source_out = Time{3, 1};
             c.speed = types::Static<double>{2};
             c.reverse = true;
             c.opacity = types::Static<double>{0.5};
             c.blend_mode = clip::BlendMode::DarkerColor;
             c.audio_muted = true;
             c.freeze_frame = 1.5;
             return clip::ClipItem{c};
         },
         "    clip @Beach_Day {\n"
         "        id: \"00000000-0000-4000-8000-000000000011\"\n"
         "        enabled: false\n"
         "        link: \"00000000-0000-4000-8000-000000000012\"\n"
         "        timeline_in: 12f@24\n"
         "        in: 10f@25\n"
         "        out: 60f@25\n"
         "        audio_in: 25f@25\n"
         "        audio_out: 75f@25\n"
         "        speed: 2\n"
         "        reverse: true\n"
         "        freeze {\n"
         "            at: 36f@24\n"
         "            duration: 48f@24\n"
         "        }\n"
         "        opacity: 0.5\n"
         "        blend: darken\n"
         "        audio {\n"
         "            mute: true\n"
         "        }\n"},
        {"colour matte",
         [&] {
             clip::ColorMatteClip m;
             m.id = uid(20);
             m.timeline_in = Time{2, 1};
             m.timeline_out = Time{4, 1};
             m.color = "#FF0000FF";
             m.opacity = types::Static<double>{1};
             m.blend_mode = clip::BlendMode::Dissolve;
             m.label_color = "red";
             return clip::ClipItem{m};
         },
         "    clip {\n"
         "        id: \"00000000-0000-4000-8000-000000000020\"\n"
         "        timeline_in: 48f@24\n"
         "        in: 0s\n"
         "        out: 48f@24\n"
         "        background: \"#FF0000FF\"\n"},
        {"adjustment layer",
         [&] {
             clip::AdjustmentLayerClip a;
             a.id = uid(30);
             a.timeline_in = Time{0, 1};
             a.timeline_out = Time{1, 1};
             a.opacity = types::Static<double>{0.25};
             a.color_ops.exposure = types::Static<double>{0.5};
             a.blend_mode = clip::BlendMode::Screen;
             return clip::ClipItem{a};
         },
         "    clip {\n"
         "        id: \"00000000-0000-4000-8000-000000000030\"\n"
         "        timeline_in: 0f@24\n"
         "        in: 0s\n"
         "        out: 24f@24\n"
         "        opacity: 0.25\n"
         "        blend: screen\n"
         "        color {\n"
         "            exposure: 0.5\n"
         "        }\n"},
        {"nested sequence",
         [&] {
             clip::NestedClip n;
             n.id = uid(40);
             n.sequence_ref = uid(41);
             n.timeline_in = Time{1, 1};
             n.timeline_out = Time{2, 1};
             n.opacity = types::Static<double>{1};
             return clip::ClipItem{n};
         },
         "    clip @\"00000000-0000-4000-8000-000000000041\" {\n"
         "        id: \"00000000-0000-4000-8000-000000000040\"\n"
         "        timeline_in: 24f@24\n"
         "        in: 0s\n"
         "        out: 24f@24\n"},
    };
    for (const auto& c : cases) {
        const auto items = convert(c.make(), {beach}, names);
        EXPECT_EQ(printed(items), c.text) << c.name;
        // What is printed reads back as the same clip.
        ast::TrackBlock block;
        block.name = "t";
        block.items = items;
        ast::TavikFile file;
        file.tracks.push_back(block);
        const auto back = read_back(taviklang::printer::print(file));
        ASSERT_EQ(back.tracks.size(), 1u) << c.name;
        EXPECT_EQ(back.tracks[0].items, items) << c.name;
    }
}

TEST(ClipItemToAst, NeutralValuesLeftOut) {
    const auto m = media(1, "a.mov");
    const double e = std::ldexp(1.0, -52);
    struct Case {
        double speed, opacity, volume;
        bool speed_line, opacity_line, volume_line;
    };
    const Case cases[] = {
        {1, 1, 1, false, false, false},
        {1 + e / 2, 1 - e / 2, 1 + e / 2, false, false, false},
        {1.0000000001, 1 + 2 * e, 1.0000001, true, true, true},
        {0, 0, 0, true, true, true},
    };
    for (const auto& c : cases) {
        auto clip = media_clip(2, m, Time{0, 1}, Time{1, 1});
        clip.speed = types::Static<double>{c.speed};
        clip.opacity = types::Static<double>{c.opacity};
        clip.audio_volume = types::Static<double>{c.volume};
        const ast::ClipNode node = node_of(convert(clip, {m}, {}));
        EXPECT_EQ(node.speed.has_value(), c.speed_line) << c.speed;
        EXPECT_EQ(node.opacity.has_value(), c.opacity_line) << c.opacity;
        EXPECT_EQ(node.audio && node.audio->volume, c.volume_line) << c.volume;
        // Nothing else of a plain clip reaches the text.
        EXPECT_FALSE(node.enabled || node.link || node.reverse || node.freeze || node.spatial || node.color ||
                     node.blend || node.transition || node.matte || node.offset || node.loop || node.retime ||
                     node.fit || node.background);
    }
    // Keyframes are written even when every key holds 1.
    auto keyed = media_clip(3, m, Time{0, 1}, Time{1, 1});
    keyed.speed = types::Animated<double>{{{Time{0, 1}, 1, {}}}};
    EXPECT_TRUE(node_of(convert(keyed, {m}, {})).speed);
}

TEST(ClipItemToAst, SourceRangeAtTheMediaRateAndTheNameFallback) {
    // 29.97002997 rounds to 29.97: the source range is framed at 29.97 while
    // the timeline position is framed at the sequence rate.
    const auto m = media(7, "ntsc.mov", 29.97002997);
    auto c = media_clip(8, m, Time{1, 1}, Time{2, 1});
    c.source_in = Time::from_frames(3, 29.97);
    c.source_out = Time::from_frames(33, 29.97);
    const ast::ClipNode node = node_of(convert(c, {m}, {}));
    ASSERT_TRUE(node.in && node.in->frame_count && node.out && node.out->frame_count);
    EXPECT_EQ(node.in->frame_count->fps, 29.97);
    EXPECT_EQ(node.in->frame_count->frames, 3u);
    EXPECT_EQ(node.out->frame_count->frames, 33u);
    EXPECT_EQ(node.timeline_in->frame_count->fps, 24);
    // Media that the table does not name: "m" and the 32 hex digits.
    EXPECT_EQ(node.asset, "m00000000000040008000000000000007");

    // Without a sequence rate the timeline time is the exact rational.
    const ast::ClipNode exact = node_of(convert(c, {m}, {}, std::nullopt));
    EXPECT_FALSE(exact.timeline_in->frame_count);
    EXPECT_EQ(exact.timeline_in->time, (ast::Time{1, 1}));
}

TEST(ClipItemToAst, UnknownMediaFailsWithItsId) {
    const auto m = media(1, "a.mov");
    const auto other = media(2, "b.mov");
    const auto items = clip_item_to_ast(media_clip(3, other, Time{0, 1}, Time{1, 1}), std::vector{m}, {});
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().display(), "Unknown asset reference: 00000000-0000-4000-8000-000000000002");
}

TEST(ClipItemToAst, MediaClipCarriesItsTreatments) {
    const auto m = media(1, "a.mov");
    auto c = media_clip(2, m, Time{0, 1}, Time{2, 1});
    c.spatial.rotation = types::Static<double>{45};
    c.color_ops.contrast = types::Static<double>{1.2};
    types::VideoEffect blur;
    blur.params = types::effect_kind::GaussianBlur{};
    c.effects = {blur};
    types::Mask mask;
    mask.shape = types::mask_shape::Rect{0, 0, 0.5, 0.5};
    mask.params.opacity = 1;
    c.masks = {mask};
    c.transition_in = types::Transition{uid(3), types::TransitionType::Fade, Time{1, 2}};
    c.transition_out = types::Transition{uid(4), types::TransitionType::MorphCut, Time{1, 2},
                                         types::TransitionAlign::Start, types::TransitionDirection::Up, 0.3};
    const ast::ClipNode node = node_of(convert(c, {m}, {{m.id, "a"}}));
    ASSERT_TRUE(node.spatial && node.spatial->rotation);
    EXPECT_EQ(node.color->contrast, ast::AnimatableValue<double>::fixed(1.2));
    EXPECT_EQ(node.effects.size(), 1u);
    EXPECT_EQ(node.masks.size(), 1u);
    // Only the outgoing transition belongs to the clip block.
    ASSERT_TRUE(node.transition);
    EXPECT_EQ(node.transition->transition_type, ast::TransitionType::Dissolve);
    EXPECT_EQ(node.transition->align, ast::TransitionAlign::Start);
    EXPECT_EQ(node.transition->direction, ast::TransitionDirection::Up);
    EXPECT_EQ(node.transition->softness, 0.3);
    EXPECT_EQ(ast::to_text(node.transition->duration), "12f@24");
}

TEST(TransitionToAst, KindTable) {
    using M = types::TransitionType;
    using T = ast::TransitionType;
    const std::pair<M, T> table[] = {
        {M::Dissolve, T::Dissolve},        {M::FilmDissolve, T::Dissolve},  {M::NonAdditiveDissolve, T::Dissolve},
        {M::AdditiveDissolve, T::Dissolve}, {M::MorphCut, T::Dissolve},     {M::DipToBlack, T::DipToBlack},
        {M::DipToWhite, T::DipToWhite},    {M::Fade, T::Fade},              {M::BlurDissolve, T::BlurDissolve},
        {M::ClockWipe, T::Wipe},           {M::Wipe, T::Wipe},              {M::PageTurn, T::Wipe},
        {M::IrisOpen, T::IrisOpen},        {M::IrisClose, T::IrisClose},    {M::Radial, T::Radial},
        {M::Slide, T::Slide},              {M::Split, T::Slide},            {M::Push, T::Push},
        {M::Cover, T::Cover},              {M::Reveal, T::Reveal},          {M::Squeeze, T::Squeeze},
        {M::ZoomIn, T::ZoomIn},            {M::ZoomOut, T::ZoomOut},        {M::Pixelize, T::Pixelize},
        {M::Glitch, T::Glitch},            {M::LumaFade, T::LumaFade},
    };
    EXPECT_EQ(std::size(table), 26u);
    for (const auto& [model, tree] : table) {
        types::Transition t;
        t.transition_type = model;
        t.duration = Time{1, 1};
        t.alignment = types::TransitionAlign::End;
        const auto node = transition_to_ast(t);
        EXPECT_EQ(node.transition_type, tree) << static_cast<int>(model);
        EXPECT_EQ(node.align, ast::TransitionAlign::End);
        EXPECT_FALSE(node.direction || node.softness);
    }
}

TEST(BlendToAst, ModeTable) {
    using M = clip::BlendMode;
    using B = ast::BlendMode;
    EXPECT_FALSE(blend_to_ast(M::Normal));
    EXPECT_FALSE(blend_to_ast(M::Dissolve));
    EXPECT_EQ(blend_to_ast(M::DarkerColor), B::Darken);
    EXPECT_EQ(blend_to_ast(M::LighterColor), B::Lighten);
    // Every other mode keeps its own name.
    for (std::size_t i = 0; i < clip::kBlendModeCount; ++i) {
        const auto mode = static_cast<M>(i);
        if (mode == M::Normal || mode == M::Dissolve || mode == M::DarkerColor || mode == M::LighterColor) continue;
        const auto tree = blend_to_ast(mode);
        ASSERT_TRUE(tree) << clip::debug_name(mode);
        EXPECT_EQ(ast::name(*tree), clip::debug_name(mode));
    }
}

}  // namespace
}  // namespace tavik::bridge
