// Whether a sidecar is worth a file.

#include "bridge/sidecar/meta_empty.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace tavik::bridge::sidecar {
namespace {

TEST(IsMetaEmpty, WhatCountsAndWhatDoesNot) {
    const utils::Uuid some = *utils::Uuid::parse("3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e");
    const std::string key = some.to_string();
    struct Case {
        const char* what;
        std::function<void(AppMeta&)> set;
        bool empty;
    };
    const Case cases[] = {
        {"nothing", [](AppMeta&) {}, true},
        {"version", [](AppMeta& m) { m.version = 3; }, true},
        {"project id", [](AppMeta& m) { m.project_id = "p"; }, true},
        {"sequence names", [&](AppMeta& m) { m.sequence_names[key] = "Main"; }, true},
        {"empty name", [](AppMeta& m) { m.name = ""; }, true},
        {"name", [](AppMeta& m) { m.name = " "; }, false},
        {"empty scratch path", [](AppMeta& m) { m.scratch_disk_path = ""; }, false},
        {"proxy profile", [](AppMeta& m) { m.proxy_profile = types::ProxyProfile::Performance; }, false},
        {"project colour", [](AppMeta& m) { m.project_color.emplace(); }, false},
        {"active sequence", [](AppMeta& m) { m.active_sequence_id = ""; }, false},
        {"server", [](AppMeta& m) { m.server = ServerLink{"p"}; }, false},
        {"folders", [&](AppMeta& m) { m.media_folders.push_back({some, "Bin", {}}); }, false},
        {"sequence ids", [&](AppMeta& m) { m.sequence_ids.push_back(key); }, false},
        {"previews", [](AppMeta& m) { m.vfx_previews.emplace_back(); }, false},
        {"track ui", [&](AppMeta& m) { m.track_ui[key] = {}; }, false},
        {"clip names", [&](AppMeta& m) { m.media_clip_names[key] = std::nullopt; }, false},
        {"media colour", [&](AppMeta& m) { m.media_color[key] = {}; }, false},
        {"media sar", [&](AppMeta& m) { m.media_sar[key] = 1; }, false},
        {"media folders", [&](AppMeta& m) { m.media_folder_ids[key] = some; }, false},
        {"sequence colour", [&](AppMeta& m) { m.sequence_color[key] = {}; }, false},
        {"time units", [&](AppMeta& m) { m.sequence_audio_time_units[key] = false; }, false},
        {"pixel aspect", [&](AppMeta& m) { m.sequence_pixel_aspect_ratio[key] = 1; }, false},
        {"field order", [&](AppMeta& m) { m.sequence_field_order[key] = {}; }, false},
        {"master volume", [&](AppMeta& m) { m.sequence_master_volume[key] = 1; }, false},
        {"clip effects", [&](AppMeta& m) { m.clip_effects[key] = {}; }, false},
        {"clip state", [&](AppMeta& m) { m.clip_state[key] = {}; }, false},
        {"markers", [&](AppMeta& m) { m.sequence_markers[key] = {}; }, false},
        {"active caption", [&](AppMeta& m) { m.sequence_active_caption[key] = {}; }, false},
        {"captions", [&](AppMeta& m) { m.sequence_captions[key] = {}; }, false},
    };
    for (const Case& c : cases) {
        AppMeta meta;
        meta.version = 2;
        c.set(meta);
        EXPECT_EQ(is_meta_empty(meta), c.empty) << c.what;
    }
}

}  // namespace
}  // namespace tavik::bridge::sidecar
