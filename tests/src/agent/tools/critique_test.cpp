// The critique against a reference: its length and note-order rows, the
// judging rounds against the product-server stand-in with a scripted local
// look, and a critique through the dispatcher whose render cannot run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/critique.hpp"
#include "agent/tools/critique_plan.hpp"
#include "agent/tools/dispatch.hpp"
#include "agent/tools/graphic_lurches_sequence.hpp"
#include "agent/tools/look_sheet.hpp"
#include "agent/tools/watch_tool.hpp"
#include "runtime/runtime.hpp"
#include "src/agent/tools/watch_test_support.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::critique {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using watch_tool::testing_support::WatchServer;

TEST(CritiqueLength, ALengthIsToldOnlyBeyondATenthOfASecond) {
    struct Row {
        double cut;
        double reference;
        std::optional<std::string> told;
    };
    const std::vector<Row> rows = {
        {10.0, 12.4, "the cut ends at 10.0 s and the reference runs to 12.4 s: its last 2.4 s are missing"},
        {12.46, 12.40, std::nullopt},
        {12.40, 12.46, std::nullopt},
        {12.6, 12.4, "the cut runs to 12.6 s, past the reference's end at 12.4 s"},
    };
    for (const Row& row : rows) EXPECT_EQ(length_text(row.cut, row.reference), row.told) << row.cut;
}

TEST(CritiqueNotes, EachNoteLandsUnderTheFirstLine) {
    EXPECT_EQ(under_verdict("A\nB", "N"), "A\nN\nB");
    EXPECT_EQ(under_verdict("A", "N"), "A\nN");
    EXPECT_EQ(under_verdict("A\nB\nC", "N"), "A\nN\nB\nC");

    const Json all = with_notes(Json("A\nB"), Notes{"holds 1.00-2.00 s", "in \"Title\" at 3.00 s", "12.30-12.90 s"});
    ASSERT_TRUE(all.is_string());
    const std::string text = all.get<std::string>();
    const auto unwatched = text.find("Changed since a critique last watched them, outside this window: 12.30-12.90 s.");
    const auto lurches = text.find("Measured in the graphics' own tweens, in source seconds: in \"Title\" at 3.00 s. "
                                   "Each eases a move to rest");
    const auto stops = text.find("Measured every frame here, in source seconds: it holds 1.00-2.00 s while the "
                                 "reference moves.");
    ASSERT_NE(unwatched, std::string::npos) << text;
    ASSERT_NE(lurches, std::string::npos) << text;
    ASSERT_NE(stops, std::string::npos) << text;
    EXPECT_EQ(text.rfind("A\n", 0), 0U);
    EXPECT_LT(unwatched, lurches);
    EXPECT_LT(lurches, stops);
    EXPECT_EQ(text.substr(text.size() - 2), "\nB");

    // A verdict that is not a string keeps no note; none at all changes nothing.
    EXPECT_EQ(with_notes(Json(nullptr), Notes{"x", "y", "z"}), Json(nullptr));
    EXPECT_EQ(with_notes(Json({{"a", 1}}), Notes{"x", std::nullopt, std::nullopt}), Json({{"a", 1}}));
    EXPECT_EQ(with_notes(Json("A"), Notes{}), Json("A"));
}

TEST(CritiqueNotes, LurchesAreToldPerGraphic) {
    using Told = std::vector<std::pair<std::string, std::vector<std::string>>>;
    EXPECT_EQ(graphic_lurches::sequence_text(Told{}), std::nullopt);
    EXPECT_EQ(graphic_lurches::sequence_text(Told{{"Title", {}}}), std::nullopt);
    EXPECT_EQ(graphic_lurches::sequence_text(Told{{"Title", {"1.00 s a", "2.00 s b"}}, {"Empty", {}},
                                                  {"Lower third", {"3.50 s c"}}}),
              "in \"Title\" at 1.00 s a; 2.00 s b, and in \"Lower third\" at 3.50 s c");
}

TEST(CritiquePlan, MomentsFollowTheSpanAndRate) {
    struct Row {
        Json question;
        double duration;
        std::vector<double> times;
    };
    std::vector<double> thirtieths;
    for (int i = 0; i < 30; ++i) thirtieths.push_back(1.0 + i / 30.0);
    const std::vector<Row> rows = {
        {Json::object(), 4.0, {0, 1, 2, 3}},
        {{{"span", {1, 2}}, {"fps", 100}}, 9.0, thirtieths},
        {{{"span", {2, 1}}}, 9.0, {2.0}},
        {{{"span", {"x", 2}}, {"fps", -3}}, 9.0, {0, 1}},
        {{{"span", {1, 2, 3}}, {"fps", 2}}, 1.5, {0, 0.5, 1.0}},
        {{{"fps", 0.5}}, 0.0, {0.0}},
    };
    for (const Row& row : rows) {
        const std::vector<double> got = critique_plan::moments(row.question, row.duration);
        ASSERT_EQ(got.size(), row.times.size()) << row.question.dump();
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], row.times[i], 1e-9) << row.question.dump();
    }
}

TEST(CritiquePlan, JsonIsReadOutOfProseAndFences) {
    EXPECT_EQ(critique_plan::json_in("Sure.\n```json\n{\"a\": [1, 2]}\n```\nHope that helps."),
              Json({{"a", {1, 2}}}));
    EXPECT_EQ(critique_plan::json_in("[1, {\"b\": 2}] done"), Json::parse(R"([1,{"b":2}])"));
    EXPECT_FALSE(critique_plan::json_in("no brackets here"));
    EXPECT_FALSE(critique_plan::json_in("} backwards {"));
    EXPECT_FALSE(critique_plan::json_in("{ not json }"));

    const Json question{{"label", "Where does the ball land?"}, {"prompt", "Name the second."},
                        {"schema", {{"type", "number"}}}};
    EXPECT_EQ(critique_plan::question_text(question, "You are shown X."),
              "You are shown X.\n\nWhere does the ball land?\nName the second.\n\nAnswer ONLY with JSON that matches "
              "this JSON schema, no prose: {\"type\":\"number\"}");
    EXPECT_EQ(critique_plan::question_text(Json::object(), "D"),
              "D\n\n\n\n\nAnswer ONLY with JSON that matches this JSON schema, no prose: null");
    EXPECT_EQ(critique_plan::question_key(Json{{"key", 3}}), "");
}

TEST(CritiquePlan, SevenMomentsMakeTwoSheets) {
    test::ScratchDir scratch{"critique-sheets"};
    const look_sheet::Picture red{8, 6, std::vector<std::uint8_t>(8 * 6 * 4, 200)};
    std::vector<look_sheet::Picture> pictures(7, red);
    std::vector<std::string> labels;
    for (int i = 0; i < 7; ++i) labels.push_back(critique_plan::moment_label(i * 0.5));
    auto written = critique_plan::write_sheets(pictures, labels, scratch.path());
    ASSERT_TRUE(written) << written.error();
    ASSERT_EQ(written->size(), 2U);
    for (const std::string& path : *written) {
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::path(path).filename().string().rfind("tavik-critique-", 0), 0U);
        EXPECT_EQ(fs::path(path).extension(), ".png");
    }
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) times.push_back(i * 0.5);
    EXPECT_EQ(critique_plan::sheets_description(times, true),
              "You are shown Video 1 (the reference) as 7 pictures from 0.00 to 3.00 s, its time under each.");
    EXPECT_EQ(critique_plan::moment_label(12.345), "12.35 s");

    // A folder that cannot take them: the library's message, nothing left.
    auto refused = critique_plan::write_sheets(pictures, labels, scratch.path() / "missing");
    EXPECT_FALSE(refused);
}

// The rounds against the stand-in, each question answered by a scripted
// look that sees real sheet files.
class CritiqueRounds : public WatchServer {
protected:
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> texts;
        std::vector<std::string> lines;
        std::vector<std::size_t> in_flight_at_start;
        std::atomic<std::size_t> in_flight{0};
        std::atomic<std::size_t> most{0};
        // How long each look lasts: long enough, where it matters, for a
        // group's looks to overlap however slowly the sheets are drawn.
        std::chrono::milliseconds pause{20};
    };

    critique_plan::AnswerTools scripted_tools() {
        critique_plan::AnswerTools tools;
        tools.sheets = [](Json question, bool whole) -> runtime::Task<std::expected<critique_plan::Sheets, std::string>> {
            if (question.value("fail", false)) co_return std::unexpected(std::string("no film"));
            auto folder = critique_plan::sheets_dir();
            if (!folder) co_return std::unexpected(folder.error().to_string());
            const std::vector<double> times = critique_plan::moments(question, 4.0);
            const look_sheet::Picture tile{4, 4, std::vector<std::uint8_t>(64, 90)};
            std::vector<std::string> labels;
            for (double t : times) labels.push_back(critique_plan::moment_label(t));
            auto written = critique_plan::write_sheets(std::vector<look_sheet::Picture>(times.size(), tile), labels,
                                                       *folder);
            if (!written) co_return std::unexpected(written.error());
            co_return critique_plan::Sheets{*written, critique_plan::sheets_description(times, whole)};
        };
        tools.look = [seen = seen_](std::vector<std::string> pictures, std::string text,
                                    std::string line) -> runtime::Task<std::expected<std::string, std::string>> {
            const std::size_t now = ++seen->in_flight;
            std::size_t most = seen->most.load();
            while (now > most && !seen->most.compare_exchange_weak(most, now)) {
            }
            {
                std::lock_guard guard(seen->mutex);
                seen->texts.push_back(text);
                seen->lines.push_back(line);
                seen->in_flight_at_start.push_back(now);
            }
            for (const std::string& picture : pictures) EXPECT_TRUE(fs::is_regular_file(picture)) << picture;
            auto waiting = runtime::sleep_for(seen->pause);
            co_await std::move(waiting);
            --seen->in_flight;
            const std::size_t key_at = text.find("KEY=");
            const std::string key = key_at == std::string::npos ? "" : text.substr(key_at + 4, 2);
            if (key == "zz") co_return std::unexpected(std::string("the agent gave up"));
            co_return "Here you go:\n```json\n{\"seen\": \"" + key + "\"}\n```";
        };
        return tools;
    }

    runtime::Task<watch_tool::Answer> run_rounds(Json request) {
        critique_plan::AnswerTools tools = scripted_tools();
        critique_plan::Answerer answerer = [tools](Json question) {
            return critique_plan::answer(std::move(question), tools);
        };
        auto judging = critique_plan::rounds(env_, std::move(request), std::chrono::seconds(570), std::move(answerer));
        watch_tool::Answer judged = co_await std::move(judging);
        co_return judged;
    }

    static Json question(const std::string& key) {
        return Json{{"key", key}, {"label", "Q " + key}, {"prompt", "KEY=" + key}, {"schema", {{"type", "object"}}}};
    }

    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
    Json request_ = Json{{"video_url", "v"}, {"watch", {{"fps", 10}, {"prior_flaws", Json::array()}}}};
};

TEST_F(CritiqueRounds, AReplyWithoutQuestionsIsTheAnswerAtOnce) {
    tasks_.script({test::completed_watch({{"questions", Json::array()}, {"measured", {{"m", 1}}}})});
    tasks_.script({test::completed_watch({{"critique", "fine"}})});
    const watch_tool::Answer answer = runtime::block_on(run_rounds(request_));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json({{"critique", "fine"}}));
    const auto created = tasks_.created();
    ASSERT_EQ(created.size(), 2U);
    const Json& first = created[0]["params"]["watch"];
    EXPECT_EQ(first["judge"], "client");
    EXPECT_EQ(first["answers"], Json::object());
    EXPECT_EQ(first["measured"], Json(nullptr));
    EXPECT_EQ(first["fps"], 10);  // the request's own members stay
    // An empty list used a round; what it measured comes back.
    EXPECT_EQ(created[1]["params"]["watch"]["answers"], Json::object());
    EXPECT_EQ(created[1]["params"]["watch"]["measured"], Json({{"m", 1}}));
    EXPECT_TRUE(seen_->texts.empty());
}

TEST_F(CritiqueRounds, FiveQuestionsGoAsFourThenOneAndEveryAnswerIsSent) {
    Json five = Json::array();
    for (const char* key : {"aa", "bb", "cc", "dd", "ee"}) five.push_back(question(key));
    five[4]["whole"] = true;
    five[4]["span"] = {0, 2};
    five[4]["fps"] = 3.5;  // 7 moments: two sheets
    seen_->pause = std::chrono::milliseconds(1500);
    tasks_.script({test::completed_watch({{"questions", Json::array({question("zz"), question("aa")})}})});
    tasks_.script({test::completed_watch({{"questions", five}, {"measured", "kept"}})});
    tasks_.script({test::completed_watch({{"critique", "done"}})});
    const watch_tool::Answer answer = runtime::block_on(run_rounds(request_));
    ASSERT_TRUE(answer) << answer.error();

    const auto created = tasks_.created();
    ASSERT_EQ(created.size(), 3U);
    // Round 1: a failed look answers null; the same key asked again later in
    // the reply wins.
    EXPECT_EQ(created[1]["params"]["watch"]["answers"], Json::parse(R"({"zz":null,"aa":{"seen":"aa"}})"));
    const Json& last = created[2]["params"]["watch"];
    EXPECT_EQ(last["measured"], "kept");
    EXPECT_EQ(last["answers"], Json::parse(R"({"zz":null,"aa":{"seen":"aa"},"bb":{"seen":"bb"},
        "cc":{"seen":"cc"},"dd":{"seen":"dd"},"ee":{"seen":"ee"}})"));

    // Four at once, then the fifth alone once the four were done.
    EXPECT_EQ(seen_->most.load(), 4U);
    ASSERT_EQ(seen_->in_flight_at_start.size(), 7U);
    EXPECT_EQ(seen_->in_flight_at_start.back(), 1U);
    // The fifth: Video 1 alone, 7 moments on two sheets.
    const std::string& whole_text = seen_->texts.back();
    EXPECT_EQ(whole_text.rfind("You are shown Video 1 (the reference) as 7 pictures from 0.00 to 1.71 s, its time "
                               "under each.\n\nQ ee\nKEY=ee\n\nAnswer ONLY with JSON that matches this JSON schema, "
                               "no prose: {\"type\":\"object\"}",
                               0),
              0U)
        << whole_text;
    EXPECT_EQ(seen_->lines.back(), "2 pictures, in time order.");
    EXPECT_EQ(seen_->texts[2].rfind("You are shown both films as 4 moments from 0.00 to 3.00 s", 0), 0U);
    // Every sheet is gone once its look ended.
    EXPECT_TRUE(fs::is_empty(*critique_plan::sheets_dir()));
}

TEST_F(CritiqueRounds, AWatcherThatKeepsAskingStopsAfterSixRounds) {
    tasks_.script_every_task({test::completed_watch({{"questions", Json::array({question("aa")})}})});
    const watch_tool::Answer answer = runtime::block_on(run_rounds(request_));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "the critique was still asking after 6 rounds");
    EXPECT_EQ(tasks_.created().size(), 6U);
    EXPECT_EQ(seen_->texts.size(), 6U);  // the sixth round's questions were answered too

    // A failed ask ends the rounds with its message.
    tasks_.script({test::failed_task("no frames decoded")});
    const watch_tool::Answer failed = runtime::block_on(run_rounds(request_));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the watcher failed: no frames decoded");
}

TEST_F(CritiqueRounds, ASheetFailureAnswersNullWithoutAsking) {
    tasks_.script({test::completed_watch({{"questions", Json::array({Json{{"fail", true}}})}})});
    tasks_.script({test::completed_watch({{"critique", "ok"}})});
    const watch_tool::Answer answer = runtime::block_on(run_rounds(request_));
    ASSERT_TRUE(answer) << answer.error();
    // No key: the empty key; nothing was shown to the agent.
    EXPECT_EQ(tasks_.created()[1]["params"]["watch"]["answers"], Json::parse(R"({"":null})"));
    EXPECT_TRUE(seen_->texts.empty());
}

// Through the dispatcher, with nothing that can render: the critique is
// joined (no "not part of this build") and a failed watch keeps only the
// keys that do not come from an answer.
TEST_F(WatchServer, ACritiqueWhoseRenderFailsKeepsTheWindowAndTheError) {
    types::MediaItem cut;
    cut.id = utils::Uuid::v4();
    cut.file_name = "cut.mp4";
    cut.file_path = "/nonexistent/cut.mp4";
    cut.media_info.duration = 10.0;
    cut.media_info.width = 640;
    cut.media_info.height = 360;
    types::MediaItem reference = cut;
    reference.id = utils::Uuid::v4();
    reference.file_name = "reference.mp4";
    reference.file_path = "/nonexistent/reference.mp4";
    reference.media_info.duration = 12.4;
    types::ProjectState project;
    project.media_items = {cut, reference};
    runtime::block_on([](state::app::AppState& s, types::ProjectState p) -> runtime::Task<void> {
        *(co_await s.project.project.write()) = std::move(p);
        *(co_await s.project.project_open.write()) = true;
    }(*state_, std::move(project)));

    const ToolOutcome outcome = runtime::block_on(dispatch_tool(ToolCall{
        "watch_media", R"({"query":"cut.mp4","reference":"reference.mp4","start_seconds":1.0,"end_seconds":1.5})",
        &app_, state_, {}}));
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = Json::parse(outcome.result);
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"file_name", "reference_match", "source_duration_sec", "watch_error",
                                              "window"}))
        << outcome.result;
    EXPECT_EQ(answer["reference_match"], Json({{"error", "the cut or its reference could not be scanned"}}));
    EXPECT_NE(answer["watch_error"], "the critique against a reference is not part of this build");
    // The window snapped to the critique's 33 ms step.
    EXPECT_NEAR(answer["window"]["start_sec"].get<double>(), 0.99, 1e-9);
    EXPECT_NEAR(answer["window"]["end_sec"].get<double>(), 1.485, 1e-9);
    EXPECT_TRUE(tasks_.created().empty());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::critique
