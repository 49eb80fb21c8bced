// Track display state in the sidecar: which tracks get an entry, how an
// entry is put back, and how one is read and written.

#include "bridge/sidecar/track_ui.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "project_fixture.hpp"

namespace tavik::bridge::sidecar {
namespace {

using namespace testing;
using types::AutomationMode;
using types::TrackType;

types::ProjectState project_with(std::vector<types::Track> tracks) {
    types::ProjectState p;
    auto s = sequence(1, "Main");
    s.tracks = std::move(tracks);
    p.sequences.push_back(std::move(s));
    return p;
}

TEST(TrackUiExtract, WhichTracksGetAnEntry) {
    struct Case {
        const char* what;
        std::function<void(types::Track&)> set;
        bool entry;
    };
    const Case cases[] = {
        {"default video track", [](types::Track&) {}, false},
        {"height 60.5", [](types::Track& t) { t.height = 60.5; }, true},
        {"override", [](types::Track& t) { t.height_override = 60; }, true},
        {"empty colour", [](types::Track& t) { t.color = ""; }, true},
        {"solo", [](types::Track& t) { t.is_solo = true; }, true},
        {"audio track", [](types::Track& t) { t.track_type = TrackType::Audio; }, true},
        {"caption track", [](types::Track& t) { t.track_type = TrackType::Caption; }, true},
        {"subtitle track", [](types::Track& t) { t.track_type = TrackType::Subtitle; }, true},
        {"automation", [](types::Track& t) { t.automation_mode = AutomationMode::Latch; }, true},
        {"sync lock off", [](types::Track& t) { t.sync_locked = false; }, true},
        {"muted, locked, hidden", [](types::Track& t) {
             t.is_muted = t.is_locked = true;
             t.is_visible = false;
         }, false},
    };
    for (const Case& c : cases) {
        auto t = track(7);
        c.set(t);
        const auto map = track_ui::extract(project_with({t}));
        EXPECT_EQ(map.size(), c.entry ? 1u : 0u) << c.what;
    }

    const auto map = track_ui::extract(project_with({track(7, TrackType::Audio)}));
    ASSERT_EQ(map.count(id(7).to_string()), 1u);
    EXPECT_EQ(map.at(id(7).to_string()), (TrackUiMeta{60, {}, {}, false, TrackType::Audio}));
}

TEST(TrackUiExtract, TheLaterOfTwoTracksSharingAnIdWins) {
    auto a = track(7, TrackType::Audio);
    auto b = track(7);
    b.color = "#112233";
    types::ProjectState p = project_with({a});
    auto s2 = sequence(2, "Other");
    s2.tracks.push_back(b);
    p.sequences.push_back(s2);
    const auto map = track_ui::extract(p);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->second.track_type, TrackType::Video);
    EXPECT_EQ(map.begin()->second.color, "#112233");

    track_ui::merge(p, map);
    EXPECT_EQ(p.sequences[0].tracks[0].track_type, TrackType::Video);
    EXPECT_EQ(p.sequences[0].tracks[0].color, "#112233");
}

TEST(TrackUiMerge, EntryReplacesStateAndKindOnlyWhenGiven) {
    auto t = track(7, TrackType::Audio);
    t.color = "#ffffff";
    t.sync_locked = true;
    t.height_override = 80;
    // An id with letters in it, so that its upper-case form differs.
    auto untouched = track(0xabc);
    untouched.color = "#000000";
    auto p = project_with({t, untouched});

    TrackUiMap map;
    map[id(7).to_string()] = TrackUiMeta{90, {}, {}, true, {}, AutomationMode::Touch, {}};
    std::string upper = id(0xabc).to_string();
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_NE(upper, id(0xabc).to_string());
    map[upper] = TrackUiMeta{10, {}, {}, true, TrackType::Audio};
    map[id(99).to_string()] = TrackUiMeta{10};
    track_ui::merge(p, map);

    const auto& got = p.sequences[0].tracks[0];
    EXPECT_EQ(got.height, 90);
    EXPECT_FALSE(got.height_override);
    EXPECT_FALSE(got.color);  // an entry without colour removes it
    EXPECT_FALSE(got.sync_locked);
    EXPECT_TRUE(got.is_solo);
    EXPECT_EQ(got.automation_mode, AutomationMode::Touch);
    EXPECT_EQ(got.track_type, TrackType::Audio);  // no kind in the entry: the text's stays
    EXPECT_EQ(p.sequences[0].tracks[1], untouched);  // an upper-case key matches nothing
}

TEST(TrackUiMeta, WrittenFormAndReadingRules) {
    EXPECT_EQ(*json::to_text(TrackUiMeta{60}),
              R"({"height":60.0,"color":null,"is_solo":false,"track_type":null})");
    EXPECT_EQ(*json::to_text(TrackUiMeta{60.5, 70, "", true, TrackType::Caption,
                                         AutomationMode::Read, false}),
              R"({"height":60.5,"height_override":70.0,"color":"","is_solo":true,)"
              R"("track_type":"caption","automation_mode":"read","sync_locked":false})");

    struct Case {
        const char* input;
        const char* outcome;
    };
    const Case cases[] = {
        {R"({"height":60})", R"({"height":60.0,"color":null,"is_solo":false,"track_type":null})"},
        {R"({"height":1,"height_override":null,"color":null,"track_type":null,"sync_locked":null,)"
         R"("automation_mode":"off","x":[1]})",
         R"({"height":1.0,"color":null,"is_solo":false,"track_type":null})"},
        {R"({"color":"#fff"})", "missing field `height` at line 1 column 16"},
        {R"({"height":null})", "invalid type: null, expected f64 at line 1 column 14"},
        {R"({"height":1,"is_solo":null})",
         "invalid type: null, expected a boolean at line 1 column 26"},
        {R"({"height":1,"height":2})", "duplicate field `height` at line 1 column 20"},
        {"7", "invalid type: integer `7`, expected struct TrackUiMeta at line 1 column 1"},
    };
    for (const Case& c : cases) {
        const auto meta = json::from_text<TrackUiMeta>(c.input);
        const std::string got = meta ? *json::to_text(*meta) : meta.error().to_string();
        EXPECT_EQ(got, c.outcome) << c.input;
    }
}

}  // namespace
}  // namespace tavik::bridge::sidecar
