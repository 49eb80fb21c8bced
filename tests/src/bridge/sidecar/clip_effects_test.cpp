// Complete clip effect lists in the sidecar.

#include "bridge/sidecar/clip_effects.hpp"

#include <gtest/gtest.h>

#include "project_fixture.hpp"

namespace tavik::bridge::sidecar {
namespace {

using namespace testing;
namespace clip = types::clip;

types::VideoEffect blur() { return *types::VideoEffect::new_default("GaussianBlur"); }
types::AudioEffect gate() { return *types::AudioEffect::new_default("Gate"); }

// A track with one clip of each kind, each carrying effects where its kind can.
types::ProjectState every_kind() {
    auto t = track(1);
    auto m = media_clip(10, 100, 0, 5);
    m.effects = {blur()};
    m.audio_effects = {gate()};
    t.clips.emplace_back(m);
    auto v = media_clip(11, 100, 5, 6);
    v.effects = {blur()};
    t.clips.emplace_back(v);
    clip::AdjustmentLayerClip a;
    a.id = id(12);
    a.effects = {blur(), blur()};
    t.clips.emplace_back(a);
    clip::AdjustmentLayerClip bare;
    bare.id = id(13);
    t.clips.emplace_back(bare);
    clip::NestedClip n;
    n.id = id(14);
    n.effects = {blur()};
    t.clips.emplace_back(n);
    clip::TextClip text;
    text.id = id(15);
    t.clips.emplace_back(text);
    clip::ColorMatteClip matte;
    matte.id = id(16);
    t.clips.emplace_back(matte);
    clip::CaptionClip caption;
    caption.id = id(17);
    t.clips.emplace_back(caption);
    auto plain = media_clip(18, 100, 9, 10);
    t.clips.emplace_back(plain);

    types::ProjectState p;
    auto s = sequence(1, "Main");
    s.tracks.push_back(t);
    p.sequences.push_back(s);
    return p;
}

TEST(ClipEffectsExtract, EntriesByKind) {
    const auto p = every_kind();
    const auto map = clip_effects::extract(p);
    std::vector<std::string> keys;
    for (const auto& [k, v] : map) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{id(10).to_string(), id(11).to_string(),
                                               id(12).to_string(), id(14).to_string()}));
    const auto& clips = p.sequences[0].tracks[0].clips;
    EXPECT_EQ(map.at(id(10).to_string()),
              (ClipEffectMeta{clips[0].get_if<clip::Clip>()->effects,
                              clips[0].get_if<clip::Clip>()->audio_effects}));
    EXPECT_EQ(map.at(id(12).to_string()).video_effects.size(), 2u);
    EXPECT_TRUE(map.at(id(14).to_string()).audio_effects.empty());
    // A media clip with only video effects is written with that list alone.
    EXPECT_EQ(json::to_text(map.at(id(11).to_string()))->find("audio_effects"), std::string::npos);
}

TEST(ClipEffectsMerge, WholeListsReplacedOnlyWhereTheKindHoldsThem) {
    auto p = every_kind();
    const auto before = p;
    ClipEffectMap map;
    const auto only_video = ClipEffectMeta{{blur()}, {}};
    const auto both = ClipEffectMeta{{blur()}, {gate()}};
    map[id(10).to_string()] = only_video;  // clears the text's audio effects
    map[id(14).to_string()] = both;        // nested: the audio list is ignored
    for (unsigned k : {15u, 16u, 17u}) map[id(k).to_string()] = both;
    map[id(99).to_string()] = both;
    clip_effects::merge(p, map);

    const auto& clips = p.sequences[0].tracks[0].clips;
    const auto* m = clips[0].get_if<clip::Clip>();
    EXPECT_EQ(m->effects, only_video.video_effects);
    EXPECT_TRUE(m->audio_effects.empty());
    EXPECT_EQ(clips[4].get_if<clip::NestedClip>()->effects, both.video_effects);
    for (std::size_t i : {1u, 2u, 3u, 5u, 6u, 7u, 8u}) {
        EXPECT_EQ(clips[i], before.sequences[0].tracks[0].clips[i]) << i;
    }
}

TEST(ClipEffectsInsert, TwoEmptyListsStoreNothing) {
    ClipEffectMap map;
    map["k"] = ClipEffectMeta{{blur()}, {}};
    clip_effects::insert(map, "k", {}, {});
    EXPECT_EQ(map.at("k").video_effects.size(), 1u);
    const std::vector<types::AudioEffect> audio{gate()};
    clip_effects::insert(map, "k", {}, audio);
    EXPECT_EQ(map.at("k"), (ClipEffectMeta{{}, audio}));
}

TEST(ClipEffectMeta, ReadingRules) {
    EXPECT_EQ(*json::to_text(ClipEffectMeta{}), "{}");
    struct Case {
        const char* input;
        const char* outcome;
    };
    const Case cases[] = {
        {"{}", "{}"},
        {R"({"future":{"x":[null]}})", "{}"},
        {R"({"video_effects":null})", "invalid type: null, expected a sequence at line 1 column 21"},
        {R"({"audio_effects":[],"audio_effects":[]})",
         "duplicate field `audio_effects` at line 1 column 35"},
        {R"("x")", "invalid type: string \"x\", expected struct ClipEffectMeta at line 1 column 3"},
        {"null", "invalid type: null, expected struct ClipEffectMeta at line 1 column 4"},
    };
    for (const Case& c : cases) {
        const auto meta = json::from_text<ClipEffectMeta>(c.input);
        const std::string got = meta ? *json::to_text(*meta) : meta.error().to_string();
        EXPECT_EQ(got, c.outcome) << c.input;
    }
}

}  // namespace
}  // namespace tavik::bridge::sidecar
