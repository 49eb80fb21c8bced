// The read-only footage search and media metadata tools: tokens, scores,
// confidence and occurrences, scopes, pages and cursors, folder selection,
// and the analysis frame's argument and refusal results.

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/executor_analysis.hpp"
#include "agent/tools/footage_search.hpp"
#include "agent/tools/media_metadata.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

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

TEST_F(FootageSearch, PagesAndCursors) {
    struct Case {
        json limit;
        json cursor;
        std::size_t returned;
        json next;
    };
    const std::vector<Case> cases = {
        {0, nullptr, 1, "offset:1"},     {500, nullptr, 3, nullptr},     {2, nullptr, 2, "offset:2"},
        {2, "offset:2", 1, nullptr},     {1, "offset:+1", 1, "offset:2"}, {1, "offset:-1", 1, "offset:1"},
        {1, "offset:x", 1, "offset:1"},  {1, "page:2", 1, "offset:1"},    {1, "offset:9", 0, nullptr},
    };
    for (const Case& c : cases) {
        json args = {{"query", "beach"}, {"limit", c.limit}};
        if (!c.cursor.is_null()) args["cursor"] = c.cursor;
        const json answer = searched(project_, args);
        EXPECT_EQ(answer["returned"], c.returned) << args;
        EXPECT_EQ(answer["next_cursor"], c.next) << args;
    }
    EXPECT_EQ(searched(project_, {{"query", "beach"}, {"limit", 1}, {"cursor", "offset:+2"}})["hits"][0]["file_name"],
              "beach_wide.mov");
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

class MediaMetadata : public ::testing::Test {
protected:
    void SetUp() override {
        project_.media_folders = {{uid(50), "Day 1", std::nullopt},
                                  {uid(51), "Cam A", uid(50)},
                                  {uid(52), "Deep", uid(51)}};
        project_.media_items = {item(1, "S01_SH02_T03.mov"), item(2, "A001C003_220101.mov"), item(3, "music.wav"),
                                item(4, "zz_unknown.mov"),   item(5, "hidden.mov")};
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
    std::vector<std::string> names(const json& answer) {
        std::vector<std::string> out;
        for (const json& row : answer["items"]) out.push_back(row["file_name"]);
        return out;
    }
    types::ProjectState project_;
};

TEST_F(MediaMetadata, SelectsSortsAndPagesTheBinWithoutNilFolderItems) {
    const json all = analysed(json::object());
    EXPECT_EQ(names(all), (std::vector<std::string>{"A001C003_220101.mov", "S01_SH02_T03.mov", "music.wav",
                                                    "zz_unknown.mov"}));
    EXPECT_EQ(all["total_items"], 4);
    EXPECT_EQ(all["next_cursor"], nullptr);
    EXPECT_EQ(all["existing_folders"].size(), 3u);
    EXPECT_EQ(all["existing_folders"][1]["parent_id"], uid(50).to_string());
    EXPECT_EQ(all["classify_threshold"], 0.5);

    EXPECT_EQ(analysed({{"limit", 0}})["returned"], 1);
    EXPECT_EQ(analysed({{"limit", 0}})["next_cursor"], "offset:1");
    EXPECT_EQ(names(analysed({{"limit", 2}, {"cursor", "offset:+2"}})),
              (std::vector<std::string>{"music.wav", "zz_unknown.mov"}));
    EXPECT_EQ(analysed({{"limit", 1000}})["returned"], 4);

    EXPECT_EQ(names(analysed({{"folder_id", uid(50).to_string()}})), (std::vector<std::string>{"A001C003_220101.mov"}));
    EXPECT_EQ(names(analysed({{"folder_id", uid(50).to_string()}, {"include_subfolders", true}})),
              (std::vector<std::string>{"A001C003_220101.mov", "music.wav", "zz_unknown.mov"}));
    EXPECT_EQ(analysed({{"folder_id", uid(77).to_string()}})["total_items"], 0);
    EXPECT_EQ(names(analysed({{"media_ids", {uid(3).to_string(), uid(5).to_string()}}})),
              (std::vector<std::string>{"music.wav"}));
}

TEST_F(MediaMetadata, RefusesMalformedIdsAndEndsFolderCycles) {
    auto refusal = [&](json args) {
        auto read = tavik::json::from_text<AnalyzeMediaMetadataArgs>(args.dump());
        auto answer = media_metadata::analyze_in(project_, *read);
        return answer ? std::string() : answer.error().to_string();
    };
    EXPECT_EQ(refusal({{"folder_id", "nope"}}), "Agent tool rejected: invalid folder_id: nope");
    EXPECT_EQ(refusal({{"media_ids", {uid(1).to_string(), "bad"}}}), "Agent tool rejected: invalid media_id: bad");

    project_.media_folders[0].parent_id = uid(52);  // Day 1 → Deep → Cam A → Day 1
    EXPECT_EQ(analysed({{"folder_id", uid(77).to_string()}, {"include_subfolders", true}})["total_items"], 0);
}

TEST_F(MediaMetadata, RowsCarryClassificationClues) {
    const json all = analysed(json::object());
    const json& slate = all["items"][1];
    EXPECT_EQ(slate["slate"], (json{{"scene", "01"}, {"shot", "02"}, {"take", "03"}}));
    EXPECT_EQ(slate["grouping_hint"], "Scene 01");
    EXPECT_EQ(all["items"][0]["camera_family"], "arri");
    EXPECT_EQ(all["items"][0]["current_folder"], "Day 1");
    EXPECT_EQ(all["items"][2]["kind"], "audio");
    // The unknown one falls back to its source folder, below the threshold.
    EXPECT_EQ(all["items"][3]["unclassified"], true);
    EXPECT_EQ(all["unclassified_on_page"], 1);
    EXPECT_EQ(all["items"][0]["fs_modified"], nullptr);

    test::ScratchDir scratch("media-metadata");
    const auto file = scratch.path() / "on_disk.mov";
    std::ofstream(file) << "x";
    project_.media_items[3].file_path = file.string();
    const json dated = analysed({{"media_ids", {uid(4).to_string()}}});
    EXPECT_TRUE(dated["items"][0]["fs_modified"].is_string()) << dated;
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
    media_metadata::FileDatesReader reader = [&](const std::string&) -> std::pair<json, json> {
        ++read;
        if (!state->project.project.try_write()) ++while_locked;
        return {json("2026-01-01T00:00:00Z"), nullptr};
    };
    auto answer = runtime::block_on(media_metadata::analyze_media_metadata_with({}, state, reader));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(while_locked, 0u);
    const json page = json::parse(*answer);
    EXPECT_EQ(page["items"][0]["fs_created"], "2026-01-01T00:00:00Z");
    EXPECT_EQ(page["items"][3]["fs_modified"], nullptr);
}

TEST(AnalysisFrame, ArgumentErrorsRefusalsAndResultsReachTheModel) {
    auto run = [](std::string name, std::string args) {
        return runtime::block_on(dispatch_tool(ToolCall{std::move(name), std::move(args), nullptr, nullptr, {}, false}));
    };
    const ToolOutcome unreadable = run("search_footage", "[1]");
    EXPECT_TRUE(unreadable.is_error);
    EXPECT_TRUE(json::parse(unreadable.result)["error"].get<std::string>().starts_with("invalid args for search_footage: "))
        << unreadable.result;
    const ToolOutcome wrong = run("analyze_media_metadata", R"({"limit":"many"})");
    EXPECT_TRUE(json::parse(wrong.result)["error"].get<std::string>().starts_with("invalid args for analyze_media_metadata: "));
    // No window: the body's own refusal, with its code.
    const ToolOutcome refused_call = run("analyze_media_metadata", R"({"unknown":1})");
    EXPECT_TRUE(refused_call.is_error);
    EXPECT_EQ(refused_call.result, R"({"code":"AgentToolRejected","error":"Agent tool rejected: no project open"})");
}

}  // namespace
}  // namespace tavik::commands::agent_tools
