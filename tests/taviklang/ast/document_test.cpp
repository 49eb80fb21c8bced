#include "taviklang/ast/document.hpp"

#include <gtest/gtest.h>

namespace taviklang::ast {
namespace {

TavikFile sample_file() {
    TavikFile f;
    f.project = ProjectBlock{1920, 1080, 29.97, 48000, LoudnessOps{-14, std::nullopt, -1},
                             ExportSettings{}, Span{0, 40}, {"project settings"}, {}};
    f.project->export_settings->range_out = Duration::from_secs(10);
    AssetBlock asset;
    asset.name = "interview";
    asset.file = "media/interview.mov";
    asset.duration = Duration::from_frames(300, 29.97);
    asset.tags = {"a-roll"};
    f.assets.push_back(asset);

    ClipNode clip;
    clip.asset = "interview";
    clip.color = ColorOps{};
    clip.color->brightness = AnimatableValue<double>::fixed(5);
    clip.effects.push_back(Effect{BlurOps{BlurType::Gaussian, AnimatableValue<double>::fixed(3)}});
    MaskNode mask;
    mask.shape.value = MaskShape::Path{{Position{DimensionValue::px(1), DimensionValue::px(2)}}};
    clip.masks.push_back(mask);
    TextNode title;
    title.content = "Hello";
    GraphicsGroup group;
    group.items.emplace_back(ShapeNode{});
    TrackBlock track;
    track.name = "V1";
    track.items = {TrackItem{clip}, TrackItem{title},
                   TrackItem{MarkerNode{Duration::from_secs(2), Duration::from_secs(1), std::nullopt, "beat",
                                        std::nullopt, MarkerType::Chapter, MarkerColor::White, std::nullopt}},
                   TrackItem{group}};
    f.tracks.push_back(track);
    SequenceBlock seq;
    seq.name = "main";
    seq.tracks.push_back(track);
    f.sequences.push_back(seq);
    PresetBlock preset;
    preset.name = "warm";
    preset.color = ColorOps{};
    f.presets.push_back(preset);
    f.captions.push_back(CaptionBlock{});
    MulticamBlock multicam;
    multicam.name = "cam";
    CutEntry cut;
    cut.effects.push_back(Effect{SharpenOps{}});
    multicam.cuts.push_back(cut);
    f.multicams.push_back(multicam);
    f.includes.push_back(IncludeStmt{Span{41, 60}, "shared.tavik", {}, {"after include"}});
    f.leading_comments = {"head"};
    f.trailing_comments = {"tail"};
    return f;
}

TEST(AstDocument, CopyOfTheRootSharesNothing) {
    const TavikFile original = sample_file();
    TavikFile copy = original;
    EXPECT_EQ(copy, original);

    auto& clip = std::get<ClipNode>(copy.sequences[0].tracks[0].items[0].item);
    clip.color->brightness = AnimatableValue<double>::fixed(6);
    std::get<MaskShape::Path>(clip.masks[0].shape.value)[0].position.x = DimensionValue::px(9);
    copy.project->leading_comments[0] = "changed";
    copy.includes[0].trailing_comments.clear();
    std::get<GraphicsGroup>(copy.tracks[0].items[3].item).items.clear();
    copy.multicams[0].cuts[0].effects.clear();

    EXPECT_NE(copy, original);
    EXPECT_EQ(original, sample_file());
}

TEST(AstDocument, DebugNames) {
    EXPECT_EQ(name(TransitionType::DipToBlack), "DipToBlack");
    EXPECT_EQ(name(TransitionType::LumaFade), "LumaFade");
    EXPECT_EQ(name(TransitionAlign::Center), "Center");
    EXPECT_EQ(name(AssetType::Subtitle), "Subtitle");
    EXPECT_EQ(name(ShapeType::Star), "Star");
    EXPECT_EQ(word(AssetType::Lut), "lut");
    EXPECT_EQ(from_word<AssetType>("movie"), std::nullopt);
}

}  // namespace
}  // namespace taviklang::ast
