// Graphic stills through the dispatcher on the real headless Chromium
// engine: the default, clamped and end times with their file names, a
// second still of the same moment beside the first, the backdrop that shows
// through transparent pixels at the frame's full size, and the refusals that
// leave the bin as it was, and stills of one moment kept at once under
// names of their own.

#include "agent/tools/tools_graphics_still.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/tools_graphics.hpp"
#include "app/html_engine_host.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-html-engine/engine.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::agent_tools::tools_graphics_still {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using project::window_testing::fixed_id;
using project::window_testing::ProjectWindowTest;
using project::window_testing::read_file;
using project::window_testing::write_file;

// A 320 × 180 graphic of 2 s, transparent but for an opaque red box at
// (20, 20)–(80, 80).
constexpr const char* kStillBoxGraphic =
    "<!doctype html><html><head><style>html,body{margin:0;background:transparent}"
    "#root{position:relative;width:320px;height:180px;overflow:hidden}"
    "#box{position:absolute;left:20px;top:20px;width:60px;height:60px;background:#ff0000}"
    "</style></head><body><div id=\"root\" data-composition-id=\"box\" data-width=\"320\" data-height=\"180\" "
    "data-duration=\"2\" data-fps=\"30\"><div id=\"box\"></div></div></body></html>";

class GraphicStillTool : public ProjectWindowTest {
protected:
    // The engine is started once for the suite; it writes its pages into a
    // cache folder of the suite's own.
    static void SetUpTestSuite() {
        dir_ = new test::ScratchDir("graphic-still-engine");
        fs::create_directories(dir_->path() / "cache");
        if (const char* value = std::getenv("XDG_CACHE_HOME")) cache_before_ = value;
        ::setenv("XDG_CACHE_HOME", (dir_->path() / "cache").c_str(), 1);
        shell_ = &test::FakeShell::make();
        html_engine_host::install(*shell_, {.data_base = [] { return Result<fs::path>(dir_->path()); }});
        // The bin's import probes pictures through MLT.
        runtime_ = new std::shared_ptr<mlt::MltRuntime>(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    }
    // A running engine at exit aborts: it stops however the suite ends.
    static void TearDownTestSuite() {
        if (shell_ != nullptr) html_engine_host::shutdown(*shell_);
        if (cache_before_) {
            ::setenv("XDG_CACHE_HOME", cache_before_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
        delete runtime_;
        runtime_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(html_engine::is_initialized());
        open_window({});
        app_.managed().manage(*runtime_);
        auto made = runtime::block_on(tools_graphics::create_graphic(app_, state_, "Box", kStillBoxGraphic, std::nullopt, false));
        ASSERT_TRUE(made) << made.error().to_string();
        graphic_id_ = Json::parse(*made).at("media_id").get<std::string>();
    }

    ToolOutcome call(const Json& args) {
        return runtime::block_on(dispatch_tool(ToolCall{"save_graphic_still", args.dump(), &app_, state_, {}}));
    }
    Json still(const Json& args) {
        const ToolOutcome outcome = call(args);
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return outcome.is_error ? Json::object() : Json::parse(outcome.result);
    }
    std::string refusal(const Json& args) {
        const ToolOutcome outcome = call(args);
        EXPECT_TRUE(outcome.is_error) << outcome.result;
        const Json answer = Json::parse(outcome.result);
        return answer.value("error", answer.dump());
    }

    static inline test::ScratchDir* dir_ = nullptr;
    static inline test::FakeShell* shell_ = nullptr;
    static inline std::shared_ptr<mlt::MltRuntime>* runtime_ = nullptr;
    static inline std::optional<std::string> cache_before_;
    std::string graphic_id_;
};

TEST_F(GraphicStillTool, RendersClampedMomentsUnderFreeNamesAndImportsThem) {
    struct Case {
        Json args;
        double time_sec;
        const char* file;
    };
    const Case cases[] = {
        {{}, 0, "Box still 0.0s.png"},
        {{{"time_sec", -3}}, 0, "Box still 0.0s 2.png"},  // same moment: the next free name
        {{{"time_sec", 1.26}}, 1.26, "Box still 1.3s.png"},  // the name rounds, time_sec does not
        {{{"time_sec", 7.5}}, 2, "Box still 2.0s.png"},      // past the end: exactly the end
        {{{"time_sec", 2}, {"unknown", true}}, 2, "Box still 2.0s 2.png"},
    };
    std::size_t items = project().media_items.size();
    for (const Case& c : cases) {
        Json args = c.args.is_null() ? Json::object() : c.args;
        args["media_id"] = graphic_id_;
        const Json result = still(args);
        ASSERT_FALSE(result.empty()) << args;
        EXPECT_DOUBLE_EQ(result.at("time_sec").get<double>(), c.time_sec) << args;
        EXPECT_EQ(result.at("path"), (root_ / "Graphics" / c.file).string()) << args;
        EXPECT_EQ(result.at("width"), 320);
        EXPECT_EQ(result.at("height"), 180);
        const types::ProjectState after = project();
        ASSERT_EQ(after.media_items.size(), ++items) << args;
        EXPECT_EQ(after.media_items.back().id.to_string(), result.at("media_id")) << args;
        EXPECT_EQ(after.media_items.back().file_path, result.at("path")) << args;
        EXPECT_NE(after.media_items.back().media_info.codec_video, "html-composition");
    }
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(GraphicStillTool, TransparentPixelsShowTheBackdropAtFullSize) {
    const Json result = still({{"media_id", graphic_id_}, {"time_sec", 1}});
    const std::string bytes = read_file(result.at("path").get<std::string>());
    auto picture = utils::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                          1 << 20);
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_EQ(picture->width, 320u);
    ASSERT_EQ(picture->height, 180u);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = picture->rgba.data() + (std::size_t(y) * 320 + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    for (auto [x, y] : {std::pair{0u, 0u}, {319u, 179u}, {200u, 100u}, {5u, 170u}}) {
        EXPECT_EQ(pixel(x, y), (std::vector<int>{0x16, 0x14, 0x14, 255})) << x << "," << y;
    }
    EXPECT_EQ(pixel(50, 50), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(GraphicStillTool, RefusalsLeaveTheBinAsItWas) {
    // A plain picture of the bin is not a graphic.
    write_file(root_ / "plain.png", "not really a picture");
    types::MediaItem plain = item_at(7, root_ / "plain.png");
    edit([&](types::ProjectState& p) { p.media_items.push_back(plain); });
    const std::size_t items = project().media_items.size();
    const std::string other = fixed_id(99).to_string();

    struct Case {
        Json args;
        std::string message;
    };
    const Case cases[] = {
        {{{"media_id", "nope"}}, "Agent tool rejected: invalid media_id: nope"},
        {{{"media_id", fixed_id(7).to_string()}}, fixed_id(7).to_string() + " is not a graphic in the media bin"},
        {{{"media_id", other}}, other + " is not a graphic in the media bin"},
    };
    for (const Case& c : cases) {
        const std::string got = refusal(c.args);
        EXPECT_NE(got.find(c.message), std::string::npos) << got;
    }
    EXPECT_EQ(refusal({{"time_sec", 1}}).rfind("invalid args for save_graphic_still: missing field `media_id`", 0), 0u);
    EXPECT_EQ(refusal({{"media_id", graphic_id_}, {"time_sec", "late"}}).rfind("invalid args for save_graphic_still: ", 0),
              0u);
    EXPECT_EQ(project().media_items.size(), items);
    for (const auto& entry : fs::directory_iterator(root_ / "Graphics")) {
        EXPECT_EQ(entry.path().extension(), ".html") << entry.path();
    }
}

TEST_F(GraphicStillTool, KeepStillNamesItsFailures) {
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G'};
    const auto loose = runtime::block_on(keep_still(app_, state_, "Box.html", 0, png, 1, 1));
    ASSERT_FALSE(loose);
    EXPECT_EQ(loose.error().to_string(), "Internal error: Box.html has no folder");
    // The page's folder is a file: the still cannot be written, and nothing
    // reaches the bin.
    write_file(root_ / "Flat", "");
    const auto unwritable = runtime::block_on(keep_still(app_, state_, root_ / "Flat" / "Box.html", 0, png, 1, 1));
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(project().media_items.size(), 1u);
}

// Stills of one moment kept at the same time each get a file of their own:
// none is written over by another. (These bytes are no picture, so the
// imports fail; the files they wrote stay, as a failed import leaves them.)
TEST_F(GraphicStillTool, StillsOfOneMomentAtOnceKeepTheirOwnFiles) {
    fs::path page;
    for (const types::MediaItem& item : project().media_items) {
        if (item.id.to_string() == graphic_id_) page = item.file_path;
    }
    ASSERT_FALSE(page.empty());
    constexpr int kAtOnce = 4;
    std::vector<std::thread> callers;
    for (int i = 0; i < kAtOnce; ++i) {
        callers.emplace_back([&, i] {
            const std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', static_cast<std::uint8_t>('a' + i)};
            (void)runtime::block_on(keep_still(app_, state_, page, 0, bytes, 1, 1));
        });
    }
    for (std::thread& caller : callers) caller.join();
    std::set<std::string> contents;
    int stills = 0;
    for (const auto& entry : fs::directory_iterator(page.parent_path())) {
        if (!entry.path().filename().string().starts_with("Box still 0.0s")) continue;
        ++stills;
        contents.insert(read_file(entry.path()));
    }
    EXPECT_EQ(stills, kAtOnce);
    EXPECT_EQ(contents.size(), std::size_t{kAtOnce});
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics_still
