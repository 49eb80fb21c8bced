// Track blocks read from timeline-language text.

#include "bridge/from_ast_track.hpp"

#include <gtest/gtest.h>

#include "from_ast_fixture.hpp"

namespace tavik::bridge {
namespace {

using testing::parse_text;

types::Track parsed_track(std::string_view text, const AssetRefs& assets = {}) {
    const ast::TavikFile file = parse_text(text);
    EXPECT_EQ(file.tracks.size(), 1u);
    auto out = track_from_ast(file.tracks.empty() ? ast::TrackBlock{} : file.tracks.front(), assets, {});
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().display());
    return out.value_or(types::Track{});
}

TEST(TrackFromAst, DefaultsOfABareAudioTrack) {
    const types::Track t = parsed_track("track A2 { }");
    EXPECT_EQ(t.name, "A2");
    EXPECT_EQ(t.track_type, types::TrackType::Audio);
    EXPECT_TRUE(t.is_visible);
    EXPECT_FALSE(t.is_muted || t.is_locked || t.is_solo);
    EXPECT_EQ(t.volume, (types::AnimatableValue<double>{types::Static<double>{1.0}}));
    EXPECT_EQ(t.pan, (types::AnimatableValue<double>{types::Static<double>{0.0}}));
    EXPECT_EQ(t.height, 60);
    EXPECT_FALSE(t.height_override || t.color || t.sync_locked);
    EXPECT_EQ(t.automation_mode, types::AutomationMode::Off);
    EXPECT_EQ(t.id.version(), 4);
    EXPECT_TRUE(t.clips.empty());
}

TEST(TrackFromAst, KindFromTheName) {
    const std::pair<const char*, types::TrackType> cases[] = {
        {"A1", types::TrackType::Audio},        {"a12", types::TrackType::Audio},
        {"C1", types::TrackType::Caption},      {"c7", types::TrackType::Caption},
        {"captions", types::TrackType::Caption}, {"\"Subtitles EN\"", types::TrackType::Caption},
        {"\"sub ﬁ\"", types::TrackType::Caption},
        {"A", types::TrackType::Video},         {"C", types::TrackType::Video},
        {"Ab1", types::TrackType::Video},       {"V1", types::TrackType::Video},
        {"\"A 1\"", types::TrackType::Video},   {"\"\"", types::TrackType::Video},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(parsed_track(std::string("track ") + name + " { }").track_type, kind) << name;
    }
    // Upper-casing is Unicode's: the long s upper-cases to S.
    EXPECT_EQ(infer_track_type("ſub", false), types::TrackType::Caption);
    EXPECT_EQ(infer_track_type("A1", true), types::TrackType::Video);
}

TEST(TrackFromAst, FlagsAndMixReadFromText) {
    const types::Track t = parsed_track(R"(track "A1" {
        type: adjustment
        enabled: false
        mute: true
        solo: true
        locked: true
        volume { keyframes { [0s] 1 [1s hold] 0.5 } }
        pan: -0.25
        ducking { trigger: music amount: 0.5 }
    })");
    EXPECT_EQ(t.track_type, types::TrackType::Video);
    EXPECT_FALSE(t.is_visible);
    EXPECT_TRUE(t.is_muted && t.is_solo && t.is_locked);
    const auto& keys = std::get<types::Animated<double>>(t.volume).keyframes;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].time, (types::Time{1, 1}));
    EXPECT_EQ(t.pan, (types::AnimatableValue<double>{types::Static<double>{-0.25}}));
}

TEST(TrackFromAst, IdsAndNames) {
    const types::Track named = parsed_track(R"(track V1 { id: "{0F8FAD5B-D9CB-469F-A165-70867728950E}" })");
    EXPECT_EQ(named.id.to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");

    ast::TrackBlock nameless;
    const auto fresh = track_from_ast(nameless, {}, {});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->name, fresh->id.to_string());
    EXPECT_EQ(fresh->track_type, types::TrackType::Video);

    const ast::TavikFile bad = parse_text(R"(track V1 { id: "not-a-uuid" })");
    const auto refused = track_from_ast(bad.tracks.front(), {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Invalid UUID: not-a-uuid");
}

TEST(TrackFromAst, ItemsInOrderSkippingThoseWithoutClip) {
    const AssetRefs assets{{"a", utils::Uuid::v4()}, {"b", utils::Uuid::v4()}};
    const types::Track t = parsed_track(R"(track V {
        clip @a { out: 1s }
        gap { duration: 2s }
        marker { at: 1s }
        transition { }
        shape { type: star }
        clip @b { timeline_in: 3s out: 1s }
    })", assets);
    ASSERT_EQ(t.clips.size(), 2u);
    EXPECT_EQ(t.clips[0].get_if<types::clip::Clip>()->media_ref, assets.at("a"));
    EXPECT_EQ(t.clips[1].get_if<types::clip::Clip>()->media_ref, assets.at("b"));
    for (const auto& clip : t.clips) EXPECT_EQ(clip.track_id(), t.id);
}

TEST(TrackFromAst, ItemErrorsPassThrough) {
    const ast::TavikFile file = parse_text("track V { clip @a { } clip @missing { } }");
    const auto out = track_from_ast(file.tracks.front(), AssetRefs{{"a", utils::Uuid::v4()}}, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "Unknown asset reference: missing");
}

}  // namespace
}  // namespace tavik::bridge
