// The critique on the real runtime: a testsrc2 cut against a shorter-or-
// longer reference through the dispatcher, asked of the product-server
// stand-in, and the judging sheets drawn from real films.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/critique.hpp"
#include "agent/tools/critique_plan.hpp"
#include "agent/tools/dispatch.hpp"
#include "agent/tools/reference_motion.hpp"
#include "agent/tools/watch_prior.hpp"
#include "agent/tools/watch_tool.hpp"
#include "local_agent/runtime_state.hpp"
#include "runtime/runtime.hpp"
#include "src/agent/tools/watch_test_support.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::critique {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using watch_tool::testing_support::watch_fake_clock;
using watch_tool::testing_support::WatchServer;

class CritiqueTool : public WatchServer {
protected:
    void SetUp() override {
        WatchServer::SetUp();
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        cut_ = clip("cut.mp4", "-f lavfi -i testsrc2=size=320x180:rate=25:duration=4 -pix_fmt yuv420p -c:v libx264");
        reference_ = clip("bars.mp4",
                          "-f lavfi -i smptebars=size=320x180:rate=25:duration=4.5 -pix_fmt yuv420p -c:v libx264");
        types::ProjectState project;
        project.media_items = {cut_, reference_};
        runtime::block_on([](state::app::AppState& s, types::ProjectState p) -> runtime::Task<void> {
            *(co_await s.project.project.write()) = std::move(p);
            *(co_await s.project.project_open.write()) = true;
        }(*state_, std::move(project)));
        // The reference's background watch is the reference-motion tests'
        // business: held as claimed, it asks nothing here.
        reference_motion::clear_store();
        reference_motion::claim(reference_.file_path, reference_.media_info.duration);
        watch_prior::forget_cached_roots();
    }
    void TearDown() override {
        reference_motion::clear_store();
        WatchServer::TearDown();
    }

    types::MediaItem clip(const std::string& name, const std::string& ffmpeg_args) {
        const fs::path path = scratch_.path() / name;
        EXPECT_TRUE(test::make_media_with_ffmpeg(path, ffmpeg_args));
        auto item = test::probe_media_item(path);
        EXPECT_TRUE(item);
        item->id = utils::Uuid::v4();
        return *item;
    }

    Json critique_call() {
        const ToolOutcome outcome = runtime::block_on(dispatch_tool(
            ToolCall{"watch_media", R"({"query":"cut.mp4","reference":"bars.mp4"})", &app_, state_, {}}));
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return Json::parse(outcome.result);
    }

    types::MediaItem cut_;
    types::MediaItem reference_;
    watch_tool::ScopedWatchClock clock_{watch_fake_clock(time_)};
};

TEST_F(CritiqueTool, TheVerdictComesBackMeasuredAndRemembered) {
    const Json first_answer{{"critique", "Too slow.\nThe rest."},
                            {"flaws", Json::array({Json{{"start", 1}, {"end", 2}, {"severity", "major"},
                                                        {"kind", "pace"}, {"what", "drags"}},
                                                   Json{{"start", 3}, {"end", 3.5}, {"severity", "minor"}}})},
                            {"signatures", Json::array({Json{{"start", 0.5}, {"end", 1}, {"moment", "the turn"}}})}};
    tasks_.script({test::completed_watch(first_answer)});
    const Json answer = critique_call();

    const Json& match = answer["reference_match"];
    ASSERT_TRUE(match.contains("mean_diff")) << answer.dump();
    EXPECT_EQ(match["note"], std::string(kMatchNote));
    EXPECT_EQ(match["length"],
              "the cut ends at 4.0 s and the reference runs to 4.5 s: its last 0.5 s are missing");
    EXPECT_EQ(answer["reference"], "bars.mp4");
    EXPECT_EQ(answer["clock"], "times in critique count from the window start: add 0.00 s for source time");
    const std::string verdict = answer["critique"].get<std::string>();
    EXPECT_EQ(verdict.rfind("Too slow.", 0), 0U) << verdict;
    EXPECT_EQ(verdict.substr(verdict.size() - std::string("\nThe rest.").size()), "\nThe rest.") << verdict;
    EXPECT_FALSE(answer.contains("watch_error")) << answer.dump();
    EXPECT_EQ(answer["window"]["start_sec"], 0);

    const auto created = tasks_.created();
    ASSERT_EQ(created.size(), 1U);
    const Json& watch = created[0]["params"]["watch"];
    EXPECT_EQ(watch["prior_flaws"], Json::array());
    EXPECT_EQ(watch["signatures"], Json::array());
    EXPECT_EQ(watch["fps"], 10);
    EXPECT_NE(watch["reference_url"], "");
    EXPECT_FALSE(watch.contains("judge"));  // not a local agent's call: one ask
    EXPECT_TRUE(fs::is_empty(*watch_tool::watch_dir()));

    // The next critique of the window starts from what the first found: the
    // serious flaw only, and the moments of exactly this window.
    tasks_.script({test::completed_watch({{"critique", "Better."}})});
    const Json again = critique_call();
    EXPECT_EQ(again["critique"].get<std::string>().rfind("Better.", 0), 0U);
    const Json second = tasks_.created().at(1)["params"]["watch"];
    ASSERT_EQ(second["prior_flaws"].size(), 1U) << second.dump();
    EXPECT_EQ(second["prior_flaws"][0]["what"], "drags");
    EXPECT_EQ(second["prior_flaws"][0]["start"], 1);
    EXPECT_EQ(second["signatures"], Json::parse(R"([{"start":0.5,"end":1,"moment":"the turn"}])"));
}

// Damaged memory files in the project are judged afresh, never a failed
// call: both are rewritten whole after the watch.
TEST_F(CritiqueTool, DamagedMemoryFilesAreJudgedAfresh) {
    const fs::path root = scratch_.path() / "project";
    fs::create_directories(root / ".tavik" / "agent");
    std::ofstream(root / ".tavik" / "agent" / "critique-flaws.json") << R"({"flaws":{"x":[{"start":1,)";
    std::ofstream(root / ".tavik" / "agent" / "critique-windows.json") << R"([["a.mp4",[0,)";
    runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
        (co_await s.project.project.write())->project_info.file_path = std::move(entry);
    }(*state_, (root / ".tavik" / "project.tavik").string()));

    tasks_.script({test::completed_watch(
        {{"critique", "Fine."},
         {"flaws", Json::array({Json{{"start", 1}, {"end", 2}, {"severity", "blocker"}, {"what", "jump"}}})}})});
    const Json answer = critique_call();
    EXPECT_EQ(answer["critique"].get<std::string>().rfind("Fine.", 0), 0U) << answer.dump();
    EXPECT_EQ(tasks_.created().at(0)["params"]["watch"]["prior_flaws"], Json::array());

    auto read = [&](const char* name) {
        std::ifstream in(root / ".tavik" / "agent" / name);
        return Json::parse(in, nullptr, false);
    };
    const Json flaws = read("critique-flaws.json");
    ASSERT_TRUE(flaws.is_object()) << flaws.dump();
    EXPECT_EQ(flaws["flaws"][reference_.id.to_string()][0]["what"], "jump");
    EXPECT_TRUE(flaws["studied"].is_object());
    EXPECT_EQ(read("critique-windows.json"), Json::array({Json::array({cut_.file_path, Json::array({0, 4})})}));
}

// For a local agent's call the watcher's questions are answered from the
// two renders, which stay until the rounds end. The gemini look is refused,
// so the answer is null, and the rounds go on to the verdict.
TEST_F(CritiqueTool, ALocalAgentsCritiqueRunsTheJudgingRounds) {
    tasks_.script({test::completed_watch(
        {{"questions", Json::array({Json{{"key", "turn"}, {"span", {0, 1}}, {"fps", 2}}})}, {"measured", 7}})});
    tasks_.script({test::completed_watch({{"critique", "Judged."}})});
    auto call = dispatch_tool(
        ToolCall{"watch_media", R"({"query":"cut.mp4","reference":"bars.mp4"})", &app_, state_, {}});
    auto scoped = local_agent::TOOL_PROVIDER.scope(
        std::make_shared<const local_agent::LocalProvider>(local_agent::LocalProvider::Gemini), std::move(call));
    const ToolOutcome outcome = runtime::block_on(std::move(scoped));
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = Json::parse(outcome.result);
    EXPECT_EQ(answer["critique"].get<std::string>().rfind("Judged.", 0), 0U) << answer.dump();

    const auto created = tasks_.created();
    ASSERT_EQ(created.size(), 2U);
    EXPECT_EQ(created[0]["params"]["watch"]["judge"], "client");
    EXPECT_EQ(created[0]["params"]["watch"]["answers"], Json::object());
    EXPECT_EQ(created[1]["params"]["watch"]["answers"], Json::parse(R"({"turn":null})"));
    EXPECT_EQ(created[1]["params"]["watch"]["measured"], 7);
    EXPECT_NE(created[1]["params"]["watch"]["reference_url"], "");
    EXPECT_TRUE(fs::is_empty(*watch_tool::watch_dir()));
    EXPECT_TRUE(fs::is_empty(*critique_plan::sheets_dir()));
}

TEST_F(CritiqueTool, JudgingSheetsAreDrawnFromBothFilms) {
    std::shared_ptr<const mlt::MltRuntime> engine = app_.managed().get<mlt::MltRuntime>();
    auto film = critique_plan::Film::open(*engine, cut_.file_path);
    ASSERT_TRUE(film) << film.error();
    EXPECT_EQ(film->width(), 320U);
    EXPECT_EQ(film->height(), 180U);
    EXPECT_NEAR(film->rate(), 25.0, 1e-9);
    auto frame = film->frame(1.0);
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_EQ(frame->rgba.size(), 320U * 180U * 4U);
    for (std::size_t i = 3; i < frame->rgba.size(); i += 4) ASSERT_EQ(frame->rgba[i], 255);

    const Json question{{"span", {0, 2}}, {"fps", 3.5}};
    auto both = critique_plan::sheets(*engine, reference_.file_path, cut_.file_path, question, false);
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(both->paths.size(), 2U);
    EXPECT_EQ(both->description.rfind("You are shown both films as 7 moments from 0.00 to 1.71 s: at each, Video 1 "
                                      "(the reference) on the LEFT and Video 2 on the RIGHT",
                                      0),
              0U)
        << both->description;
    for (const std::string& path : both->paths) {
        EXPECT_EQ(fs::path(path).parent_path(), *critique_plan::sheets_dir());
        EXPECT_GT(fs::file_size(path), 0U);
        fs::remove(path);
    }

    auto missing = critique_plan::sheets(*engine, scratch_.path() / "none.mp4", cut_.file_path, question, true);
    EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::critique
