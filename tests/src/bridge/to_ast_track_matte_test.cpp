// Track-matte effects written as the keyed clip's `matte`, named by the
// asset of the first overlapping item of the matte track.

#include "bridge/to_ast_track_matte.hpp"

#include <gtest/gtest.h>

#include "src/bridge/model_fixtures.hpp"
#include "bridge/project_to_ast.hpp"

namespace tavik::bridge {
namespace {

namespace ast = taviklang::ast;
using namespace fixtures;

types::VideoEffect matte_key(std::uint32_t track, std::uint32_t composite, bool reverse = false) {
    types::VideoEffect effect;
    effect.params = types::effect_kind::TrackMatteKey{track, composite, reverse};
    return effect;
}

std::optional<ast::ClipMatte> matte_of(const types::Sequence& sequence, const std::vector<types::MediaItem>& media,
                                       const AssetNames& names) {
    auto block = sequence_to_ast(sequence, media, names);
    EXPECT_TRUE(block);
    if (!block) return std::nullopt;
    // The keyed clip is the only clip of track 0.
    return std::get<ast::ClipNode>(block->tracks.at(0).items.at(0).item).matte;
}

TEST(ResolveTrackMatte, Rules) {
    const auto fill = media(1, "fill.mov");
    const auto shape = media(2, "shape.mov");
    const auto late = media(3, "late.mov");
    const std::vector media_items{fill, shape, late};
    const AssetNames names{{fill.id, "fill"}, {shape.id, "shape"}, {late.id, "late"}};

    struct Case {
        const char* name;
        std::vector<types::VideoEffect> effects;
        std::vector<clip::ClipItem> matte_track;
        AssetNames names;
        std::optional<ast::ClipMatte> want;
    };
    const auto shape_clip = media_clip(20, shape, Time{1, 1}, Time{3, 1});
    const auto late_clip = media_clip(21, late, Time{2, 1}, Time{5, 1});
    const auto before = media_clip(22, late, Time{0, 1}, Time{2, 1});  // ends where the keyed clip starts
    const Case cases[] = {
        {"luma", {matte_key(1, 1)}, {shape_clip}, names, ast::ClipMatte{"shape", ast::MatteType::Luma, {}}},
        {"alpha from 0", {matte_key(1, 0)}, {shape_clip}, names, ast::ClipMatte{"shape", ast::MatteType::Alpha, {}}},
        {"alpha from 2, reversed", {matte_key(1, 2, true)}, {shape_clip}, names,
         ast::ClipMatte{"shape", ast::MatteType::Alpha, true}},
        {"only the first key counts", {matte_key(1, 1), matte_key(1, 0, true)}, {shape_clip}, names,
         ast::ClipMatte{"shape", ast::MatteType::Luma, {}}},
        {"first overlapping item", {matte_key(1, 1)}, {before, late_clip, shape_clip}, names,
         ast::ClipMatte{"late", ast::MatteType::Luma, {}}},
        {"own track", {matte_key(0, 1)}, {shape_clip}, names, std::nullopt},
        {"index past the tracks", {matte_key(2, 1)}, {shape_clip}, names, std::nullopt},
        {"empty matte track", {matte_key(1, 1)}, {}, names, std::nullopt},
        {"nothing overlaps", {matte_key(1, 1)}, {before}, names, std::nullopt},
        {"text overlaps first", {matte_key(1, 1)}, {text_clip(23, "t", Time{2, 1}, Time{3, 1}), shape_clip}, names,
         std::nullopt},
        {"no name table", {matte_key(1, 1)}, {shape_clip}, {}, std::nullopt},
        {"no name for the media", {matte_key(1, 1)}, {shape_clip}, {{fill.id, "fill"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto keyed = media_clip(10, fill, Time{2, 1}, Time{4, 1});
        keyed.effects = c.effects;
        const auto seq = sequence(100, "S", 24, {track(50, "V1", {keyed}), track(51, "Matte", c.matte_track)});
        EXPECT_EQ(matte_of(seq, media_items, c.names), c.want) << c.name;
    }
}

TEST(ResolveTrackMatte, EveryBlockWithTheClipsIdIsKeyed) {
    const auto fill = media(1, "fill.mov");
    const auto shape = media(2, "shape.mov");
    auto keyed = media_clip(10, fill, Time{0, 1}, Time{1, 1});
    keyed.effects = {matte_key(1, 1)};
    const auto seq =
        sequence(100, "S", 24, {track(50, "V1", {keyed}), track(51, "M", {media_clip(11, shape, Time{0, 1}, Time{1, 1})})});
    ast::TrackBlock first, second;
    ast::ClipNode node;
    node.id = keyed.id.to_string();
    first.items.push_back({node});
    second.items.push_back({node});
    node.id = uid(11).to_string();
    second.items.push_back({node});
    std::vector<ast::TrackBlock> blocks{first, second};
    resolve_track_matte_in_tracks(seq, blocks, {{shape.id, "shape"}});
    EXPECT_TRUE(std::get<ast::ClipNode>(blocks[0].items[0].item).matte);
    EXPECT_TRUE(std::get<ast::ClipNode>(blocks[1].items[0].item).matte);
    EXPECT_FALSE(std::get<ast::ClipNode>(blocks[1].items[1].item).matte);
}

}  // namespace
}  // namespace tavik::bridge
