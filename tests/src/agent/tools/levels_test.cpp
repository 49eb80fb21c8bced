// The levels a placement reports: how they are written into a receipt, the
// reasons they are unavailable without a measurement, and why a clip's
// sound does not play.

#include "agent/tools/levels.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"

namespace tavik::commands::agent_tools::levels {
namespace {

using nlohmann::json;
using state::editor::clip_fixture::sec;
using state::editor::clip_fixture::uid;

TEST(Levels, InsertedIntoTheReceipt) {
    json receipt = json::object();
    insert_levels(receipt, SourceLevels{Levels{-23.04, -18.96, -1.0}, {}}, "basis", uid(5), 0);
    EXPECT_EQ(receipt["levels"], (json{{"basis", "basis"},
                                      {"clip_id", uid(5).to_string()},
                                      {"integrated_lufs", -23.0},
                                      {"max_momentary_lufs", -19.0},
                                      {"true_peak_dbtp", -1.0}}));
    // An offset moves every reading; silence says so.
    json silent = json::object();
    insert_levels(silent, SourceLevels{Levels{std::nullopt, std::nullopt, -3.0}, {}}, "b", std::nullopt, -6);
    EXPECT_EQ(silent["levels"], (json{{"basis", "b"},
                                     {"integrated_lufs", nullptr},
                                     {"max_momentary_lufs", nullptr},
                                     {"silent", true},
                                     {"true_peak_dbtp", -9.0}}));
    json missing = json::object();
    insert_levels(missing, SourceLevels{std::nullopt, "the media is offline"}, "b", uid(5), 0);
    EXPECT_EQ(missing, (json{{"levels", nullptr}, {"levels_unavailable", "the media is offline"}}));
    // A muted clip reports no levels whatever was measured.
    json muted = json::object();
    insert_levels(muted, SourceLevels{Levels{-20.0, -18.0, -3.0}, {}}, false, "b", uid(5), 0);
    EXPECT_EQ(muted, (json{{"levels", nullptr}, {"levels_unavailable", "the clip is muted"}}));
    // A clip gain of +6 dB over a source at -20.3 LUFS.
    json gained = json::object();
    insert_levels(gained, SourceLevels{Levels{-20.3, -17.25, -6.0}, {}}, true, "b", std::nullopt, 6.0);
    EXPECT_EQ(gained["levels"]["integrated_lufs"], -14.3);
    EXPECT_EQ(gained["levels"]["max_momentary_lufs"], -11.3);  // halves away from zero
    EXPECT_EQ(gained["levels"]["true_peak_dbtp"], 0.0);
}

TEST(Levels, RangesLongerThanAMinuteAreLeftToTheProgramMeter) {
    types::MediaItem item;
    item.media_info.has_audio = true;
    EXPECT_EQ(precheck(item, 0, 90),
              "the used range is 90.0 s; levels are measured inline for ranges up to 60 s \u2014 measure_loudness "
              "reads the sequence");
    EXPECT_EQ(precheck(item, 0, 120), precheck(item, 10, 130));
    EXPECT_EQ(precheck(item, 5, 65), std::nullopt);  // exactly 60 s
}

TEST(Levels, CachedByMediaPathAndWholeMillisecondsAndEmptiedWhenFull) {
    types::MediaItem item;
    item.id = uid(31);
    item.file_path = "/footage/cache.wav";
    const Levels read{-23.0, -20.0, -3.0};
    remember(levels_key(item, 1.0, 2.0), read);
    // 1.0004 rounds to the same millisecond; a millisecond more is another range.
    EXPECT_EQ(cached(levels_key(item, 1.0004, 1.9996)), read);
    EXPECT_EQ(cached(levels_key(item, 1.001, 2.0)), std::nullopt);
    EXPECT_EQ(cached(levels_key(item, 1.0, 2.001)), std::nullopt);
    auto relinked = item;
    relinked.file_path = "/footage/other.wav";
    EXPECT_EQ(cached(levels_key(relinked, 1.0, 2.0)), std::nullopt);

    // Fill to the limit with fresh ranges; the store after that empties the
    // cache first, so only the newest range is left.
    std::vector<LevelsKey> kept;
    for (int n = 0; cached_count() < kLevelsCacheSize; ++n) {
        const std::size_t before = cached_count();
        kept.push_back(levels_key(item, 100.0 + n, 101.0 + n));
        remember(kept.back(), read);
        if (cached_count() < before) kept = {kept.back()};
    }
    for (const LevelsKey& key : kept) EXPECT_EQ(cached(key), read);
    const LevelsKey newest = levels_key(item, 5000.0, 5001.0);
    remember(newest, Levels{-30.0, std::nullopt, -9.0});
    EXPECT_EQ(cached_count(), 1u);
    EXPECT_EQ(cached(kept.front()), std::nullopt);
    EXPECT_EQ(cached(kept.back()), std::nullopt);
    EXPECT_EQ(cached(newest), (Levels{-30.0, std::nullopt, -9.0}));
}

TEST(Levels, UnavailableBeforeAnyMeasurement) {
    auto state = state::app::testing::make_main_state("Film");
    ipc::testing::FakeApp app;
    types::MediaItem item;
    item.id = uid(7);
    item.file_path = "/footage/a.wav";
    item.media_info.has_audio = true;
    const auto measure = [&](types::MediaItem media, double in, double out) {
        return runtime::block_on(measure_source(app, state, std::move(media), in, out)).unavailable;
    };
    EXPECT_EQ(measure(item, 0, 61.3),
              "the used range is 61.3 s; levels are measured inline for ranges up to 60 s \u2014 measure_loudness "
              "reads the sequence");
    EXPECT_EQ(measure(item, 0, 10), "the MLT audio runtime is not available");
    auto offline = item;
    offline.is_offline = true;
    EXPECT_EQ(measure(offline, 0, 10), "the media is offline");
    auto silent = item;
    silent.media_info.has_audio = false;
    EXPECT_EQ(measure(silent, 0, 10), "the media has no audio");
}

TEST(Levels, SilencedReasons) {
    using state::editor::clip_fixture::media;
    using state::editor::clip_fixture::track;
    auto s = state::editor::clip_fixture::sequence({track(1, types::TrackType::Video), track(2, types::TrackType::Audio)});
    s.tracks[0].name = "V1";
    auto on_audio = media(20, 2, sec(0), sec(1));
    EXPECT_EQ(silenced_reason(s, on_audio, nullptr), std::nullopt);
    auto muted = on_audio;
    muted.audio_muted = true;
    EXPECT_EQ(silenced_reason(s, muted, nullptr), "the clip's audio is muted");
    auto off = on_audio;
    off.is_enabled = false;
    EXPECT_EQ(silenced_reason(s, off, nullptr), "the clip is disabled");
    types::MediaItem quiet;
    EXPECT_EQ(silenced_reason(s, on_audio, &quiet), "the media has no audio");
    // A picture on a video lane: its own sound needs an audio lane to pair.
    auto picture = media(10, 1, sec(0), sec(1));
    EXPECT_EQ(silenced_reason(s, picture, nullptr), std::nullopt);
    s.tracks.pop_back();
    EXPECT_EQ(silenced_reason(s, picture, nullptr), no_audio_lane_warning("V1"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::levels
