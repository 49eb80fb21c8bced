// Lane numbers in track names, the audio lane paired with a video lane, the
// source range a placement uses, and media placed from the bin on a project
// window.

#include "agent/tools/tools_av_link.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "agent/tools/tools_graphics_preview.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::tools_av_link {
namespace {

using state::editor::clip_fixture::uid;
using types::TrackType;

TEST(ToolsAvLink, LaneNumbers) {
    struct Case {
        std::string_view name;
        char letter;
        std::optional<std::uint32_t> number;
    };
    const Case cases[] = {
        {"V2", 'V', 2},           {" v 12 ", 'V', 12},   {"V+3", 'V', 3},   {"a4", 'A', 4},
        {"V4294967295", 'V', 4294967295U},                {"V4294967296", 'V', std::nullopt},
        {"V0", 'V', std::nullopt}, {"V", 'V', std::nullopt}, {"V+", 'V', std::nullopt},
        {"V2a", 'V', std::nullopt}, {"V-2", 'V', std::nullopt}, {"A2", 'V', std::nullopt},
        {"Video 2", 'V', std::nullopt}, {"Video 1", 'V', std::nullopt}, {"", 'V', std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(lane_number(c.name, c.letter), c.number) << c.name;
}

types::Track lane(int id, TrackType type, std::string name) {
    types::Track t;
    t.id = uid(id);
    t.track_type = type;
    t.name = std::move(name);
    return t;
}

TEST(ToolsAvLink, PairsByNameThenByPosition) {
    types::Sequence s;
    s.tracks = {lane(1, TrackType::Video, "V1"), lane(2, TrackType::Video, "V2"), lane(3, TrackType::Video, "Top"),
                lane(4, TrackType::Audio, "A2"), lane(5, TrackType::Audio, "Music"), lane(6, TrackType::Audio, "A2")};
    // V2 pairs with the first A2 although it is the first audio track.
    EXPECT_EQ(corresponding_audio_track(s, s.tracks[1]), uid(4));
    // V1 has no A1: the first audio track by position.
    EXPECT_EQ(corresponding_audio_track(s, s.tracks[0]), uid(4));
    // An unnumbered third video track: the third audio track.
    EXPECT_EQ(corresponding_audio_track(s, s.tracks[2]), uid(6));
    s.tracks.pop_back();
    EXPECT_EQ(corresponding_audio_track(s, s.tracks[2]), std::nullopt);
}

types::MediaItem media_with(std::string file_name, double duration, std::uint32_t width, bool audio) {
    types::MediaItem item;
    item.id = uid(90);
    item.file_name = file_name;
    item.file_path = "/footage/" + file_name;
    item.media_info.duration = duration;
    item.media_info.width = width;
    item.media_info.height = width == 0 ? 0 : 1080;
    item.media_info.has_audio = audio;
    return item;
}

TEST(ToolsAvLink, SourceRanges) {
    const auto video = media_with("a.mp4", 10.0, 1920, true);
    const auto still = media_with("a.png", 0, 1920, false);
    struct Case {
        const char* name;
        const types::MediaItem& media;
        double fps;
        std::optional<double> in;
        std::optional<double> out;
        std::optional<std::pair<double, double>> range;
        std::string error;
    };
    const Case cases[] = {
        {"the whole media", video, 25, std::nullopt, std::nullopt, std::pair{0.0, 10.0}, ""},
        {"a still counts 5 s", still, 25, std::nullopt, std::nullopt, std::pair{0.0, 5.0}, ""},
        {"any range of a still", still, 25, 2.0, 60.0, std::pair{2.0, 60.0}, ""},
        {"1 ms past the end", video, 25, 0.0, 10.001, std::pair{0.0, 10.001}, ""},
        {"only one end", video, 25, std::nullopt, 3.0, std::nullopt,
         "Agent tool rejected: source_in_sec and source_out_sec must be given together"},
        {"no length", video, 25, 3.0, 3.0, std::nullopt,
         "Agent tool rejected: invalid source range: 3s -> 3s; the clip needs a finite, positive length"},
        {"before the start", video, 25, -0.5, 3.0, std::nullopt,
         "Agent tool rejected: invalid source range: -0.5s -> 3s; the clip needs a finite, positive length"},
        {"past the last frame", video, 25, 0.0, 10.0011, std::nullopt,
         "Agent tool rejected: source_out_sec 10.0011s is past the media's 10s (its last frame ends at "
         "10.000000s)"},
    };
    for (const auto& c : cases) {
        const auto got = resolve_source_range(c.media, c.fps, c.in, c.out);
        if (c.range) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
            EXPECT_EQ(*got, *c.range) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().to_string(), c.error) << c.name;
        }
    }
    // The last frame of 10.01 s at 24 fps ends at 241 / 24 s.
    const auto odd = media_with("b.mp4", 10.01, 1920, false);
    const auto past = resolve_source_range(odd, 24, 0.0, 10.1);
    ASSERT_FALSE(past);
    EXPECT_NE(past.error().to_string().find("(its last frame ends at 10.041667s)"), std::string::npos);
}

TEST(ToolsAvLink, MediaEndsAtItsLastFrameAtTheSequenceRate) {
    // 10 s of 25 fps media on a 30 fps sequence: the last frame ends at
    // 300 / 30 = 10 s, and a millisecond of slack is allowed past it.
    const auto media = media_with("c.mp4", 10.0, 1920, true);
    EXPECT_TRUE(resolve_source_range(media, 30, 0.0, 10.0005));
    const auto past = resolve_source_range(media, 30, 0.0, 10.002);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().to_string(), "Agent tool rejected: source_out_sec 10.002s is past the media's 10s (its "
                                        "last frame ends at 10.000000s)");
    // Without a sequence rate the media's own length is the end.
    EXPECT_FALSE(resolve_source_range(media, 0, 0.0, 10.002));
    EXPECT_TRUE(resolve_source_range(media, 0, 0.0, 10.0009));
    // Bounds that are not numbers never pass.
    const double nan = std::nan("");
    EXPECT_FALSE(resolve_source_range(media, 30, nan, 2.0));
    EXPECT_FALSE(resolve_source_range(media, 30, 0.0, std::numeric_limits<double>::infinity()));
}

types::clip::Clip placed(int id, int track, double in, double out) {
    const auto at = [](double seconds) { return types::Time::from_rational(static_cast<std::int64_t>(seconds * 1000), 1000); };
    return state::editor::clip_fixture::media(id, track, at(in), at(out));
}

TEST(ToolsAvLink, LinkedPartnerToCut) {
    types::Sequence s;
    s.tracks = {lane(1, TrackType::Video, "V1"), lane(2, TrackType::Audio, "A1"), lane(3, TrackType::Audio, "A2")};
    auto picture = placed(10, 1, 2, 6);
    picture.linked_clip_id = uid(20);
    auto sound = placed(20, 2, 2, 6);
    sound.linked_clip_id = uid(10);
    auto loose = placed(11, 1, 8, 9);
    auto stray = placed(12, 1, 10, 12);
    stray.linked_clip_id = uid(99);  // names no clip
    s.tracks[0].clips = {picture, loose, stray};
    s.tracks[1].clips = {sound};
    struct Case {
        const char* name;
        int clip;
        double at;
        std::optional<utils::Uuid> partner;
    };
    const Case cases[] = {
        {"inside the partner", 10, 3.5, uid(20)},
        {"from the audio side", 20, 3.5, uid(10)},
        {"at the partner's start", 10, 2, std::nullopt},
        {"at the partner's end", 10, 6, std::nullopt},
        {"outside the partner", 10, 7, std::nullopt},
        {"no partner", 11, 8.5, std::nullopt},
        {"a partner that is not there", 12, 11, std::nullopt},
        {"no such clip", 77, 3, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(linked_partner_to_cut(s, uid(c.clip), c.at), c.partner) << c.name;
    s.tracks[1].is_locked = true;
    EXPECT_EQ(linked_partner_to_cut(s, uid(10), 3.5), std::nullopt) << "a locked lane is not cut";
}

TEST(ToolsAvLink, LinkedRippleAfterInsert) {
    types::Sequence s;
    s.tracks = {lane(1, TrackType::Video, "V1"), lane(2, TrackType::Audio, "A1")};
    s.tracks[0].clips = {placed(10, 1, 1.5, 4)};
    const auto ripple = linked_ripple_after_insert(s, uid(10), {uid(1), uid(2)});
    ASSERT_TRUE(ripple) << ripple.error().to_string();
    const auto* command = std::get_if<edit::LinkedRipple>(&*ripple);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->at, types::Time::from_rational(3, 2));
    EXPECT_EQ(command->delta, (types::Time{5, 2})) << "reduced";
    EXPECT_EQ(command->exclude_track_ids, (std::vector<utils::Uuid>{uid(1), uid(2)}));
    for (const auto& id : {std::optional<utils::Uuid>{}, std::optional<utils::Uuid>{uid(77)}}) {
        const auto refused = linked_ripple_after_insert(s, id, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(),
                  "Agent tool rejected: insert: the editor returned no clip to open the other tracks around");
    }
}

TEST(ToolsAvLink, LoneClipReceipt) {
    EXPECT_EQ(lone_clip_receipt(3, uid(10)).dump(),
              R"({"clip_count":3,"clip_id":")" + uid(10).to_string() + R"(","linked_audio_clip_id":null,"ok":true})");
    EXPECT_EQ(lone_clip_receipt(0, std::nullopt).dump(),
              R"({"clip_count":0,"clip_id":null,"linked_audio_clip_id":null,"ok":true})");
}

using Json = nlohmann::json;

class AddClipFromMedia : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&sequence_undo::register_commands});
        types::Sequence sequence;
        sequence.id = uid(40);
        sequence.fps = 25;
        sequence.tracks = {lane(1, TrackType::Video, "V1"), lane(2, TrackType::Audio, "A1"),
                           lane(3, TrackType::Caption, "Subtitles")};
        types::MediaItem both = media_with("interview.mov", 8, 1920, true);
        both.id = uid(91);
        types::MediaItem silent = media_with("broll.mp4", 8, 1920, false);
        silent.id = uid(92);
        types::MediaItem sound = media_with("music.wav", 8, 0, true);
        sound.id = uid(93);
        edit([&](types::ProjectState& p) {
            p.media_items = {both, silent, sound};
            p.sequences = {sequence};
            p.active_sequence_id = sequence.id;
        });
    }

    Result<Json> place(std::string media, std::string track, double start) {
        AddClipArgs args;
        args.media_id = std::move(media);
        args.track_id = std::move(track);
        args.start_sec = start;
        auto text = runtime::block_on(add_clip_from_media(app_, state_, std::move(args), false));
        if (!text) return std::unexpected(std::move(text.error()));
        return Json::parse(*text);
    }
    const types::Track& track(std::size_t i) {
        project_ = project();
        return project_.sequences[0].tracks[i];
    }

    types::ProjectState project_;
};

TEST_F(AddClipFromMedia, PictureAndSoundLandLinkedAsOneUndoStep) {
    const auto receipt = place("interview", "v1", 2);
    ASSERT_TRUE(receipt) << receipt.error().to_string();
    ASSERT_EQ(track(0).clips.size(), 1u);
    ASSERT_EQ(track(1).clips.size(), 1u);
    // One snapshot: each track() call reloads the project.
    const auto& tracks = project_.sequences[0].tracks;
    const auto* picture = tracks[0].clips[0].get_if<types::clip::Clip>();
    const auto* sound = tracks[1].clips[0].get_if<types::clip::Clip>();
    ASSERT_TRUE(picture && sound);
    EXPECT_EQ((*receipt)["clip_id"], picture->id.to_string());
    EXPECT_EQ((*receipt)["linked_audio_clip_id"], sound->id.to_string());
    EXPECT_EQ((*receipt)["clip_count"], 2);
    EXPECT_EQ((*receipt)["ok"], true);
    EXPECT_EQ(picture->linked_clip_id, sound->id);
    EXPECT_EQ(picture->timeline_in, sound->timeline_in);
    EXPECT_EQ(picture->timeline_out, types::Time::from_rational(10, 1));
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", Json::object());
    EXPECT_TRUE(track(0).clips.empty());
    EXPECT_TRUE(track(1).clips.empty());
}

TEST_F(AddClipFromMedia, ALoneClipAndTheLanesThatRefuse) {
    const auto lone = place("broll.mp4", "V1", 0);
    ASSERT_TRUE(lone) << lone.error().to_string();
    EXPECT_TRUE((*lone)["linked_audio_clip_id"].is_null());
    EXPECT_EQ((*lone)["levels_unavailable"], "the media has no audio");
    EXPECT_EQ(track(0).clips.size(), 1u);
    EXPECT_EQ(undo_entries(), 1u);

    struct Case {
        std::string media;
        std::string track;
        std::string error;
    };
    const Case cases[] = {
        {"music.wav", "V1", "'music.wav' has no video stream, so it would land on V1 as a blank block"},
        {"broll.mp4", "A1", "'broll.mp4' has no audio stream, so it would land on A1 as a blank block"},
        {"interview.mov", "Subtitles", "'interview.mov' has no media stream, so it would land on Subtitles as a blank block"},
        {"broll.mp4", uid(77).to_string(), "track not found in the active sequence: " + uid(77).to_string()},
    };
    for (const auto& c : cases) {
        const auto refused = place(c.media, c.track, 0);
        ASSERT_FALSE(refused) << c.media;
        EXPECT_EQ(refused.error().to_string(), "Agent tool rejected: " + c.error);
    }
    EXPECT_EQ(undo_entries(), 1u);

    // Sound on an audio lane: no pairing is tried.
    const auto music = place("music.wav", "A1", 0);
    ASSERT_TRUE(music) << music.error().to_string();
    EXPECT_TRUE((*music)["linked_audio_clip_id"].is_null());
    EXPECT_EQ(track(1).clips.size(), 1u);
}

TEST_F(AddClipFromMedia, WithoutAnAudioLaneThePictureLandsAlone) {
    edit([](types::ProjectState& p) { p.sequences[0].tracks.erase(p.sequences[0].tracks.begin() + 1); });
    const auto receipt = place("interview.mov", "V1", 0);
    ASSERT_TRUE(receipt) << receipt.error().to_string();
    EXPECT_EQ((*receipt)["levels_unavailable"],
              "no audio lane pairs with video lane V1, so the media's sound does not play; place it on an audio "
              "lane to hear it");
    EXPECT_EQ(track(0).clips.size(), 1u);
}

// Insert mode: the material at and after the start moves by the clip's
// length on the lane, and the lanes of linked partners move with it.
class InsertClipFromMedia : public AddClipFromMedia {
protected:
    void SetUp() override {
        AddClipFromMedia::SetUp();
        // V1: picture 50 at 4..6 s linked to sound 51 on A1 at 4..6 s.
        auto picture = placed(50, 1, 4, 6);
        picture.linked_clip_id = uid(51);
        picture.is_linked = true;
        auto sound = placed(51, 2, 4, 6);
        sound.linked_clip_id = uid(50);
        sound.is_linked = true;
        edit([&](types::ProjectState& p) {
            p.sequences[0].tracks[0].clips = {picture};
            p.sequences[0].tracks[1].clips = {sound};
        });
    }
    ToolOutcome tool(const std::string& name, const std::string& media, const std::string& lane, double start) {
        const Json args{{"media_id", media}, {"track_id", lane}, {"start_sec", start}};
        return runtime::block_on(execute_tool(name, args.dump(), app_, state_, false));
    }
    types::Time start_of(std::size_t lane, const utils::Uuid& id) {
        for (const auto& item : track(lane).clips) {
            if (item.id() == id) return item.timeline_in();
        }
        ADD_FAILURE() << "no clip " << id.to_string();
        return {};
    }
};

TEST_F(InsertClipFromMedia, ALoneInsertOpensTheLinkedLanesAsOneUndoStep) {
    const auto outcome = tool("insert_clip_from_media", "broll.mp4", "V1", 4);
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    // The 8 s clip at 4 s pushes the picture to 12 s and its sound with it.
    EXPECT_EQ(start_of(0, uid(50)), types::Time::from_rational(12, 1));
    EXPECT_EQ(start_of(1, uid(51)), types::Time::from_rational(12, 1));
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", Json::object());
    EXPECT_EQ(track(0).clips.size(), 1u);
    EXPECT_EQ(start_of(0, uid(50)), types::Time::from_rational(4, 1));
    EXPECT_EQ(start_of(1, uid(51)), types::Time::from_rational(4, 1));
}

TEST_F(InsertClipFromMedia, ALinkedPairInsertsOnBothLanes) {
    const auto outcome = tool("insert_clip_from_media", "interview.mov", "V1", 4);
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json receipt = Json::parse(outcome.result);
    ASSERT_TRUE(receipt["clip_id"].is_string());
    ASSERT_TRUE(receipt["linked_audio_clip_id"].is_string());
    EXPECT_EQ(receipt["clip_count"], 4);
    // Without the MLT runtime the sound is not measured, and the call still
    // succeeds.
    EXPECT_EQ(receipt["levels_unavailable"], "the MLT audio runtime is not available");
    EXPECT_EQ(start_of(0, *utils::Uuid::parse(receipt["clip_id"].get<std::string>())), types::Time::from_rational(4, 1));
    EXPECT_EQ(start_of(0, uid(50)), types::Time::from_rational(12, 1));
    EXPECT_EQ(start_of(1, uid(51)), types::Time::from_rational(12, 1));
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", Json::object());
    EXPECT_EQ(track(0).clips.size(), 1u);
    EXPECT_EQ(track(1).clips.size(), 1u);
    EXPECT_EQ(start_of(1, uid(51)), types::Time::from_rational(4, 1));
}

TEST_F(InsertClipFromMedia, OverwriteMovesNothingAndTheSecondPlacementCoversTheFirst) {
    const auto first = tool("add_clip_from_media", "broll.mp4", "V1", 0);
    ASSERT_FALSE(first.is_error) << first.result;
    EXPECT_EQ(start_of(1, uid(51)), types::Time::from_rational(4, 1));
    const auto second = tool("add_clip_from_media", "broll.mp4", "V1", 0);
    ASSERT_FALSE(second.is_error) << second.result;
    const auto& lane = track(0).clips;
    ASSERT_EQ(lane.size(), 1u) << "the 8 s clip covers the picture at 4 s and the first placement";
    EXPECT_EQ(lane[0].id().to_string(), Json::parse(second.result)["clip_id"]);
    EXPECT_EQ(start_of(1, uid(51)), types::Time::from_rational(4, 1));
    const auto unreadable = tool("insert_clip_from_media", "", "V1", 0);
    EXPECT_TRUE(unreadable.is_error);
    const auto early = tool("insert_clip_from_media", "broll.mp4", "V1", -1);
    EXPECT_EQ(Json::parse(early.result)["error"], "Agent tool rejected: start_sec must be >= 0, got -1");
    EXPECT_EQ(undo_entries(), 2u) << "the two placements, nothing for the refusals";
    const auto missing = runtime::block_on(execute_tool("insert_clip_from_media", R"({"media_id":"broll.mp4"})", app_, state_, false));
    EXPECT_TRUE(Json::parse(missing.result)["error"].get<std::string>().starts_with(
        "invalid args for insert_clip_from_media: missing field `track_id`"))
        << missing.result;
    // The start has no default: a placement without one is refused under
    // the tool's own name, and nothing lands.
    const auto no_start = runtime::block_on(
        execute_tool("add_clip_from_media", R"({"media_id":"broll.mp4","track_id":"V1"})", app_, state_, false));
    EXPECT_TRUE(no_start.is_error);
    EXPECT_TRUE(Json::parse(no_start.result)["error"].get<std::string>().starts_with(
        "invalid args for add_clip_from_media: missing field `start_sec`"))
        << no_start.result;
    EXPECT_EQ(undo_entries(), 2u);
}

TEST_F(InsertClipFromMedia, AnInsertInsideALinkedClipKeepsTheHalvesPaired) {
    struct Case {
        const char* media;
        bool pair;
    };
    for (const Case c : {Case{"broll.mp4", false}, Case{"interview.mov", true}}) {
        const auto outcome = tool("insert_clip_from_media", c.media, "V1", 5);
        ASSERT_FALSE(outcome.is_error) << c.media << outcome.result;
        const Json receipt = Json::parse(outcome.result);
        const auto project_now = project();
        const auto& tracks = project_now.sequences[0].tracks;
        auto at = [&](std::size_t lane, double sec) -> const types::clip::Clip* {
            for (const auto& item : tracks[lane].clips) {
                const auto* clip = item.get_if<types::clip::Clip>();
                if (clip != nullptr && std::abs(clip->timeline_in.to_seconds() - sec) < 1e-6) return clip;
            }
            return nullptr;
        };
        const auto* picture_right = at(0, 13);
        const auto* sound_right = at(1, 13);
        const auto* inserted = at(0, 5);
        ASSERT_TRUE(picture_right && sound_right && inserted) << c.media;
        EXPECT_EQ(picture_right->linked_clip_id, sound_right->id) << c.media;
        EXPECT_EQ(sound_right->linked_clip_id, picture_right->id) << c.media;
        EXPECT_EQ(at(0, 4)->linked_clip_id, uid(51)) << c.media;
        EXPECT_EQ(at(1, 4)->linked_clip_id, uid(50)) << c.media;
        EXPECT_EQ(inserted->id.to_string(), receipt["clip_id"]) << c.media;
        if (c.pair) {
            const auto* sound = at(1, 5);
            ASSERT_TRUE(sound != nullptr);
            EXPECT_EQ(inserted->linked_clip_id, sound->id);
            EXPECT_EQ(sound->linked_clip_id, inserted->id);
        } else {
            EXPECT_FALSE(inserted->linked_clip_id.has_value());
        }
        ok("undo", Json::object());
        EXPECT_EQ(track(0).clips.size(), 1u) << "one undo step takes the cut back too";
        EXPECT_EQ(track(1).clips.size(), 1u);
    }
}

TEST_F(AddClipFromMedia, PlacingTheStudiedReferenceCarriesTheNote) {
    const double times[] = {0.0, 1.0};
    tools_graphics_preview::note_study("/footage/interview.mov", times, {});
    const auto reference = place("interview.mov", "V1", 0);
    const auto other = place("broll.mp4", "V1", 20);
    // The study is process-wide: leave one no project of these tests holds.
    tools_graphics_preview::note_study("/nowhere/studied-by-placement-test.mp4", times, {});
    ASSERT_TRUE(reference) << reference.error().to_string();
    EXPECT_EQ((*reference)["note"], tools_graphics_preview::kPlacedReferenceNote);
    ASSERT_TRUE(other) << other.error().to_string();
    EXPECT_FALSE(other->contains("note"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_av_link
