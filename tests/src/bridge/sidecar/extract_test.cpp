// Collecting a project's sidecar.

#include "bridge/sidecar/extract.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "rich_project.hpp"

namespace tavik::bridge::sidecar {
namespace {

using namespace testing;

TEST(ExtractAppMeta, KeysOfARichProject) {
    const auto p = rich_project();
    const ServerLink link{"remote-1"};
    const AppMeta m = extract_app_meta(p, link);
    const std::string main = id(kMain).to_string();
    const std::string other = id(kOther).to_string();
    const std::string interview = id(100).to_string();
    const std::string broll = id(101).to_string();

    EXPECT_EQ(m.version, 2u);
    EXPECT_FALSE(m.project_id);
    EXPECT_EQ(m.name, "Feature");
    EXPECT_EQ(m.server, link);
    EXPECT_EQ(m.media_folders, p.media_folders);
    EXPECT_EQ(m.media_clip_names,
              (std::map<std::string, std::optional<std::string>>{{interview, "Interview"},
                                                                 {broll, std::nullopt}}));
    EXPECT_EQ(m.media_color.size(), 1u);
    EXPECT_EQ(m.media_sar, (std::map<std::string, double>{{interview, 1.5}}));
    EXPECT_EQ(m.media_folder_ids.at(interview), id(300));
    EXPECT_EQ(m.scratch_disk_path, "/scratch");
    EXPECT_EQ(m.proxy_profile, types::ProxyProfile::Balanced);
    EXPECT_EQ(m.project_color, p.project_settings.color);
    EXPECT_EQ(m.vfx_previews.size(), 1u);
    EXPECT_EQ(m.sequence_color.count(other), 1u);
    EXPECT_EQ(m.sequence_color.count(main), 0u);
    EXPECT_EQ(m.sequence_audio_time_units, (std::map<std::string, bool>{{other, true}}));
    EXPECT_EQ(m.sequence_pixel_aspect_ratio, (std::map<std::string, float>{{other, 0.9f}}));
    EXPECT_EQ(m.sequence_field_order.at(other), types::FieldOrder::UpperFirst);
    EXPECT_EQ(m.sequence_master_volume, (std::map<std::string, double>{{other, 0.5}}));
    EXPECT_EQ(m.active_sequence_id, other);
    EXPECT_EQ(m.sequence_ids, (std::vector<std::string>{main, other}));
    EXPECT_EQ(m.sequence_names.at(main), "Main");
    EXPECT_EQ(m.sequence_markers.at(main).size(), 2u);
    EXPECT_EQ(m.sequence_markers.count(other), 0u);
    EXPECT_EQ(m.sequence_active_caption.at(main),
              p.sequences[0].active_caption_document_id->to_string());
    EXPECT_EQ(m.sequence_active_caption.count(other), 0u);
    EXPECT_TRUE(m.sequence_captions.empty());

    // Tracks: the coloured video track, the 90-high one, the caption and the audio track.
    EXPECT_EQ(m.track_ui.size(), 4u);
    // Clips: media 20 (transitions, label, group, wheel) and 21 (incoming
    // transition), the labelled matte, the graded adjustment layer, the
    // text and the caption clip.
    std::vector<std::string> kept;
    for (const auto& [k, v] : m.clip_state) kept.push_back(k);
    std::vector<std::string> expected;
    for (unsigned k : {20u, 21u, 22u, 23u, 24u, 25u}) expected.push_back(id(k).to_string());
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(m.clip_state.at(id(24).to_string()), p.sequences[0].tracks[1].clips[0]);
    EXPECT_EQ(m.clip_effects.size(), 2u);  // media clip 20 and the adjustment layer

    AppMeta attached = m;
    attached.sequence_captions["stale"] = {};
    attach_caption_documents_meta(attached, p);
    ASSERT_EQ(attached.sequence_captions.size(), 1u);
    EXPECT_EQ(attached.sequence_captions.at(main), p.sequences[0].caption_documents);
}

TEST(ExtractAppMeta, DefaultsAreNotStored) {
    types::ProjectState p;
    auto s = sequence(kMain, "Main");
    s.pixel_aspect_ratio = 1.0f + std::numeric_limits<float>::epsilon();
    s.master_volume = std::numeric_limits<double>::quiet_NaN();
    s.audio_time_units = false;
    p.sequences.push_back(s);
    auto inf = sequence(kOther, "Inf");
    inf.master_volume = std::numeric_limits<double>::infinity();
    inf.pixel_aspect_ratio = std::numeric_limits<float>::infinity();
    p.sequences.push_back(inf);
    auto item = media_item(100, "a.mov");
    item.media_info.pixel_aspect_ratio = 1.0 + std::numeric_limits<double>::epsilon();
    p.media_items.push_back(item);

    const AppMeta m = extract_app_meta(p, std::nullopt);
    EXPECT_FALSE(m.proxy_profile);
    EXPECT_FALSE(m.project_color);
    EXPECT_FALSE(m.scratch_disk_path);
    EXPECT_FALSE(m.server);
    EXPECT_TRUE(m.sequence_color.empty());
    EXPECT_TRUE(m.sequence_audio_time_units.empty());
    EXPECT_TRUE(m.sequence_pixel_aspect_ratio.empty());
    EXPECT_TRUE(m.sequence_field_order.empty());
    EXPECT_TRUE(m.sequence_master_volume.empty());
    EXPECT_TRUE(m.media_sar.empty());
    EXPECT_TRUE(m.media_color.empty());
    EXPECT_TRUE(m.media_folder_ids.empty());
    EXPECT_EQ(m.media_clip_names.size(), 1u);  // every item, its name or null
    EXPECT_TRUE(m.track_ui.empty());
    EXPECT_TRUE(m.clip_state.empty());
    EXPECT_FALSE(m.active_sequence_id);
    // What cannot be stored never stops the file from being written.
    EXPECT_TRUE(json::to_pretty_text(m));
}

TEST(ClipStateRules, WhichClipsAreKeptWhole) {
    namespace clip = types::clip;
    struct Case {
        const char* what;
        std::function<clip::ClipItem()> make;
        bool kept;
    };
    const auto media = [](auto change) {
        return [change] {
            auto c = media_clip(1, 2, 0, 4);
            change(c);
            return clip::ClipItem(c);
        };
    };
    const Case cases[] = {
        {"plain media", media([](clip::Clip&) {}), false},
        {"speed 2 at half length", media([](clip::Clip& c) {
             c.speed = types::Static<double>{2};
             c.timeline_out = secs(2);
         }), false},
        {"speed 2 at full length", media([](clip::Clip& c) { c.speed = types::Static<double>{2}; }),
         true},
        {"speed 3 on the tick grid", media([](clip::Clip& c) {
             c.speed = types::Static<double>{3};
             c.timeline_out = secs(4, 3);
         }), false},
        {"trimmed source", media([](clip::Clip& c) { c.source_out = secs(3); }), true},
        {"trimmed but frozen", media([](clip::Clip& c) {
             c.source_out = secs(3);
             c.freeze_frame = 1;
         }), false},
        {"keyframed speed", media([](clip::Clip& c) {
             c.speed = types::Animated<double>{{{secs(0), 2.0}}};
         }), false},
        {"zero speed", media([](clip::Clip& c) {
             c.speed = types::Static<double>{0};
         }), false},
        {"speed points", media([](clip::Clip& c) { c.source_speed_points.emplace(); }), true},
        {"masks", media([](clip::Clip& c) { c.masks.emplace_back(); }), true},
        {"grade masks", media([](clip::Clip& c) { c.color_ops.masks.emplace_back(); }), true},
        {"offset wheel", media([](clip::Clip& c) { c.color_ops.offset.emplace(); }), true},
        {"shadow wheel", media([](clip::Clip& c) { c.color_ops.shadow_color.emplace(); }), false},
        {"crossfade", media([](clip::Clip& c) { c.audio_crossfade_out.emplace(); }), true},
        {"effects only", media([](clip::Clip& c) {
             c.effects = {*types::VideoEffect::new_default("GaussianBlur")};
         }), false},
        {"text", [] { return clip::ClipItem(clip::TextClip{}); }, true},
        {"caption", [] { return clip::ClipItem(clip::CaptionClip{}); }, true},
        {"bare matte", [] { return clip::ClipItem(clip::ColorMatteClip{}); }, false},
        {"grouped matte", [] {
             clip::ColorMatteClip m;
             m.group_id = id(1);
             return clip::ClipItem(m);
         }, true},
        {"bare nested", [] { return clip::ClipItem(clip::NestedClip{}); }, false},
        {"nested with gamma", [] {
             clip::NestedClip n;
             n.color_ops.gamma.emplace();
             return clip::ClipItem(n);
         }, true},
        {"labelled adjustment", [] {
             clip::AdjustmentLayerClip a;
             a.label_color = "";
             return clip::ClipItem(a);
         }, true},
    };
    for (const Case& c : cases) {
        types::ProjectState p;
        auto s = sequence(kMain, "Main");
        s.tracks.push_back(track(10));
        s.tracks[0].clips.push_back(c.make());
        p.sequences.push_back(s);
        EXPECT_EQ(extract_app_meta(p, std::nullopt).clip_state.size(), c.kept ? 1u : 0u) << c.what;
    }
}

}  // namespace
}  // namespace tavik::bridge::sidecar
