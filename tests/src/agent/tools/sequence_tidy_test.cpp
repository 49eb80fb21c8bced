// The tidy check: drafts nobody sees, one picture spread over tracks,
// replayed seconds, black gaps (inside an export's range) and empty tracks.

#include "agent/tools/sequence_tidy.hpp"

#include <gtest/gtest.h>

#include "src/state/editor/edit_fixture.hpp"

namespace tavik::commands::agent_tools::sequence_tidy {
namespace {

namespace fx = state::editor::clip_fixture;
using nlohmann::json;
using types::Time;
using types::TrackType;

types::Track named(types::Track track, std::string name) {
    track.name = std::move(name);
    return track;
}

types::clip::Clip at_opacity(types::clip::Clip clip, types::AnimatableValue<double> opacity) {
    clip.opacity = std::move(opacity);
    return clip;
}

types::Animated<double> keys(std::initializer_list<double> values) {
    types::Animated<double> animated;
    std::int64_t t = 0;
    for (double v : values) animated.keyframes.push_back({Time::from_rational(t++, 1), v, {}});
    return animated;
}

std::vector<json> of_kind(const std::vector<json>& issues, std::string_view kind) {
    std::vector<json> out;
    for (const json& issue : issues) {
        if (issue.at("kind") == kind) out.push_back(issue);
    }
    return out;
}

TEST(SequenceTidy, HiddenClips) {
    std::vector<types::clip::ClipItem> clips;
    for (int i = 0; i < 45; ++i) {
        clips.push_back(at_opacity(fx::media(10 + i, 1, fx::sec(i), fx::sec(i + 1)), types::Static<double>{0}));
    }
    // Keyframes 1 then 0 are seen for a while; 0 and 0 never; no keyframes
    // and other kinds of clip never count.
    clips.push_back(at_opacity(fx::media(100, 1, fx::sec(50), fx::sec(51)), keys({1, 0})));
    clips.push_back(at_opacity(fx::media(101, 1, fx::sec(51), fx::sec(52)), keys({0, 0})));
    clips.push_back(at_opacity(fx::media(102, 1, fx::sec(52), fx::sec(53)), types::Animated<double>{}));
    types::clip::TextClip title = fx::text(103, 1, fx::sec(53), fx::sec(54));
    title.opacity = types::Static<double>{0};
    clips.push_back(title);
    const types::Sequence sequence = fx::sequence({named(fx::track(1, TrackType::Video, std::move(clips)), "V1")});
    const std::vector<json> hidden = of_kind(issues_with_gap_range(sequence, std::nullopt), "hidden_clips");
    ASSERT_EQ(hidden.size(), 1U);
    EXPECT_EQ(hidden[0].at("what"),
              "46 clips are at opacity 0 for their whole length: drafts nobody sees, still rendered and still on the "
              "timeline");
    ASSERT_EQ(hidden[0].at("clip_ids").size(), 40U);
    EXPECT_EQ(hidden[0].at("clip_ids")[0], fx::uid(10).to_string());
    // Keys in ascending order, compact.
    EXPECT_TRUE(hidden[0].dump().starts_with(R"({"clip_ids":[)"));
    EXPECT_EQ(hidden[0].at("fix"),
              "propose_edit remove_clips with these ids (a draft you still need: show it or delete it), then "
              "remove_empty_tracks");
}

TEST(SequenceTidy, PartsOfOnePictureOnTracksOfTheirOwn) {
    const Time start = Time::from_rational(5, 1);
    const Time end = Time::from_rational(8, 1);
    const types::Sequence three = fx::sequence(
        {named(fx::track(1, TrackType::Video, {fx::media(10, 1, fx::sec(0), fx::sec(10))}), "V1"),
         named(fx::track(2, TrackType::Video, {fx::text(20, 2, start, end)}), "V2"),
         named(fx::track(3, TrackType::Video, {fx::text(30, 3, start, end)}), "V3"),
         named(fx::track(4, TrackType::Video, {fx::text(40, 4, start, end)}), "V4")},
        24);
    const std::vector<json> parts = of_kind(issues_with_gap_range(three, std::nullopt), "parts_on_own_tracks");
    ASSERT_EQ(parts.size(), 1U);
    EXPECT_EQ(parts[0].at("what"), "3 clips on V2, V3, V4 tracks start together at 5.00 s: the parts of one picture, "
                                   "a track each");
    EXPECT_EQ(parts[0].at("clip_ids"),
              (json{fx::uid(20).to_string(), fx::uid(30).to_string(), fx::uid(40).to_string()}));

    types::Sequence two = three;
    two.tracks.pop_back();
    EXPECT_TRUE(of_kind(issues_with_gap_range(two, std::nullopt), "parts_on_own_tracks").empty());
}

TEST(SequenceTidy, Replays) {
    // Media 0-10 s then, back to back, from source second 8: 2 s again.
    auto replay = [](Time second_source_in, bool reverse) {
        types::clip::Clip second = fx::media(11, 1, fx::sec(10), fx::sec(15), second_source_in);
        second.reverse = reverse;
        return fx::sequence({named(
            fx::track(1, TrackType::Video, {fx::media(10, 1, fx::sec(0), fx::sec(10)), second}), "V1")});
    };
    const std::vector<json> found = of_kind(issues_with_gap_range(replay(fx::sec(8), false), std::nullopt), "replays");
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].at("what"), "at 10.00 s on V1 the picture goes back 2.00 s: the clip there starts at 8.00 s of "
                                   "it where the one before ended at 10.00 s, so those seconds play twice");
    EXPECT_EQ(found[0].at("clip_ids"), (json{fx::uid(11).to_string()}));
    EXPECT_TRUE(of_kind(issues_with_gap_range(replay(fx::sec(10), false), std::nullopt), "replays").empty());
    EXPECT_TRUE(of_kind(issues_with_gap_range(replay(fx::sec(8), true), std::nullopt), "replays").empty());
}

std::vector<std::string> gap_texts(const types::Sequence& sequence, std::optional<GapRange> range) {
    std::vector<std::string> out;
    for (const json& gap : of_kind(issues_with_gap_range(sequence, range), "black_gap")) out.push_back(gap.at("what"));
    return out;
}

TEST(SequenceTidy, BlackGaps) {
    auto covering = [](std::vector<std::pair<Time, Time>> spans, double fps = 25) {
        std::vector<types::clip::ClipItem> clips;
        int id = 10;
        for (const auto& [in, out] : spans) clips.push_back(fx::media(id++, 1, in, out));
        return fx::sequence({named(fx::track(1, TrackType::Video, std::move(clips)), "V1")}, fps);
    };
    const auto s = [](std::int64_t n, std::int64_t d = 1) { return Time::from_rational(n, d); };
    EXPECT_EQ(gap_texts(covering({{s(0), s(4)}, {s(5), s(9)}}), std::nullopt),
              (std::vector<std::string>{"4.00-5.00 s (25 frames): no visible video clip, so the cut is black there"}));
    // A third of a frame is nothing; three fifths count as one frame; the
    // 0.001 s tolerance of the frame grid leaves a hair's breadth alone.
    EXPECT_TRUE(gap_texts(covering({{s(0), s(4)}, {s(4) + s(1, 75), s(9)}}), std::nullopt).empty());
    EXPECT_EQ(gap_texts(covering({{s(0), s(4)}, {s(4) + s(3, 125), s(9)}}), std::nullopt).size(), 1U);
    EXPECT_NE(gap_texts(covering({{s(0), s(4)}, {s(4) + s(3, 125), s(9)}}), std::nullopt)[0].find("(1 frames)"),
              std::string::npos);
    EXPECT_TRUE(gap_texts(covering({{s(0), s(4)}, {s(4) + s(1, 1000), s(9)}}), std::nullopt).empty());
    // Within an export range, and from 0 before the first clip; nothing
    // after the last one.
    EXPECT_EQ(gap_texts(covering({{s(0), s(4)}, {s(10), s(12)}}), GapRange{6, 20}),
              (std::vector<std::string>{"6.00-10.00 s (100 frames): no visible video clip, so the cut is black there"}));
    EXPECT_EQ(gap_texts(covering({{s(2), s(4)}}), std::nullopt),
              (std::vector<std::string>{"0.00-2.00 s (50 frames): no visible video clip, so the cut is black there"}));

    // A hidden clip, or one on a hidden track, covers nothing.
    types::Sequence hidden = covering({{s(0), s(4)}, {s(5), s(9)}});
    hidden.tracks.push_back(named(
        fx::track(2, TrackType::Video, {at_opacity(fx::media(20, 2, s(4), s(5)), types::Static<double>{0})}), "V2"));
    EXPECT_EQ(gap_texts(hidden, std::nullopt).size(), 1U);
    types::Sequence invisible = covering({{s(0), s(4)}, {s(5), s(9)}});
    invisible.tracks.push_back(named(fx::track(2, TrackType::Video, {fx::media(20, 2, s(4), s(5))}), "V2"));
    EXPECT_TRUE(gap_texts(invisible, std::nullopt).empty());
    invisible.tracks.back().is_visible = false;
    EXPECT_EQ(gap_texts(invisible, std::nullopt).size(), 1U);
}

TEST(SequenceTidy, EmptyTracks) {
    auto layout = [](std::vector<std::string> video, std::vector<std::string> audio) {
        std::vector<types::Track> tracks;
        int id = 1;
        for (const std::string& name : video) tracks.push_back(named(fx::track(id++, TrackType::Video), name));
        for (const std::string& name : audio) tracks.push_back(named(fx::track(id++, TrackType::Audio), name));
        return fx::sequence(std::move(tracks));
    };
    auto empty_text = [](const types::Sequence& sequence) -> std::string {
        const std::vector<json> found = of_kind(issues_with_gap_range(sequence, std::nullopt), "empty_tracks");
        return found.empty() ? std::string() : found[0].at("what").get<std::string>();
    };
    EXPECT_EQ(empty_text(layout({"V1"}, {"A1"})), "");
    EXPECT_EQ(empty_text(layout({"V1", "V2", "V3"}, {"A1"})), "2 tracks hold no clip: V2, V3");
    EXPECT_EQ(empty_text(layout({"V1", "V2", "V3", "V4"}, {"A1", "A2", "A3", "A4"})), "6 tracks hold no clip: V2-A4");
    // A track that holds a clip is not empty; the first of a kind never is.
    types::Sequence held = layout({"V1", "V2"}, {"A1"});
    held.tracks[1].clips.push_back(fx::media(10, 2, fx::sec(0), fx::sec(1)));
    EXPECT_TRUE(empty_tracks(held).empty());
    const types::Sequence sequence = layout({"V1", "V2"}, {"A1", "A2"});
    const std::vector<const types::Track*> empty = empty_tracks(sequence);
    ASSERT_EQ(empty.size(), 2U);
    EXPECT_EQ(empty[0]->name, "V2");
    EXPECT_EQ(empty[1]->name, "A2");
}

TEST(SequenceTidy, ExportIssuesCheckGapsInsideTheRangeOnly) {
    const types::Sequence sequence = fx::sequence(
        {named(fx::track(1, TrackType::Video,
                         {fx::media(10, 1, fx::sec(0), fx::sec(4)), fx::media(11, 1, fx::sec(10), fx::sec(12))}),
               "V1")});
    types::export_::ExportSettings settings;
    settings.fps = 25;
    settings.range = types::export_::range::FullSequence{};
    auto whole = export_issues(sequence, settings);
    ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
    ASSERT_EQ(whole->size(), 1U);
    EXPECT_NE((*whole)[0].at("what").get<std::string>().find("4.00-10.00 s"), std::string::npos);

    settings.range = types::export_::range::Custom{6, 12};
    auto custom = export_issues(sequence, settings);
    ASSERT_TRUE(custom.has_value()) << custom.error().to_string();
    ASSERT_EQ(custom->size(), 1U);
    EXPECT_NE((*custom)[0].at("what").get<std::string>().find("6.00-10.00 s (100 frames)"), std::string::npos);

    settings.range = types::export_::range::Custom{0, 4};
    auto tidy = export_issues(sequence, settings);
    ASSERT_TRUE(tidy.has_value()) << tidy.error().to_string();
    EXPECT_TRUE(tidy->empty());

    settings.range = types::export_::range::Custom{20, 30};
    EXPECT_FALSE(export_issues(sequence, settings).has_value());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::sequence_tidy
