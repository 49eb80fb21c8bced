// The page checks on hand-written graphics of known timing, drawn by the
// HTML engine on headless Chromium: the pace faults and refusals of a dead
// stretch, a 3.5 s final hold, a front-loaded graphic and an end card; an
// ease that stops and restarts; a counter that resets; and an overlap that
// lasts, all in the one list of the layout check.

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "agent/tools/graphic_lurches.hpp"
#include "agent/tools/graphic_stills.hpp"
#include "agent/tools/tools_graphics_layout.hpp"
#include "app/html_engine_host.hpp"
#include "html_composition/engine.hpp"
#include "support/build_paths.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch_dir.hpp"
#include "support/template_cdn.hpp"
#include "tavik-html-engine/engine.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const fs::path& page_checks_fixtures() {
    static const fs::path folder =
        fs::path(TAVIK_TEST_DATA_DIR).parent_path() / "src" / "agent" / "tools" / "fixtures" / "graphics";
    return folder;
}

// The page calls block on the engine: never from the thread that runs it.
template <class F>
auto page_checks_off_thread(F work) {
    std::optional<std::invoke_result_t<F>> done;
    std::thread([&] { done.emplace(work()); }).join();
    return std::move(*done);
}

std::vector<std::string> issue_kinds(const std::vector<Json>& issues) {
    std::vector<std::string> kinds;
    for (const Json& issue : issues) kinds.push_back(issue.value("kind", ""));
    return kinds;
}

class GraphicPageChecksEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::ScratchDir("graphic-page-checks");
        shell_ = &test::FakeShell::make();
        html_engine_host::install(*shell_, {.data_base = [] { return Result<fs::path>(dir_->path()); }});
        fs::create_directories(dir_->path() / "Graphics");
        for (const auto& entry : fs::directory_iterator(page_checks_fixtures())) {
            fs::copy_file(entry.path(), dir_->path() / "Graphics" / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
        // The lurching fixture animates with the real animation library,
        // served from the page's own folder.
        fs::copy_file(test::template_packages().gsap / "dist" / "gsap.min.js",
                      dir_->path() / "Graphics" / "gsap.min.js", fs::copy_options::overwrite_existing);
    }
    // A running engine at exit aborts: it stops however the suite ends.
    static void TearDownTestSuite() {
        html_engine_host::shutdown(*shell_);
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(html_engine::is_initialized()); }

    static fs::path page(std::string_view name) { return dir_->path() / "Graphics" / name; }

    static inline test::ScratchDir* dir_ = nullptr;
    static inline test::FakeShell* shell_ = nullptr;
};

TEST_F(GraphicPageChecksEngine, PaceFaultsOfRealPages) {
    const auto dead = page_checks_off_thread([] { return graphic_stills::waits(page("dead_stretch.html"), 10); });
    ASSERT_EQ(issue_kinds(dead), (std::vector<std::string>{"dead_stretch", "slow_move"})) << Json(dead).dump();
    EXPECT_EQ(dead[0]["text"], "nothing changes 0.40-5.00 s (4.60 s)");
    EXPECT_EQ(dead[1]["text"], "#third moves for 1.00 s from 8.00 s");

    const auto [stills, moves] =
        page_checks_off_thread([] { return graphic_stills::measured(page("final_hold.html")); });
    ASSERT_FALSE(stills.empty());
    EXPECT_DOUBLE_EQ(stills.front().from, 0.0);
    EXPECT_DOUBLE_EQ(stills.front().to, 1.2);
    EXPECT_DOUBLE_EQ(stills.back().from, 6.5);
    EXPECT_DOUBLE_EQ(stills.back().to, 10.0);
    EXPECT_EQ(moves.size(), 7u);

    const auto hold = page_checks_off_thread([] { return graphic_stills::refuse_waits(page("final_hold.html"), 10); });
    ASSERT_FALSE(hold);
    const auto* rejected = hold.error().as<error_kind::AgentToolRejected>();
    ASSERT_NE(rejected, nullptr) << hold.error().to_string();
    EXPECT_EQ(rejected->reason,
              "off the reference channels' pace: nothing changes 6.50-10.00 s: the last change lands at 6.50 s and "
              "the graphic holds 3.50 s to its end. " +
                  std::string(graphic_stills::default_pace().advice) +
                  ". With nothing more to land, end at data-duration=\"8.5\". Nothing was saved or placed");

    const auto front =
        page_checks_off_thread([] { return graphic_stills::refuse_waits(page("front_loaded.html"), 5); });
    ASSERT_FALSE(front);
    const std::string front_reason = front.error().as<error_kind::AgentToolRejected>()->reason;
    EXPECT_TRUE(front_reason.starts_with(
        "off the reference channels' pace: everything has landed by 2.40 s of 5.00 s (48% of the length). "))
        << front_reason;
    EXPECT_TRUE(front_reason.ends_with("as slow. Nothing was saved or placed")) << front_reason;

    const auto card = page_checks_off_thread([] { return graphic_stills::waits(page("end_card.html"), 4); });
    ASSERT_EQ(issue_kinds(card), (std::vector<std::string>{"dead_stretch"})) << Json(card).dump();
    EXPECT_EQ(card[0]["detail"], graphic_stills::end_card_pace().advice);
    const auto card_refusal =
        page_checks_off_thread([] { return graphic_stills::refuse_waits(page("end_card.html"), 4); });
    ASSERT_FALSE(card_refusal);
    EXPECT_NE(card_refusal.error().to_string().find("end at data-duration=\"2.5\"."), std::string::npos);

    // A graphic that keeps the pace, judged for a length that fits it.
    EXPECT_TRUE(page_checks_off_thread([] { return graphic_stills::refuse_waits(page("final_hold.html"), 6.6); }));
}

TEST_F(GraphicPageChecksEngine, AnEaseThatStopsAndRestartsIsALurch) {
    const auto found = page_checks_off_thread([] { return graphic_lurches::lurches(page("lurch.html")); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_DOUBLE_EQ(found[0].at, 0.5);
    EXPECT_EQ(found[0].what, "the box");
    EXPECT_EQ(found[0].from, "power2.out");
    EXPECT_EQ(found[0].to, "none");

    const auto issues =
        page_checks_off_thread([] { return tools_graphics_layout::layout_issues(page("lurch.html"), 2); });
    ASSERT_TRUE(issues);
    // The lurch, then the still check's finding (everything lands by 0.8 s).
    ASSERT_EQ(issue_kinds(*issues), (std::vector<std::string>{"lurch", "front_loaded"})) << Json(*issues).dump();
    EXPECT_EQ((*issues)[0], graphic_lurches::lurch_record("0.50 s the box (power2.out into none)"));
}

TEST_F(GraphicPageChecksEngine, ACounterThatShowsItsEndFirstResets) {
    const auto issues =
        page_checks_off_thread([] { return tools_graphics_layout::layout_issues(page("counter_reset.html"), 3); });
    ASSERT_TRUE(issues);
    const auto reset = std::ranges::find_if(*issues, [](const Json& i) { return i.value("kind", "") == "reset"; });
    ASSERT_NE(reset, issues->end()) << Json(*issues).dump();
    EXPECT_EQ((*reset)["text"], "the number 100");
    EXPECT_TRUE((*reset)["detail"].get<std::string>().starts_with("shows 100 at 0.04 s, then ")) << *reset;
    // The counter's readings are no layout issues of their own.
    EXPECT_EQ(std::ranges::count(issue_kinds(*issues), "number"), 0);
}

TEST_F(GraphicPageChecksEngine, AnOverlapThatLastsComesFirstAndOnce) {
    const auto issues =
        page_checks_off_thread([] { return tools_graphics_layout::layout_issues(page("persistent_overlap.html"), 4); });
    ASSERT_TRUE(issues);
    const auto kinds = issue_kinds(*issues);
    ASSERT_GE(kinds.size(), 3u) << Json(*issues).dump();
    EXPECT_EQ(std::ranges::count(kinds, "overlap"), 1) << Json(*issues).dump();
    EXPECT_EQ((*issues)[0]["kind"], "overlap");
    EXPECT_EQ((*issues)[0]["text"], "Sales up");
    EXPECT_EQ((*issues)[0]["at_sec"], 0.05);
    for (const Json& issue : *issues) {
        EXPECT_FALSE(issue.contains("at"));
        EXPECT_FALSE(issue.contains("node"));
    }
    // The still check's findings close the list: the line lands by 0.5 s and
    // holds 3.5 s.
    EXPECT_EQ(std::vector<std::string>(kinds.end() - 2, kinds.end()),
              (std::vector<std::string>{"dead_stretch", "front_loaded"}));

    // The authoring tools' worker answers the same list.
    auto auditing = tools_graphics::audit_layout(page("persistent_overlap.html"), 4);
    const auto audited = runtime::block_on(std::move(auditing));
    EXPECT_EQ(audited, issues);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
