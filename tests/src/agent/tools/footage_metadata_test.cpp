// The read-only footage search and media metadata tools: tokens, scores,
// excerpts, confidence and occurrences, scopes, pages and cursors; slates,
// camera families, media kinds, file dates and grouping hints, folder
// selection; and the analysis frame's argument and refusal results.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/executor_analysis.hpp"
#include "agent/tools/footage_search.hpp"
#include "agent/tools/media_metadata.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "types/project.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools {
namespace {

using json = nlohmann::json;
using namespace state::editor::clip_fixture;
using footage_search::SearchFootageArgs;
using media_metadata::AnalyzeMediaMetadataArgs;

types::MediaItem item(int id, std::string file_name, std::optional<std::string> description = {},
                      std::vector<std::string> tags = {}, std::optional<std::string> transcript = {}) {
    types::MediaItem m;
    m.id = uid(id);
    m.file_path = "/footage/day1/" + file_name;
    m.file_name = std::move(file_name);
    m.description = std::move(description);
    m.tags = std::move(tags);
    m.transcript = std::move(transcript);
    m.media_info.duration = 12;
    return m;
}

types::clip::Clip clip_of(int id, int media_id, std::int64_t in, std::int64_t out) {
    types::clip::Clip c = state::editor::clip_fixture::media(id, 1, sec(in), sec(out));
    c.media_ref = uid(media_id);
    return c;
}

json searched(const types::ProjectState& project, json args) {
    auto read = tavik::json::from_text<SearchFootageArgs>(args.dump());
    EXPECT_TRUE(read) << args;
    auto answer = footage_search::search_in(project, *read);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().to_string());
    return answer ? json::parse(*answer) : json();
}

std::string refused(const types::ProjectState& project, json args) {
    auto read = tavik::json::from_text<SearchFootageArgs>(args.dump());
    EXPECT_TRUE(read);
    auto answer = footage_search::search_in(project, *read);
    EXPECT_FALSE(answer);
    return answer ? std::string() : answer.error().to_string();
}

class FootageSearch : public ::testing::Test {
protected:
    void SetUp() override {
        project_.media_items = {
            item(1, "beach_wide.mov", "waves on a sandy beach at dusk", {"beach", "sunset"}),
            item(2, "interview.mov", "a woman sitting", {}, "we walked down to the beach every morning"),
            item(3, "city.mov", "traffic at night", {"city"}),
            item(4, "beach_close.mov", "close on the beach sand", {}),
        };
        types::Sequence s = state::editor::clip_fixture::sequence({track(1, types::TrackType::Video, {clip_of(10, 3, 0, 5), clip_of(11, 4, 5, 9),
                                                                         clip_of(12, 2, 9, 14)})},
                                     25);
        s.id = uid(100);
        project_.sequences.push_back(s);
        project_.active_sequence_id = uid(100);
    }
    types::ProjectState project_;
};

TEST_F(FootageSearch, TokensAreLoweredSplitAndKeepRepeatsButNotStopWords) {
    EXPECT_EQ(footage_search::query_tokens("Beach-beach of the a x Ñandú 4K"),
              (std::vector<std::string>{"beach", "beach", "ñandú", "4k"}));
    EXPECT_TRUE(footage_search::query_tokens("the a of I").empty());
    EXPECT_EQ(refused(project_, json{{"query", "the of a"}}),
              "Agent tool rejected: empty query: pass words to match or from_playhead_clip");
    EXPECT_EQ(refused(project_, json::object()),
              "Agent tool rejected: empty query: pass words to match or from_playhead_clip");
}

TEST_F(FootageSearch, DialogueOutranksVisualAndConfidenceIsCapped) {
    const json answer = searched(project_, {{"query", "beach"}});
    ASSERT_EQ(answer["total_matches"], 3);
    const json& hits = answer["hits"];
    // interview: dialogue 1 → 2 points; the two visual hits tie at 1 and
    // come out by file name.
    EXPECT_EQ(hits[0]["file_name"], "interview.mov");
    EXPECT_EQ(hits[0]["dialogue_hits"], 1);
    EXPECT_EQ(hits[0]["confidence"], 1.0);
    EXPECT_EQ(hits[0]["identity_is_a_guess"], false);
    EXPECT_EQ(hits[0]["evidence"], "transcript: \"we walked down to the beach every morning\"");
    EXPECT_EQ(hits[1]["file_name"], "beach_close.mov");
    EXPECT_EQ(hits[2]["file_name"], "beach_wide.mov");
    EXPECT_EQ(hits[2]["confidence"], 0.7);
    EXPECT_EQ(hits[2]["evidence"], "matched beach in name/description/tags");
    EXPECT_EQ(answer["note"],
              "Read-only. Present hits with show_candidates; visual-only hits are capped at 0.7 because a "
              "description cannot confirm identity.");

    // Two tokens, one matched: 1/2 × 0.65 + 0.35 = 0.675 → 0.68.
    const json half = searched(project_, {{"query", "traffic zebra"}});
    ASSERT_EQ(half["returned"], 1);
    EXPECT_EQ(half["hits"][0]["confidence"], 0.68);
    EXPECT_EQ(half["hits"][0]["matched_tokens"], json::array({"traffic"}));

    EXPECT_EQ(searched(project_, {{"query", "beach"}, {"kind", "visual"}})["total_matches"], 2);
    EXPECT_EQ(searched(project_, {{"query", "beach"}, {"kind", "dialogue"}})["total_matches"], 1);
}

// A runaway query (model output gone wrong) must not hold the project's read
// lock for long: a long one is refused and only its first tokens count; an
// ordinary query ranks as it always did.
TEST_F(FootageSearch, RunawayQueriesAreRefusedOrCut) {
    const json plain = searched(project_, {{"query", "beach sand dusk"}});
    ASSERT_EQ(plain["returned"], 3);
    EXPECT_EQ(plain["hits"][0]["file_name"], "beach_wide.mov");
    EXPECT_EQ(plain["hits"][0]["matched_tokens"], json::array({"beach", "sand", "dusk"}));
    EXPECT_EQ(plain["hits"][1]["file_name"], "beach_close.mov");
    EXPECT_EQ(plain["hits"][1]["confidence"], 0.7);
    EXPECT_EQ(plain["hits"][2]["file_name"], "interview.mov");
    EXPECT_EQ(plain["hits"][2]["confidence"], 0.57);

    std::string huge;
    while (huge.size() < 16 * 1024 * 1024) huge += "video ";
    const std::string too_long = "Agent tool rejected: query is too long: " + std::to_string(huge.size()) +
                                 " bytes, at most 4096; pass a few words";
    EXPECT_EQ(refused(project_, {{"query", huge}}), too_long);
    EXPECT_EQ(refused(project_, {{"query", std::string(footage_search::kMaxQueryBytes + 1, 'b')}}),
              "Agent tool rejected: query is too long: 4097 bytes, at most 4096; pass a few words");

    std::string many;
    for (std::size_t i = 0; i < footage_search::kMaxQueryTokens + 50; ++i) many += fmt::format("w{:03} ", i);
    const json wide = searched(project_, {{"query", many + "beach"}});
    ASSERT_EQ(wide["query_tokens"].size(), footage_search::kMaxQueryTokens);
    EXPECT_EQ(wide["query_tokens"][0], "w000");
    EXPECT_EQ(wide["total_matches"], 0);

    json excluded = json::array();
    for (int i = 0; i < 20000; ++i) excluded.push_back(uid(100000 + i).to_string());
    excluded.push_back(uid(2).to_string());
    const json left = searched(project_, {{"query", "beach"}, {"exclude_media_ids", excluded}});
    ASSERT_EQ(left["total_matches"], 2);
    for (const json& hit : left["hits"]) EXPECT_NE(hit["media_id"], uid(2).to_string());
}

TEST_F(FootageSearch, OccurrencesTellWhereEachClipLiesAgainstThePlayhead) {
    const json answer = searched(project_, {{"query", "beach"}, {"_focus", {{"playhead_sec", 6.0}}}});
    const json& close = answer["hits"][1];
    ASSERT_EQ(close["file_name"], "beach_close.mov");
    ASSERT_EQ(close["timeline_occurrences"].size(), 1u);
    EXPECT_EQ(close["timeline_occurrences"][0]["relation"], "under_playhead");
    EXPECT_EQ(close["timeline_occurrences"][0]["timecode"], "00:00:05:00");
    EXPECT_EQ(close["timeline_occurrences"][0]["clip_id"], uid(11).to_string());
    const json& interview = answer["hits"][0];
    EXPECT_EQ(interview["timeline_occurrences"][0]["relation"], "after_playhead");
    EXPECT_EQ(interview["next_occurrence_after_playhead_sec"], 9.0);
    EXPECT_EQ(answer["hits"][2]["timeline_occurrences"], json::array());

    const json no_playhead = searched(project_, {{"query", "beach"}});
    EXPECT_EQ(no_playhead["hits"][1]["timeline_occurrences"][0]["relation"], "on_timeline");
}

TEST_F(FootageSearch, ScopesNarrowToTheTimeline) {
    EXPECT_EQ(searched(project_, {{"query", "beach"}, {"scope", "media_bin"}})["total_matches"], 3);
    EXPECT_EQ(searched(project_, {{"query", "beach"}, {"scope", "timeline"}})["total_matches"], 2);
    EXPECT_EQ(searched(project_, {{"query", "beach"}, {"scope", "timeline_after_playhead"}, {"_focus", {{"playhead_sec", 6.0}}}})
                  ["total_matches"],
              1);
    types::ProjectState bare = project_;
    bare.active_sequence_id.reset();
    bare.sequences.clear();
    EXPECT_EQ(searched(bare, {{"query", "beach"}, {"scope", "timeline"}})["total_matches"], 0);
    EXPECT_EQ(searched(bare, {{"query", "beach"}, {"scope", "all"}})["total_matches"], 3);
}

TEST_F(FootageSearch, FromThePlayheadClipSearchesLikeItAndLeavesItOut) {
    const json answer =
        searched(project_, {{"from_playhead_clip", true}, {"_focus", {{"playhead_sec", 6.0}}}});
    EXPECT_EQ(answer["anchor"]["media_id"], uid(4).to_string());
    EXPECT_EQ(answer["anchor"]["clip_id"], uid(11).to_string());
    for (const json& hit : answer["hits"]) EXPECT_NE(hit["media_id"], uid(4).to_string());
    // "close on the beach sand": two visual hits tie the one dialogue hit.
    EXPECT_EQ(answer["query_tokens"], json::array({"close", "beach", "sand"}));
    EXPECT_EQ(answer["hits"][0]["file_name"], "beach_wide.mov");
    EXPECT_EQ(answer["hits"][1]["file_name"], "interview.mov");

    EXPECT_EQ(refused(project_, {{"from_playhead_clip", true}}),
              "Agent tool rejected: from_playhead_clip needs an active sequence and a playhead position");
    EXPECT_EQ(refused(project_, {{"from_playhead_clip", true}, {"_focus", {{"playhead_sec", 30.0}}}}),
              "Agent tool rejected: no clip under the playhead at 30.000s");
    project_.media_items[2].description.reset();
    project_.media_items[2].tags.clear();
    EXPECT_EQ(refused(project_, {{"from_playhead_clip", true}, {"_focus", {{"playhead_sec", 1.0}}}}),
              "Agent tool rejected: media city.mov has no description or tags yet; describe it first or pass a "
              "query");
}


TEST(FootageScore, TokensKindsAndCounts) {
    struct TokenCase {
        std::string query;
        std::vector<std::string> tokens;
    };
    for (const TokenCase& c : std::vector<TokenCase>{
             {"The red car at night", {"red", "car", "night"}},
             {"The cat in a hat", {"cat", "hat"}},
             {"the and of a b c I", {}},
             {"Beach-beach of the a x Ñandú 4K", {"beach", "beach", "ñandú", "4k"}},
         }) {
        EXPECT_EQ(footage::query_tokens(c.query), c.tokens) << c.query;
    }

    types::MediaItem m = item(1, "harbour.mov", "boats in the rain", {"dock"}, "we sailed out past the harbour wall");
    struct ScoreCase {
        std::string kind;
        std::vector<std::string> tokens;
        bool hit;
        std::size_t visual;
        std::size_t dialogue;
        std::vector<std::string> matched;
    };
    for (const ScoreCase& c : std::vector<ScoreCase>{
             // Only said, not shown: nothing for a visual search.
             {"visual", {"sailed"}, false, 0, 0, {}},
             // Only shown, not said: nothing for a dialogue search.
             {"dialogue", {"boats"}, false, 0, 0, {}},
             // In the file name and said: one hit each way, listed once.
             {"any", {"harbour"}, true, 1, 1, {"harbour"}},
             {"visual", {"harbour", "dock"}, true, 2, 0, {"harbour", "dock"}},
             {"dialogue", {"harbour", "wall", "boats"}, true, 0, 2, {"harbour", "wall"}},
             {"any", {"zebra"}, false, 0, 0, {}},
         }) {
        const auto hit = footage::score(m, c.tokens, c.kind);
        ASSERT_EQ(hit.has_value(), c.hit) << c.kind << " " << c.tokens.front();
        if (!hit) continue;
        EXPECT_EQ(hit->visual_hits, c.visual) << c.kind << " " << c.tokens.front();
        EXPECT_EQ(hit->dialogue_hits, c.dialogue) << c.kind << " " << c.tokens.front();
        EXPECT_EQ(hit->matched_tokens, c.matched) << c.kind << " " << c.tokens.front();
        EXPECT_EQ(hit->item, &m);
    }
}

// The excerpt runs from 61 characters before the first spoken match to the
// token's length in bytes plus 60 characters past the match's start, cut
// from the transcript as stored even where lower-casing changes lengths.
TEST(FootageScore, ExcerptsAreCutAroundTheFirstSpokenMatch) {
    const auto excerpt = [](std::string transcript, std::string token) {
        types::MediaItem m = item(1, "x.mov", {}, {}, std::move(transcript));
        const auto hit = footage::score(m, {std::move(token)}, "dialogue");
        return hit && hit->excerpt ? *hit->excerpt : std::string("(none)");
    };
    std::string early(500, 'x');
    early.replace(10, 4, "KIWI");
    EXPECT_EQ(excerpt(early, "kiwi"), early.substr(0, 74) + "\u2026");

    std::string middle(500, 'y');
    middle.replace(200, 4, "Kiwi");
    EXPECT_EQ(excerpt(middle, "kiwi"), "\u2026" + middle.substr(139, 125) + "\u2026");

    // The whole transcript, trimmed, with no marks.
    EXPECT_EQ(excerpt("  a kiwi fell  ", "kiwi"), "a kiwi fell");

    // U+0130 lower-cases to two characters (three bytes) in place of one of
    // two bytes: the cut still counts stored characters.
    std::string dotted;
    for (int i = 0; i < 70; ++i) dotted += "\u0130";
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "\u0130";
    EXPECT_EQ(excerpt(dotted + " Strand tag", "strand"), "\u2026" + sixty + " Strand tag");
    std::string umlauts;
    for (int i = 0; i < 70; ++i) umlauts += "\u00c4";
    std::string sixty_umlauts;
    for (int i = 0; i < 60; ++i) sixty_umlauts += "\u00c4";
    EXPECT_EQ(excerpt(umlauts + " Strand tag", "strand"), "\u2026" + sixty_umlauts + " Strand tag");
}

TEST(FootageScore, OccurrencesPlaceEachClipAgainstThePlayhead) {
    const auto at = [](int id, std::int64_t in_num, std::int64_t in_den, std::int64_t out_num, std::int64_t out_den) {
        types::clip::Clip c = state::editor::clip_fixture::media(id, 1, Time::from_rational(in_num, in_den),
                                                                 Time::from_rational(out_num, out_den));
        c.media_ref = uid(1);
        return c;
    };
    const types::clip::Clip before = at(10, 4, 1, 10, 1);
    const types::clip::Clip under = at(11, 10, 1, 12, 1);
    const types::clip::Clip after = at(12, 21, 2, 13, 1);
    types::clip::Clip other = at(13, 0, 1, 1, 1);
    other.media_ref = uid(2);
    const std::vector<const types::clip::Clip*> clips = {&before, &under, &other, &after};
    const json placed = footage::occurrences(uid(1), clips, 10.0, 25);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0]["relation"], "before_playhead");
    EXPECT_EQ(placed[1]["relation"], "under_playhead");
    EXPECT_EQ(placed[2]["relation"], "after_playhead");
    EXPECT_EQ(placed[2]["timeline_sec"], 10.5);
    EXPECT_EQ(placed[2]["duration_sec"], 2.5);
    EXPECT_EQ(placed[2]["timecode"], "00:00:10:12");
    EXPECT_EQ(placed[0]["clip_id"], uid(10).to_string());
    EXPECT_EQ(footage::occurrences(uid(1), clips, std::nullopt, 25)[1]["relation"], "on_timeline");

    struct TimecodeCase {
        std::int64_t num;
        std::int64_t den;
        double fps;
        std::string timecode;
    };
    for (const TimecodeCase& c : std::vector<TimecodeCase>{
             {7323, 2, 23.976, "01:01:01:12"},
             {7451, 2, 25, "01:02:05:12"},
             {7323, 2, 0, "01:01:01:00"},
             {7323, 2, std::nan(""), "01:01:01:00"},
             {7323, 2, std::numeric_limits<double>::infinity(), "01:01:01:00"},
             {180001, 2, 30, "25:00:00:15"},
         }) {
        const types::clip::Clip c0 = at(20, c.num, c.den, c.num + 2, c.den);
        EXPECT_EQ(footage::occurrences(uid(1), {&c0}, std::nullopt, c.fps)[0]["timecode"], c.timecode) << c.fps;
    }
}

TEST(FootageSearchRanking, RanksByHitsWithDialogueDoubleThenByName) {
    types::ProjectState project;
    project.media_items = {
        item(1, "m.mov", "alpha bravo charlie"),            // 3 visual: 3
        item(2, "b.mov", {}, {}, "alpha and bravo"),        // 2 dialogue: 4
        item(3, "c.mov", "alpha", {}, "then bravo spoke"),  // 1 + 1: 3, ties m.mov
    };
    const json answer = searched(project, {{"query", "alpha bravo charlie"}});
    ASSERT_EQ(answer["returned"], 3);
    EXPECT_EQ(answer["hits"][0]["file_name"], "b.mov");
    EXPECT_EQ(answer["hits"][1]["file_name"], "c.mov");
    EXPECT_EQ(answer["hits"][2]["file_name"], "m.mov");
    // 3 of 3 shown only: 1.0 capped at 0.7; 2 of 3 heard: 0.78.
    EXPECT_EQ(answer["hits"][2]["confidence"], 0.7);
    EXPECT_EQ(answer["hits"][2]["identity_is_a_guess"], true);
    EXPECT_EQ(answer["hits"][0]["confidence"], 0.78);
    EXPECT_EQ(answer["hits"][0]["identity_is_a_guess"], false);
    EXPECT_EQ(answer["hits"][0]["evidence"], "transcript: \"alpha and bravo\"");

    types::ProjectState two;
    two.media_items = {item(1, "seen.mov", "kiwi lemon"), item(2, "heard.mov", {}, {}, "a kiwi")};
    const json pair = searched(two, {{"query", "kiwi lemon"}});
    // 2 shown and 1 heard tie at 2: by file name.
    EXPECT_EQ(pair["hits"][0]["file_name"], "heard.mov");
    EXPECT_EQ(pair["hits"][0]["confidence"], 0.68);
    EXPECT_EQ(pair["hits"][0]["description_preview"], nullptr);
    EXPECT_EQ(pair["hits"][1]["confidence"], 0.7);
    EXPECT_EQ(pair["hits"][1]["description_preview"], "kiwi lemon");
    EXPECT_EQ(pair["hits"][1]["transcript_has_timestamps"], false);
}

TEST_F(FootageSearch, PlayheadScopesAndExclusions) {
    // interview.mov's clip starts at 9 s: at the playhead it is under it
    // and no longer "after" it.
    const json at_start =
        searched(project_, {{"query", "beach"}, {"scope", "timeline_after_playhead"}, {"_focus", {{"playhead_sec", 9.0}}}});
    EXPECT_EQ(at_start["total_matches"], 0);
    const json running = searched(project_, {{"query", "beach"}, {"_focus", {{"playhead_sec", 9.0}}}});
    EXPECT_EQ(running["hits"][0]["timeline_occurrences"][0]["relation"], "under_playhead");
    EXPECT_EQ(running["hits"][0]["next_occurrence_after_playhead_sec"], nullptr);

    const json kept = searched(project_, {{"query", "beach"}, {"exclude_media_ids", {"not-a-uuid", ""}}});
    EXPECT_EQ(kept["total_matches"], 3);

    // The anchor's words with its tag, never the anchor itself.
    project_.media_items[3].description = "red car";
    project_.media_items[3].tags = {"street"};
    project_.media_items.push_back(item(5, "parked.mov", "a red car parked", {"street"}));
    const json like = searched(project_, {{"from_playhead_clip", true}, {"_focus", {{"playhead_sec", 5.5}}}});
    EXPECT_EQ(like["query_tokens"], json::array({"red", "car", "street"}));
    EXPECT_EQ(like["anchor"]["description"], "red car");
    EXPECT_EQ(like["anchor"]["tags"], json::array({"street"}));
    ASSERT_EQ(like["total_matches"], 1);
    EXPECT_EQ(like["hits"][0]["file_name"], "parked.mov");
}

// Only "offset:" and a plain decimal, as next_cursor writes it, pages; any
// other cursor is refused before the search runs, and one past the end
// gives an empty page.
TEST_F(FootageSearch, PagesOnlyByCursorsItHandsOut) {
    struct Case {
        json limit;
        json cursor;
        std::size_t returned;
        json next;
    };
    for (const Case& c : std::vector<Case>{
             {0, nullptr, 1, "offset:1"},
             {500, nullptr, 3, nullptr},
             {2, nullptr, 2, "offset:2"},
             {2, "offset:2", 1, nullptr},
             {1, "offset:1", 1, "offset:2"},
             {1, "offset:0", 1, "offset:1"},
             {1, "offset:9", 0, nullptr},
         }) {
        json args = {{"query", "beach"}, {"limit", c.limit}};
        if (!c.cursor.is_null()) args["cursor"] = c.cursor;
        const json answer = searched(project_, args);
        EXPECT_EQ(answer["returned"], c.returned) << args;
        EXPECT_EQ(answer["next_cursor"], c.next) << args;
    }
    EXPECT_EQ(searched(project_, {{"query", "beach"}, {"limit", 1}, {"cursor", "offset:2"}})["hits"][0]["file_name"],
              "beach_wide.mov");
    for (const std::string forged : {"offset:x", "offset:", "page:2", "offset:+1", "offset:-1", "offset:01", " offset:1",
                                     "offset:1 ", "offset:99999999999999999999", ""}) {
        const std::string refusal = refused(project_, {{"query", "beach"}, {"cursor", forged}});
        EXPECT_TRUE(refusal.starts_with("Agent tool rejected: cursor \"" + forged + "\" was not handed out by this tool"))
            << refusal;
    }
    EXPECT_EQ(refused(project_, {{"query", "beach"}, {"cursor", std::string(100, 'z')}}),
              "Agent tool rejected: cursor \"" + std::string(40, 'z') +
                  "\u2026\" was not handed out by this tool; pass the next_cursor of an earlier answer, or no cursor "
                  "for the first page");
}

types::MediaItem clip_item(int id, std::string path, double duration = 12) {
    types::MediaItem m;
    m.id = uid(id);
    m.file_path = std::move(path);
    m.file_name = std::filesystem::path(m.file_path).filename().string();
    m.media_info.duration = duration;
    m.media_info.width = 1920;
    m.media_info.height = 1080;
    m.media_info.fps = 25;
    m.media_info.codec_video = "h264";
    return m;
}

TEST(MediaClassify, SlatesCamerasKindsAndHints) {
    struct SlateCase {
        std::string name;
        std::optional<std::string> scene, shot, take;
    };
    const std::nullopt_t none = std::nullopt;
    for (const SlateCase& c : std::vector<SlateCase>{
             {"SC12_SH3_TK04", "12", "3", "4"},
             {"scene_7", "7", none, none},
             {"sc_007", "007", none, none},
             {"sc00", "0", none, none},
             {"take_3", none, none, none},
             {"t3", none, none, "3"},
             {"tk03", none, none, "3"},
             {"t12345", none, none, none},
             {"scene12345", none, none, none},
             {"Sc12a-sh2b", "12a", "2b", none},
             {"sc4_sc5_t1_t2", "4", none, "1"},
         }) {
        const organize::Slate slate = organize::parse_slate(c.name);
        EXPECT_EQ(slate.scene, c.scene) << c.name;
        EXPECT_EQ(slate.shot, c.shot) << c.name;
        EXPECT_EQ(slate.take, c.take) << c.name;
    }
    EXPECT_EQ(organize::tagged_number("tk0000", {"take", "tk", "t"}), "0");
    EXPECT_EQ(organize::stem_tokens("A001_c002 ñu--3"), (std::vector<std::string>{"A001", "c002", "ñu", "3"}));

    struct CameraCase {
        std::string name;
        std::optional<std::string> family;
    };
    for (const CameraCase& c : std::vector<CameraCase>{
             {"A001C002", "ARRI/Blackmagic"}, {"C0012", "Sony"},         {"DSC01234", "Sony"},  {"GX010123", "GoPro"},
             {"GOPR0001", "GoPro"},           {"img_4411", "Phone/Canon"}, {"P1000123", "Panasonic"},
             {"PXL_2024", "Pixel"},           {"VID_01", "Android"},     {"zoom0001", "Zoom recorder"},
             {"ZM01", "Zoom recorder"},       {"DJI_0001", "DJI"},       {"MVI_1", "Canon"},     {"a", none},
             {"", none},                      {"interview", none},
         }) {
        EXPECT_EQ(organize::camera_family(c.name), c.family) << c.name;
    }

    struct KindCase {
        std::uint32_t width, height;
        bool has_audio;
        double duration;
        std::string codec;
        std::string kind;
    };
    for (const KindCase& c : std::vector<KindCase>{
             {1920, 1080, true, 0.04, "MJPEG", "image"},
             {1920, 1080, true, 12, "MJPEG", "video"},
             {0, 0, true, 12, "", "audio"},
             {0, 0, false, 12, "", "video"},
             {640, 480, false, 0, "h264", "image"},
             {640, 480, false, 5, "PNG", "image"},
             {640, 480, false, 5, "h264", "video"},
         }) {
        types::MediaItem m = clip_item(1, "/f/x.mov", c.duration);
        m.media_info.width = c.width;
        m.media_info.height = c.height;
        m.media_info.has_audio = c.has_audio;
        m.media_info.codec_video = c.codec;
        EXPECT_EQ(organize::media_kind(m), c.kind) << c.codec << " " << c.duration;
    }

    types::MediaItem video = clip_item(1, "/f/x.mov");
    types::MediaItem audio = clip_item(2, "/f/x.wav");
    audio.media_info.width = audio.media_info.height = 0;
    audio.media_info.has_audio = true;
    types::MediaItem still = clip_item(3, "/f/x.png", 0);
    const std::optional<std::string> day = "2024-05-01";
    const std::optional<std::string> sony = "Sony";
    struct HintCase {
        const types::MediaItem* item;
        std::string name;
        std::optional<std::string> camera, day;
        std::string folder, reason;
        double confidence;
    };
    for (const HintCase& c : std::vector<HintCase>{
             {&video, "SC12_SH3_TK04", none, none, "Scene 12", "slate in file name", 0.92},
             {&video, "scene_7", none, none, "Scene 7", "slate in file name", 0.8},
             {&audio, "sc5_t2", none, none, "Scene 5", "slate in file name", 0.92},
             {&audio, "x", sony, day, "Audio", "audio-only media", 0.75},
             {&still, "x", sony, day, "Stills", "still image", 0.7},
             {&video, "DSC0001", sony, day, "2024-05-01 Sony", "shoot day + camera prefix", 0.7},
             {&video, "x", none, day, "2024-05-01", "shoot day", 0.55},
             {&video, "x", sony, none, "Sony", "camera prefix only", 0.45},
             {&video, "x", none, none, "Footage", "nothing distinctive; left unclassified", 0.3},
         }) {
        const organize::GroupingHint hint =
            organize::classify(*c.item, organize::parse_slate(c.name), c.camera, c.day);
        EXPECT_EQ(hint.folder, c.folder) << c.name;
        EXPECT_EQ(hint.reason, c.reason) << c.name;
        EXPECT_EQ(hint.confidence, c.confidence) << c.name;
    }
}

class MediaMetadata : public ::testing::Test {
protected:
    void SetUp() override {
        project_.media_folders = {{uid(50), "Day 1", std::nullopt},
                                  {uid(51), "Cam A", uid(50)},
                                  {uid(52), "Deep", uid(51)},
                                  {uid(51), "Shadow", std::nullopt}};
        project_.media_items = {clip_item(1, "/shoot/day1/SC12_SH3_TK04.mov"), clip_item(2, "/shoot/A001C003_220101.mov"),
                                clip_item(3, "/music.wav"), clip_item(4, "zz_unknown.mov"), clip_item(5, "/x/hidden.mov")};
        project_.media_items[2].media_info.width = project_.media_items[2].media_info.height = 0;
        project_.media_items[2].media_info.has_audio = true;
        project_.media_items[1].folder_id = uid(50);
        project_.media_items[2].folder_id = uid(51);
        project_.media_items[3].folder_id = uid(52);
        project_.media_items[4].folder_id = utils::Uuid{};
    }
    json analysed(json args) {
        auto read = tavik::json::from_text<AnalyzeMediaMetadataArgs>(args.dump());
        EXPECT_TRUE(read) << args;
        auto answer = media_metadata::analyze_in(project_, *read);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().to_string());
        return answer ? json::parse(*answer) : json();
    }
    std::string refusal(json args) {
        auto read = tavik::json::from_text<AnalyzeMediaMetadataArgs>(args.dump());
        EXPECT_TRUE(read) << args;
        auto answer = media_metadata::analyze_in(project_, *read);
        EXPECT_FALSE(answer) << args;
        return answer ? std::string() : answer.error().to_string();
    }
    std::vector<std::string> names(const json& answer) {
        std::vector<std::string> out;
        for (const json& row : answer["items"]) out.push_back(row["file_name"]);
        return out;
    }
    types::ProjectState project_;
};

TEST_F(MediaMetadata, SelectsSortsAndPagesTheBinWithoutNilFolderItems) {
    const json all = analysed(json::object());
    EXPECT_EQ(names(all), (std::vector<std::string>{"A001C003_220101.mov", "SC12_SH3_TK04.mov", "music.wav",
                                                    "zz_unknown.mov"}));
    EXPECT_EQ(all["total_items"], 4);
    EXPECT_EQ(all["next_cursor"], nullptr);
    EXPECT_EQ(all["existing_folders"].size(), 4u);
    EXPECT_EQ(all["existing_folders"][1]["parent_id"], uid(50).to_string());
    EXPECT_EQ(all["existing_folders"][0]["parent_id"], nullptr);
    EXPECT_EQ(all["classify_threshold"], 0.5);

    EXPECT_EQ(analysed({{"limit", 0}})["returned"], 1);
    EXPECT_EQ(analysed({{"limit", 0}})["next_cursor"], "offset:1");
    EXPECT_EQ(names(analysed({{"limit", 2}, {"cursor", "offset:2"}})),
              (std::vector<std::string>{"music.wav", "zz_unknown.mov"}));
    const json past = analysed({{"cursor", "offset:40"}});
    EXPECT_EQ(past["returned"], 0);
    EXPECT_EQ(past["next_cursor"], nullptr);

    EXPECT_EQ(names(analysed({{"folder_id", uid(50).to_string()}})), (std::vector<std::string>{"A001C003_220101.mov"}));
    EXPECT_EQ(names(analysed({{"folder_id", uid(50).to_string()}, {"include_subfolders", true}})),
              (std::vector<std::string>{"A001C003_220101.mov", "music.wav", "zz_unknown.mov"}));
    EXPECT_EQ(analysed({{"folder_id", uid(77).to_string()}})["total_items"], 0);
    EXPECT_EQ(names(analysed({{"media_ids", {uid(3).to_string(), uid(5).to_string(), uid(2).to_string()}}})),
              (std::vector<std::string>{"A001C003_220101.mov", "music.wav"}));
    EXPECT_EQ(analysed({{"folder_id", utils::Uuid{}.to_string()}})["total_items"], 0);

    // 250 items: 100 by default, at most 200.
    for (int i = 0; i < 246; ++i) project_.media_items.push_back(clip_item(1000 + i, fmt::format("/bulk/b{:03}.mov", i)));
    const json first = analysed(json::object());
    EXPECT_EQ(first["returned"], 100);
    EXPECT_EQ(first["next_cursor"], "offset:100");
    EXPECT_EQ(first["items"][0]["file_name"], "A001C003_220101.mov");
    EXPECT_EQ(analysed({{"limit", 500}})["returned"], 200);
    EXPECT_EQ(analysed({{"limit", 500}, {"cursor", "offset:200"}})["returned"], 50);
}

TEST_F(MediaMetadata, RefusesMalformedIdsForgedCursorsAndEndsFolderCycles) {
    EXPECT_EQ(refusal({{"folder_id", "nope"}}), "Agent tool rejected: invalid folder_id: nope");
    EXPECT_EQ(refusal({{"media_ids", {uid(1).to_string(), "x"}}}), "Agent tool rejected: invalid media_id: x");
    for (const std::string forged : {"offset:+5", "offset:abc", "offset:", "next", "offset:-2"}) {
        EXPECT_TRUE(refusal({{"cursor", forged}}).starts_with("Agent tool rejected: cursor \"" + forged + "\""))
            << forged;
    }
    auto twice = tavik::json::from_text<AnalyzeMediaMetadataArgs>(R"({"limit":1,"limit":2})");
    EXPECT_FALSE(twice);

    project_.media_folders[0].parent_id = uid(52);  // Day 1 → Deep → Cam A → Day 1
    EXPECT_EQ(analysed({{"folder_id", uid(77).to_string()}, {"include_subfolders", true}})["total_items"], 0);
    EXPECT_EQ(analysed({{"folder_id", uid(50).to_string()}, {"include_subfolders", true}})["total_items"], 3);

    // A chain of 66 folders: the item 65 steps down is reached, 66 not.
    project_.media_folders.clear();
    project_.media_items = {clip_item(1, "/a/near.mov"), clip_item(2, "/a/far.mov")};
    for (int i = 0; i <= 66; ++i) {
        project_.media_folders.push_back({uid(3000 + i), fmt::format("f{}", i),
                                          i == 0 ? std::optional<utils::Uuid>{} : std::optional(uid(3000 + i - 1))});
    }
    project_.media_items[0].folder_id = uid(3065);
    project_.media_items[1].folder_id = uid(3066);
    EXPECT_EQ(names(analysed({{"folder_id", uid(3000).to_string()}, {"include_subfolders", true}})),
              (std::vector<std::string>{"near.mov"}));
}

TEST_F(MediaMetadata, RowsCarryFactsAndGroupingClues) {
    project_.media_items[0].description = std::string(300, 'a');
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "\u00e9";
    project_.media_items[1].description = wide;
    project_.media_items[1].clip_name = "Wide";
    project_.media_items[1].media_info.fps = std::nan("");
    const json all = analysed(json::object());
    const json& arri = all["items"][0];
    EXPECT_EQ(arri["camera_family"], "ARRI/Blackmagic");
    EXPECT_EQ(arri["current_folder"], "Day 1");
    EXPECT_EQ(arri["current_folder_id"], uid(50).to_string());
    EXPECT_EQ(arri["parent_dir"], "shoot");
    EXPECT_EQ(arri["grouping_hint"], "ARRI/Blackmagic");
    EXPECT_EQ(arri["basis"], "camera prefix only");
    EXPECT_EQ(arri["confidence"], 0.45);
    EXPECT_EQ(arri["unclassified"], true);
    EXPECT_EQ(arri["fps"], nullptr);
    EXPECT_EQ(arri["clip_name"], "Wide");
    EXPECT_EQ(arri["description_preview"].get<std::string>().size(), 240u);
    EXPECT_EQ(arri["resolution"], "1920x1080");
    EXPECT_EQ(arri["kind"], "video");
    EXPECT_EQ(arri["fs_created"], nullptr);
    EXPECT_EQ(arri["fs_modified"], nullptr);

    const json& slate = all["items"][1];
    EXPECT_EQ(slate["slate"], (json{{"scene", "12"}, {"shot", "3"}, {"take", "4"}}));
    EXPECT_EQ(slate["grouping_hint"], "Scene 12");
    EXPECT_EQ(slate["basis"], "slate in file name");
    EXPECT_EQ(slate["confidence"], 0.92);
    EXPECT_EQ(slate["parent_dir"], "day1");
    EXPECT_EQ(slate["description_preview"], std::string(120, 'a'));
    EXPECT_EQ(slate["current_folder"], nullptr);
    EXPECT_EQ(slate["clip_name"], nullptr);

    const json& music = all["items"][2];
    EXPECT_EQ(music["kind"], "audio");
    EXPECT_EQ(music["grouping_hint"], "Audio");
    EXPECT_EQ(music["resolution"], "0x0");
    EXPECT_EQ(music["parent_dir"], nullptr);
    // "Cam A" is the first folder with its id; the later "Shadow" is not.
    EXPECT_EQ(music["current_folder"], "Cam A");

    const json& unknown = all["items"][3];
    EXPECT_EQ(unknown["parent_dir"], nullptr);
    EXPECT_EQ(unknown["grouping_hint"], "Footage");
    EXPECT_EQ(unknown["basis"], "nothing distinctive; left unclassified");
    EXPECT_EQ(unknown["confidence"], 0.3);
    EXPECT_EQ(unknown["slate"], (json{{"scene", nullptr}, {"shot", nullptr}, {"take", nullptr}}));
    EXPECT_EQ(all["unclassified_on_page"], 2);
}

// Dates come from the file system (birth time, modification time) as UTC
// days: checked against stat and exiftool on files made here, and the
// shoot day drives the grouping.
TEST_F(MediaMetadata, FileDatesMatchStatAndExiftool) {
    test::ScratchDir scratch("media-metadata-dates");
    const auto dsc = scratch.path() / "DSC0001.mov";
    const auto plain = scratch.path() / "plain shot.mov";
    std::ofstream(dsc) << "x";
    std::ofstream(plain) << "y";
    ASSERT_TRUE(test::shell_output("TZ=UTC touch -m -d '2024-05-01 23:30:00' " + test::shell_quote(dsc.string()) + " " +
                                   test::shell_quote(plain.string())));
    const auto birth = test::shell_output("stat --format=%W " + test::shell_quote(dsc.string()));
    const auto modified =
        test::shell_output("TZ=UTC exiftool -s3 -d %Y-%m-%d -FileModifyDate " + test::shell_quote(dsc.string()));
    ASSERT_TRUE(birth && modified);
    EXPECT_EQ(utils::trim_unicode_space(*modified), "2024-05-01");
    const long long born = std::stoll(*birth);
    std::optional<std::string> born_day;
    if (born > 0) {
        born_day = utils::trim_unicode_space(*test::shell_output("date -u -d @" + std::to_string(born) + " +%Y-%m-%d"));
    }

    const organize::FileDates dates = organize::fs_dates(dsc.string());
    EXPECT_EQ(dates.modified, "2024-05-01");
    EXPECT_EQ(dates.created, born_day);
    const organize::FileDates missing = organize::fs_dates((scratch.path() / "gone.mov").string());
    EXPECT_EQ(missing.created, std::nullopt);
    EXPECT_EQ(missing.modified, std::nullopt);
    EXPECT_EQ(organize::fs_dates("").modified, std::nullopt);

    project_.media_items = {clip_item(1, dsc.string()), clip_item(2, plain.string())};
    auto state = state::app::testing::make_main_state();
    runtime::block_on([](std::shared_ptr<state::app::AppState> s, types::ProjectState p) -> runtime::Task<void> {
        auto live = co_await s->project.project.write();
        *live = std::move(p);
    }(state, project_));
    const ToolOutcome outcome =
        runtime::block_on(dispatch_tool(ToolCall{"analyze_media_metadata", "{}", nullptr, state, {}, false}));
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const json page = json::parse(outcome.result);
    ASSERT_EQ(page["returned"], 2);
    const json& camera = page["items"][0];
    EXPECT_EQ(camera["fs_modified"], "2024-05-01");
    EXPECT_EQ(camera["fs_created"], born_day ? json(*born_day) : json(nullptr));
    const std::string shoot_day = born_day.value_or("2024-05-01");
    EXPECT_EQ(camera["grouping_hint"], shoot_day + " Sony");
    EXPECT_EQ(camera["basis"], "shoot day + camera prefix");
    EXPECT_EQ(camera["confidence"], 0.7);
    EXPECT_EQ(page["items"][1]["grouping_hint"], shoot_day);
    EXPECT_EQ(page["items"][1]["basis"], "shoot day");
    EXPECT_EQ(page["items"][1]["confidence"], 0.55);
    EXPECT_EQ(page["unclassified_on_page"], 0);

    const ToolOutcome forged = runtime::block_on(
        dispatch_tool(ToolCall{"analyze_media_metadata", R"({"cursor":"offset:+1"})", nullptr, state, {}, false}));
    EXPECT_TRUE(forged.is_error);
    EXPECT_EQ(json::parse(forged.result)["code"], "AgentToolRejected");
}

// A slow stat (offline media on a share that went away) must not keep the
// project locked: each file's dates are read with edits free to go ahead.
TEST_F(MediaMetadata, FileDatesAreReadWithTheProjectUnlocked) {
    auto state = state::app::testing::make_main_state();
    runtime::block_on([](std::shared_ptr<state::app::AppState> s, types::ProjectState p) -> runtime::Task<void> {
        auto live = co_await s->project.project.write();
        *live = std::move(p);
    }(state, project_));
    std::size_t read = 0;
    std::size_t while_locked = 0;
    media_metadata::FileDatesReader reader = [&](const std::string&) -> organize::FileDates {
        ++read;
        if (!state->project.project.try_write()) ++while_locked;
        return {"2026-01-01", std::nullopt};
    };
    auto answer = runtime::block_on(media_metadata::analyze_media_metadata_with({}, state, reader));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(while_locked, 0u);
    const json page = json::parse(*answer);
    EXPECT_EQ(page["items"][0]["fs_created"], "2026-01-01");
    EXPECT_EQ(page["items"][3]["fs_modified"], nullptr);
    EXPECT_EQ(page["items"][3]["grouping_hint"], "2026-01-01");
}

TEST(AnalysisFrame, ArgumentErrorsRefusalsAndResultsReachTheModel) {
    auto run = [](std::string name, std::string args, std::shared_ptr<state::app::AppState> state = nullptr) {
        return runtime::block_on(
            dispatch_tool(ToolCall{std::move(name), std::move(args), nullptr, std::move(state), {}, false}));
    };
    const ToolOutcome unreadable = run("search_footage", "[1]");
    EXPECT_TRUE(unreadable.is_error);
    EXPECT_TRUE(json::parse(unreadable.result)["error"].get<std::string>().starts_with("invalid args for search_footage: "))
        << unreadable.result;
    const ToolOutcome twice = run("search_footage", R"({"query":"a","query":"b"})");
    EXPECT_TRUE(json::parse(twice.result)["error"].get<std::string>().starts_with("invalid args for search_footage: "))
        << twice.result;
    const ToolOutcome wrong = run("analyze_media_metadata", R"({"limit":"many"})");
    EXPECT_TRUE(json::parse(wrong.result)["error"].get<std::string>().starts_with("invalid args for analyze_media_metadata: "));
    // No window: the body's own refusal, with its code.
    const ToolOutcome refused_call = run("analyze_media_metadata", R"({"unknown":1})");
    EXPECT_TRUE(refused_call.is_error);
    EXPECT_EQ(refused_call.result, R"({"code":"AgentToolRejected","error":"Agent tool rejected: no project open"})");

    types::ProjectState project;
    project.media_items = {item(1, "kiwi.mov", "a kiwi", {}, "look at the kiwi"), item(2, "lemon.mov")};
    auto state = state::app::testing::make_main_state();
    runtime::block_on([](std::shared_ptr<state::app::AppState> s, types::ProjectState p) -> runtime::Task<void> {
        auto live = co_await s->project.project.write();
        *live = std::move(p);
    }(state, project));
    const ToolOutcome found = run("search_footage", R"({"query":"Kiwi","limit":0})", state);
    ASSERT_FALSE(found.is_error) << found.result;
    const json answer = json::parse(found.result);
    EXPECT_EQ(answer["total_matches"], 1);
    EXPECT_EQ(answer["hits"][0]["evidence"], "transcript: \"look at the kiwi\"");
    EXPECT_EQ(answer["next_cursor"], nullptr);
    // Keys come out in byte order at every level.
    EXPECT_EQ(found.result.substr(0, 12), R"({"anchor":nu)");
    const ToolOutcome forged = run("search_footage", R"({"query":"kiwi","cursor":"offset:+0"})", state);
    EXPECT_TRUE(forged.is_error);
    EXPECT_TRUE(json::parse(forged.result)["error"].get<std::string>().starts_with(
        "Agent tool rejected: cursor \"offset:+0\" was not handed out"))
        << forged.result;
    const ToolOutcome empty = run("search_footage", R"({"query":"the of"})", state);
    EXPECT_TRUE(empty.is_error);
    EXPECT_EQ(json::parse(empty.result)["error"], "Agent tool rejected: empty query: pass words to match or from_playhead_clip");
}

}  // namespace
}  // namespace tavik::commands::agent_tools
